#include "WorkFiles.h"

#include <QFile>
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
        QTest::newRow("NUL inside") << QString::fromUtf16(u"1101\u0000x", 6) << false;
    }
    void plainFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(IsPlainFileName(name), plain);
        const WorkFiles files(QStringLiteral("/program"), QStringLiteral("120000000"));
        QCOMPARE(files.rawCardFile(name),
                 plain ? QStringLiteral("/program/Data/") + name + ".id2" : QString());
    }

    void workFileReplacesAnOlderLongerOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.wlt");
        QVERIFY(WriteWorkFile(path, QByteArray(1024, 'a')));
        QVERIFY(WriteWorkFile(path, "short"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("short"));
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void jpegIsBaselineQuality90()
    {
        QTemporaryDir dir;
        QImage picture(102, 126, QImage::Format_RGB888);
        picture.fill(QColor(200, 180, 160));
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
        QVERIFY(bytes.contains("\xFF\xC0")); // baseline frame
        QVERIFY(!bytes.contains("\xFF\xC2"));
        // Quality 90 gives a luminance table starting with 3 (quality 75 would give 8).
        const qsizetype table = bytes.indexOf("\xFF\xDB");
        QVERIFY(table > 0);
        QCOMPARE(static_cast<uchar>(bytes[table + 5]), uchar(3));

        QVERIFY(!ConvertBmpToJpeg(dir.filePath("missing.bmp"), dir.filePath("m.jpg")));
        QVERIFY(!QFile::exists(dir.filePath("m.jpg")));
    }

    void transparentColourComesFromPixelTwoTwo()
    {
        QImage photo(10, 10, QImage::Format_RGB888);
        photo.fill(QColor(250, 250, 250));
        photo.setPixelColor(5, 5, QColor(10, 20, 30));
        photo.setPixelColor(6, 6, QColor(250, 250, 251));
        const QImage shown = WithTransparentColour(photo);
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(shown.pixel(9, 9)), 0);
        QCOMPARE(shown.pixel(5, 5), qRgb(10, 20, 30));
        QCOMPARE(shown.pixel(6, 6), qRgb(250, 250, 251));
        QCOMPARE(WithTransparentColour(QImage(2, 2, QImage::Format_RGB888)).hasAlphaChannel(), false);
    }
};

QTEST_GUILESS_MAIN(TestReaderWorkFiles)
#include "tst_readerworkfiles.moc"
