// The virtual photo decoder: its result codes, and the photo's round trip from a picture through
// a card file to the bitmap the decoder writes.
#include "ReaderLibrary.h"
#include "VReaderTestSupport.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace vreadertest;

namespace {

int32_t getBmp(const QString& file, int32_t readerInterface)
{
    QByteArray name = QFile::encodeName(file);
    name.resize(qMax<qsizetype>(name.size() + 1, 128), '\0'); // as callers pass it: a zero-filled buffer
    return GetBmp(name.data(), readerInterface);
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

quint32 le32(const QByteArray& data, int offset)
{
    return quint32(uchar(data[offset])) | quint32(uchar(data[offset + 1])) << 8 |
           quint32(uchar(data[offset + 2])) << 16 | quint32(uchar(data[offset + 3])) << 24;
}

// What the card's frame shows of a picture: scaled to fill 102 x 126, centred, cut.
QImage framed(const QImage& picture)
{
    QImage scaled = picture.convertToFormat(QImage::Format_RGB888)
                        .scaled(102, 126, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - 102) / 2, (scaled.height() - 126) / 2, 102, 126);
}

struct Difference
{
    double mean = 0;         // mean absolute difference per channel, 0-255
    double percentile95 = 0; // of the per-pixel mean over the channels
};

Difference compare(const QImage& a, const QImage& b)
{
    QList<double> perPixel;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const double d = (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                              std::abs(qBlue(p) - qBlue(q))) /
                             3.0;
            perPixel << d;
            sum += d;
        }
    }
    std::sort(perPixel.begin(), perPixel.end());
    return {sum / double(perPixel.size()), perPixel.at(qsizetype(double(perPixel.size()) * 0.95))};
}

QImage testPicture()
{
    // something like a portrait: a light background, a face-coloured oval, dark hair, a shirt
    QImage picture(300, 380, QImage::Format_RGB32);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, 380);
    background.setColorAt(0, QColor(230, 238, 250));
    background.setColorAt(1, QColor(200, 215, 235));
    p.fillRect(picture.rect(), background);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 70, 140));
    p.drawEllipse(QRectF(20, 280, 260, 200));
    p.setBrush(QColor(235, 190, 150));
    p.drawEllipse(QRectF(85, 80, 130, 170));
    p.setBrush(QColor(35, 25, 20));
    p.drawChord(QRectF(80, 60, 140, 120), 0, 180 * 16);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(115, 150, 22, 12));
    p.drawEllipse(QRectF(163, 150, 22, 12));
    p.setBrush(QColor(160, 60, 60));
    p.drawRect(QRectF(130, 210, 40, 6));
    p.end();
    return picture;
}

} // namespace

class TestWltRS : public QObject
{
    Q_OBJECT

private:
    StateDirs dirs;
    QString state;
    QTemporaryDir work;

    QString workFile(const QString& name) const { return work.filePath(name); }
    QByteArray deckPhoto() const { return readAll(deckCard("02-wang-jianguo.id2")).mid(256); }

private slots:
    void initTestCase()
    {
        dirs.init();
        QVERIFY(work.isValid());
    }
    void init() { state = dirs.fresh(); }

    void resultCodes()
    {
        const QByteArray photo = deckPhoto();
        QCOMPARE(photo.size(), 1024);
        QVERIFY(writeFile(workFile("good.wlt"), photo));
        QVERIFY(writeFile(workFile("GOOD2.WLT"), photo));
        QVERIFY(writeFile(workFile("good.bin"), photo));
        QVERIFY(writeFile(workFile("short.wlt"), photo.left(1000)));
        QVERIFY(writeFile(workFile("long.wlt"), photo + QByteArray(1, '\0')));
        QByteArray foreign = photo;
        foreign[0] = 'X';
        QVERIFY(writeFile(workFile("foreign.wlt"), foreign));
        QByteArray damaged = photo;
        damaged[60] = char(damaged[60] ^ 0x55);
        QVERIFY(writeFile(workFile("damaged.wlt"), damaged));

        QCOMPARE(getBmp(workFile("good.wlt"), 2), -6); // no reader at all
        TOOL_OK("plug", "1001");
        QCOMPARE(getBmp(workFile("good.wlt"), 1), -6); // reader on USB, serial asked for
        QCOMPARE(getBmp(workFile("good.wlt"), 3), -6);
        QCOMPARE(getBmp(workFile("good.bin"), 2), -2);
        QCOMPARE(GetBmp(nullptr, 2), -2);
        QCOMPARE(getBmp(workFile("missing.wlt"), 2), -3);
        QCOMPARE(getBmp(workFile("short.wlt"), 2), -4);
        QCOMPARE(getBmp(workFile("long.wlt"), 2), -4);
        QCOMPARE(getBmp(workFile("foreign.wlt"), 2), -4);
        QCOMPARE(getBmp(workFile("damaged.wlt"), 2), -1);
        QVERIFY(!QFile::exists(workFile("damaged.bmp")));
        QCOMPARE(getBmp(workFile("good.wlt"), 2), 1);
        QVERIFY(QFile::exists(workFile("good.bmp")));
        QCOMPARE(getBmp(workFile("GOOD2.WLT"), 2), 1);
        QVERIFY(QFile::exists(workFile("GOOD2.bmp")));
        TOOL_OK("plug", "21");
        QCOMPARE(getBmp(workFile("good.wlt"), 1), 1); // serial reader, serial interface
        QCOMPARE(getBmp(workFile("good.wlt"), 2), -6);

        TOOL_OK("force", "GetBmp", "0", "-5");
        QCOMPARE(getBmp(workFile("good.wlt"), 1), 0);
        QCOMPARE(getBmp(workFile("good.wlt"), 1), -5);
        QCOMPARE(logLines(state).last(), QStringLiteral("GetBmp 1 -5"));
    }

    void bitmapLayout()
    {
        TOOL_OK("plug", "1001");
        QVERIFY(writeFile(workFile("layout.wlt"), deckPhoto()));
        QCOMPARE(getBmp(workFile("layout.wlt"), 2), 1);
        const QByteArray bmp = readAll(workFile("layout.bmp"));
        QCOMPARE(bmp.left(2), QByteArray("BM"));
        QCOMPARE(le32(bmp, 2), quint32(bmp.size()));
        QCOMPARE(bmp.size(), 54 + 308 * 126); // rows of 306 bytes padded to 308
        QCOMPARE(le32(bmp, 18), 102u);
        QCOMPARE(le32(bmp, 22), 126u);
        QCOMPARE(uchar(bmp[28]), uchar(24));
        QCOMPARE(le32(bmp, 30), 0u); // uncompressed
        const QImage image(workFile("layout.bmp"));
        QCOMPARE(image.size(), QSize(102, 126));
    }

    void photoRoundTrip_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("picture") << QString();
        QTest::newRow("deck portrait") << deckCard("05-yang-xiulan.png");
    }
    void photoRoundTrip()
    {
        QFETCH(QString, source);
        QImage original = source.isEmpty() ? testPicture() : QImage(source);
        QVERIFY(!original.isNull());
        const QString picturePath = workFile("picture.png");
        QVERIFY(original.save(picturePath));

        const QString card = workFile("roundtrip.id2");
        const auto made = runTool(
            {"make",        card,       "--name",   "测试",      "--sex",    "1",        "--nation",
             "01",          "--birth",  "19900101", "--address", "测试地址", "--number", "11010519900101001",
             "--authority", "测试机关", "--from",   "20200101",  "--to",     "20400101", "--photo",
             picturePath});
        QVERIFY2(made.exitCode == 0, qPrintable(made.err));
        const QByteArray data = readAll(card);
        QCOMPARE(data.size(), 1280);

        TOOL_OK("plug", "1001");
        QVERIFY(writeFile(workFile("roundtrip.wlt"), data.mid(256)));
        QCOMPARE(getBmp(workFile("roundtrip.wlt"), 2), 1);
        const QImage decoded(workFile("roundtrip.bmp"));
        QCOMPARE(decoded.size(), QSize(102, 126));

        const Difference d = compare(framed(original), decoded.convertToFormat(QImage::Format_RGB888));
        qInfo("mean difference %.2f, 95th percentile %.2f (of 255)", d.mean, d.percentile95);
        QVERIFY2(d.mean < 8.0, qPrintable(QStringLiteral("mean difference %1").arg(d.mean)));
        QVERIFY2(d.percentile95 < 30.0, qPrintable(QStringLiteral("95th percentile %1").arg(d.percentile95)));
    }

    void detailedPictureIsSqueezedIn()
    {
        // a picture full of detail still fits: the tool lowers the quality until it does
        QImage noisy(102, 126, QImage::Format_RGB32);
        auto* random = QRandomGenerator::global();
        for (int y = 0; y < noisy.height(); ++y)
            for (int x = 0; x < noisy.width(); ++x)
                noisy.setPixel(
                    x, y,
                    qRgb(int(random->bounded(256)), int(random->bounded(256)), int(random->bounded(256))));
        const QString picturePath = workFile("noisy.png");
        QVERIFY(noisy.save(picturePath));
        const QString card = workFile("noisy.id2");
        const auto made = runTool(
            {"make",        card,      "--name",   "噪声",      "--sex", "2",        "--nation",
             "01",          "--birth", "19900101", "--address", "某地",  "--number", "110105199001010020",
             "--authority", "某机关",  "--from",   "20200101",  "--to",  "长期",     "--photo",
             picturePath});
        QVERIFY2(made.exitCode == 0, qPrintable(made.err));
        QVERIFY2(made.out.contains(QStringLiteral("quality")), qPrintable(made.out));
        TOOL_OK("plug", "1001");
        QVERIFY(writeFile(workFile("noisy.wlt"), readAll(card).mid(256)));
        QCOMPARE(getBmp(workFile("noisy.wlt"), 2), 1);
    }
};

QTEST_GUILESS_MAIN(TestWltRS)
#include "tst_wltrs.moc"
