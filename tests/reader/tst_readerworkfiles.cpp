/*
 * Checks the helpers that name, write, remove and convert the photo files of a reader run. A
 * WorkFiles object turns a folder and a run stamp into paths; the tests that touch the disk fill
 * temporary folders of their own through WriteWorkFile, call a helper and look at what is left.
 * Refusals matter as much as results: an unfit name yields no path, a failed write or conversion
 * leaves no file, and tidying spares near misses. No state is shared between the tests.
 */
#include "FileSizeLimit.h"
#include "WorkFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace cv;

class TestReaderWorkFiles : public QObject
{
    Q_OBJECT

private slots:
    void runStampIsTheTimeToTheMillisecond()
    {
        // The date plays no part and the fields are zero-padded to hhmmsszzz, so 5 ms after
        // midnight gives 000000005. That makes nine digits, the form of name the tidying test
        // below expects to be removed.
        QCOMPARE(RunStampFrom(QDateTime(QDate(2024, 1, 2), QTime(0, 0, 0, 5))), QStringLiteral("000000005"));
        QCOMPARE(RunStampFrom(QDateTime(QDate(2024, 1, 2), QTime(23, 59, 58, 999))),
                 QStringLiteral("235958999"));
    }

    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("number") << "110101198005010018" << true;
        QTest::newRow("lower-case x") << "11010119800501001x" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "../etc/passwd" << false;
        QTest::newRow("backslash") << "..\\boot" << false;
        QTest::newRow("drive") << "C:number" << false;
        // The explicit length of 6 keeps the NUL in the string: four digits, the NUL and the x.
        // Without it the text would end at 1101 and count as plain.
        QTest::newRow("NUL inside") << QString::fromUtf16(u"1101\u0000x", 6) << false;
    }
    void plainFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(IsPlainFileName(name), plain);
        const WorkFiles files(QStringLiteral("/program"), QStringLiteral("120000000"));
        // A refused name must give an empty path rather than one that leads out of Data.
        QCOMPARE(files.rawCardFile(name),
                 plain ? QStringLiteral("/program/Data/") + name + ".id2" : QString());
    }

    void workFileReplacesAnOlderLongerOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.wlt");
        QVERIFY(WriteWorkFile(path, QByteArray(1024, 'a')));
        // Five bytes over 1024: if the old file were not cut, 1019 of its bytes would follow.
        QVERIFY(WriteWorkFile(path, "short"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("short"));
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // A full disk: a file that cannot be written whole is not left behind cut short.
    void workFileCutShortIsRemoved()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Data/110101198005010018.id2");
        const WorkFiles files(dir.path(), QStringLiteral("120000000"));
        // 100 bytes is less than both payloads, 1024 and 1280, so neither write can finish.
        const cv::test::FileSizeLimit full(100);
        QVERIFY(!WriteWorkFile(dir.filePath("x.wlt"), QByteArray(1024, 'a')));
        QVERIFY(!QFileInfo::exists(dir.filePath("x.wlt")));
        QCOMPARE(SaveRawCardFile(files, QStringLiteral("110101198005010018"), QByteArray(1280, 'r')),
                 RawFileResult::WriteFailed);
        QVERIFY(!QFileInfo::exists(path));
    }

    // The run's photo files go at its end; those of earlier runs at the start, and nothing else.
    void workFilesAreTidied()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const WorkFiles files(dir.path(), QStringLiteral("120000000"));
        const QStringList stale = {"083000123.wlt", "083000123.bmp", "235959999.jpg"};
        // Near misses and bystanders: no digits, 8 or 10 digits instead of nine, another
        // extension, a further suffix.
        const QStringList kept = {"a.wlt",         "b.bmp",     "12345678.wlt",      "0830001234.wlt",
                                  "083000123.txt", "photo.jpg", "083000123.wlt.bak", "cardlog.mdb"};
        for (const QString& name : stale + kept)
            QVERIFY(WriteWorkFile(dir.filePath(name), "x"));
        QVERIFY(QDir(dir.path()).mkdir("111111111.jpg")); // a folder of that name stays
        QVERIFY(WriteWorkFile(elsewhere.filePath("090000000.wlt"), "other folder"));
        QVERIFY(QFile::link(elsewhere.filePath("090000000.wlt"), dir.filePath("090000000.wlt")));
        for (const QString& path : {files.wlt(), files.bmp(), files.jpg()})
            QVERIFY(WriteWorkFile(path, "this run"));

        // Three stale files and the link make 4. This run's files have nine-digit names too and
        // are spared because they carry the stamp held by files.
        QCOMPARE(RemoveStaleWorkFiles(files), 4);
        for (const QString& name : stale)
            QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
        // exists() follows a link and would report on its target, so the link itself is asked
        // about.
        QVERIFY(!QFileInfo(dir.filePath("090000000.wlt")).isSymLink());
        QVERIFY(QFileInfo::exists(elsewhere.filePath("090000000.wlt")));
        for (const QString& name : kept)
            QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
        QVERIFY(QFileInfo(dir.filePath("111111111.jpg")).isDir());
        for (const QString& path : {files.wlt(), files.bmp(), files.jpg()})
            QVERIFY(QFileInfo::exists(path));

        RemoveRunFiles(files);
        for (const QString& path : {files.wlt(), files.bmp(), files.jpg()})
            QVERIFY(!QFileInfo::exists(path));
        for (const QString& name : kept)
            QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    }

    void jpegIsBaselineQuality90()
    {
        QTemporaryDir dir;
        QImage picture(102, 126, QImage::Format_RGB888);
        picture.fill(QColor(200, 180, 160));
        // Recolouring every second column gives the encoder real colour to store. The products
        // stay in range, at most 200 and 250.
        for (int y = 0; y < 126; ++y)
            for (int x = 0; x < 102; x += 2)
                picture.setPixelColor(x, y, QColor(x * 2, y * 2, 90));
        const QString bmp = dir.filePath("p.bmp");
        const QString jpg = dir.filePath("p.jpg");
        QVERIFY(picture.save(bmp, "BMP"));
        QVERIFY(WriteWorkFile(jpg, "an older, longer file that must be gone completely"));

        QVERIFY(ConvertBmpToJpeg(bmp, jpg));
        QImageReader readBack(jpg);
        QCOMPARE(readBack.format(), QByteArray("jpeg"));
        const QImage stored = readBack.read();
        QCOMPARE(stored.size(), picture.size());
        QVERIFY(!stored.isGrayscale());
        QFile file(jpg);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // In compressed JPEG data a 0xFF byte is followed by 0x00 or a restart marker, so picture
        // content cannot produce this pair.
        QVERIFY(bytes.contains("\xFF\xC0")); // baseline frame
        QVERIFY(!bytes.contains("\xFF\xC2"));
        // Quality 90 gives a luminance table starting with 3 (quality 75 would give 8).
        const qsizetype table = bytes.indexOf("\xFF\xDB");
        QVERIFY(table > 0);
        // Skips two marker bytes, two length bytes and one byte for precision and table number. At
        // quality 90 the standard table's first entry, 16, becomes (16 * 20 + 50) / 100 = 3.
        QCOMPARE(static_cast<uchar>(bytes[table + 5]), uchar(3));

        QVERIFY(!ConvertBmpToJpeg(dir.filePath("missing.bmp"), dir.filePath("m.jpg")));
        QVERIFY(!QFile::exists(dir.filePath("m.jpg")));
    }

    void transparentColourComesFromPixelTwoTwo()
    {
        QImage photo(10, 10, QImage::Format_RGB888);
        photo.fill(QColor(250, 250, 250));
        photo.setPixelColor(5, 5, QColor(10, 20, 30));
        // One step off in blue: a near match with pixel (2, 2) has to stay visible.
        photo.setPixelColor(6, 6, QColor(250, 250, 251));
        const QImage shown = WithTransparentColour(photo);
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(shown.pixel(9, 9)), 0);
        // qRgb() carries full alpha, so this checks colour and opacity together.
        QCOMPARE(shown.pixel(5, 5), qRgb(10, 20, 30));
        QCOMPARE(shown.pixel(6, 6), qRgb(250, 250, 251));
        // Coordinates end at 1 here, so there is no pixel (2, 2) to take the colour from, and the
        // result has no alpha channel.
        QCOMPARE(WithTransparentColour(QImage(2, 2, QImage::Format_RGB888)).hasAlphaChannel(), false);
    }
};

QTEST_GUILESS_MAIN(TestReaderWorkFiles)
#include "tst_readerworkfiles.moc"
