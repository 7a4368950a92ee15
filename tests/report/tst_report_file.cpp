// Saved prepared reports: what is written reads back as the same pages, a picture shown on every page
// is stored once, and a damaged, truncated or foreign file is refused with a reason, never half read.
#include "ReportFixture.h"

#include "ReportFile.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>

using namespace cv::report;

using PreparedPointer = std::shared_ptr<const PreparedReport>;
Q_DECLARE_METATYPE(PreparedPointer)

namespace {

QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

std::shared_ptr<const PreparedReport> prepareShipped(const QString& file, qint64 rows)
{
    return cv::test::PrepareShipped(file, rows, 2, jpeg(300, 400));
}

// One page with every kind of item and the fields a template rarely sets: partial frames, colours
// with alpha, no fill, a picture with alpha, a barcode without a shape and one that could not be encoded.
std::shared_ptr<const PreparedReport> everyKindOfItem()
{
    Page page;
    page.sizeMm = QSizeF(150, 100);
    Frame frame;
    frame.left = frame.bottom = true;
    frame.width = 0.7;
    frame.color = QColor(10, 120, 200, 128);
    page.items.emplace_back(BoxItem{QRectF(5, 5, 60, 20), QColor(255, 240, 200), frame});
    page.items.emplace_back(BoxItem{QRectF(70, 5, 60, 20), QColor(), Frame{true, true, true, true}});
    page.items.emplace_back(TextItem{QRectF(5, 5, 60, 20), QStringLiteral("公民身份号码 αβγ 😀"),
                                     QStringLiteral("WenQuanYi Micro Hei"), 14, true, true, QColor(200, 0, 0),
                                     Qt::AlignRight | Qt::AlignBottom, false});
    page.items.emplace_back(TextItem{QRectF(70, 5, 60, 20), QStringLiteral("换行的很长很长很长很长的文字"),
                                     QStringLiteral("DejaVu Sans"), 9, false, false, QColor(0, 0, 0, 100),
                                     Qt::AlignHCenter | Qt::AlignVCenter, true});
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setBrush(QColor(0, 150, 0, 180));
    painter.drawEllipse(2, 2, 36, 26);
    painter.end();
    page.items.emplace_back(ImageItem{QRectF(5, 30, 40, 40), picture, false});
    page.items.emplace_back(ImageItem{QRectF(50, 30, 40, 40), picture, true});
    const QString number = QStringLiteral("110105198001010016");
    page.items.emplace_back(BarcodeItem{
        QRectF(95, 30, 50, 20), std::make_shared<BarcodeShape>(EncodeBarcode(Symbology::Code128, number)),
        Symbology::Code128, number, true, QStringLiteral("WenQuanYi Micro Hei")});
    page.items.emplace_back(BarcodeItem{
        QRectF(95, 55, 25, 25), std::make_shared<BarcodeShape>(EncodeBarcode(Symbology::QrCode, number)),
        Symbology::QrCode, number, false, QString()});
    page.items.emplace_back(
        BarcodeItem{QRectF(5, 75, 40, 15),
                    std::make_shared<BarcodeShape>(EncodeBarcode(Symbology::Code128, QStringLiteral("张三"))),
                    Symbology::Code128, QStringLiteral("张三"), true, QString()});
    page.items.emplace_back(
        BarcodeItem{QRectF(50, 75, 40, 15), nullptr, Symbology::Code128, QString(), false, {}});
    page.items.emplace_back(LineItem{QLineF(5, 95, 140, 100), 1.5, QColor(Qt::darkMagenta)});
    const QPageLayout layout(QPageSize(QSizeF(150, 100), QPageSize::Millimeter), QPageLayout::Portrait,
                             QMarginsF(3, 4, 5, 6), QPageLayout::Millimeter);
    return PreparedReport::fromPages({page, page}, layout, QStringLiteral("手工页面"));
}

QImage render(const PreparedReport& report, int index)
{
    const QSizeF mm = report.pageSizeMm();
    const double dpi = 150;
    QImage image(int(mm.width() / 25.4 * dpi), int(mm.height() / 25.4 * dpi), QImage::Format_RGB32);
    image.setDotsPerMeterX(int(dpi / 0.0254));
    image.setDotsPerMeterY(int(dpi / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    paintPage(report.page(index), painter, QRectF(QPointF(0, 0), image.size()));
    return image;
}

QByteArray written(const PreparedReport& report)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    if (WriteReportFile(report, buffer, {}, &error) != PaintOutcome::Done)
        qFatal("write: %s", qPrintable(error));
    return bytes;
}

// The saved file's layout, as far as the damages below need it.
struct Layout
{
    qsizetype bodyStart = 0;
    QList<std::pair<char, qsizetype>> records; // kind and offset of the record's header
};

Layout layoutOf(const QByteArray& file)
{
    Layout layout;
    const quint32 title = qFromLittleEndian<quint32>(file.constData() + 12);
    layout.bodyStart = 16 + qsizetype(title) + 8 * 6 + 1;
    for (qsizetype pos = layout.bodyStart; pos < file.size() - 16;) {
        layout.records.append({file.at(pos), pos});
        pos += 5 + qsizetype(qFromLittleEndian<quint32>(file.constData() + pos + 1));
    }
    return layout;
}

qsizetype firstRecord(const QByteArray& file, char kind)
{
    for (const auto& [k, pos] : layoutOf(file).records)
        if (k == kind)
            return pos;
    return -1;
}

void putU32(QByteArray& file, qsizetype at, quint32 value)
{
    qToLittleEndian(value, file.data() + at);
}

// Replaces the first page's primitives (uncompressed) by what change makes of them.
QByteArray withFirstPage(QByteArray file, const std::function<void(QByteArray&)>& change)
{
    const qsizetype at = firstRecord(file, 2);
    const quint32 size = qFromLittleEndian<quint32>(file.constData() + at + 1);
    QByteArray packed = file.mid(at + 5, size);
    // Qt's own packing is the same zlib stream after a big-endian length.
    qToBigEndian(qFromLittleEndian<quint32>(packed.constData()), packed.data());
    QByteArray page = qUncompress(packed);
    change(page);
    QByteArray repacked = qCompress(page);
    qToLittleEndian(qFromBigEndian<quint32>(repacked.constData()), repacked.data());
    QByteArray head(5, '\0');
    head[0] = 2;
    putU32(head, 1, quint32(repacked.size()));
    return file.left(at) + head + repacked + file.mid(at + 5 + size);
}

// Items in the file's own layout, for pages that no writer of ours makes.
QByteArray f64s(std::initializer_list<double> values)
{
    QByteArray out;
    for (const double v : values) {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        char b[8];
        qToLittleEndian(bits, b);
        out.append(b, 8);
    }
    return out;
}

QByteArray u32s(quint32 value)
{
    QByteArray out(4, '\0');
    putU32(out, 0, value);
    return out;
}

QByteArray lineItem()
{
    return char(5) + f64s({1, 1, 20, 20, 0.2}) + char(0);
}

QByteArray textItem(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const QByteArray font = QByteArrayLiteral("WenQuanYi Micro Hei");
    return char(2) + f64s({1, 1, 50, 10}) + u32s(quint32(utf8.size())) + utf8 + u32s(quint32(font.size())) +
           font + f64s({10}) + char(4) + char(0) + u32s(quint32(Qt::AlignLeft | Qt::AlignTop));
}

QByteArray barcodeItem(quint32 bars)
{
    QByteArray item = char(4) + f64s({1, 1, 50, 20}) + char(0) + u32s(1) + '1' + char(1) + u32s(0) + char(1) +
                      f64s({2 * double(bars), 10}) + u32s(0) + u32s(bars);
    for (quint32 b = 0; b < bars; ++b)
        item += f64s({2 * double(b), 0, 1, 10});
    return item;
}

// The first page with items added after its own.
QByteArray withItems(const QByteArray& file, int count, const QByteArray& item)
{
    return withFirstPage(file, [&](QByteArray& page) {
        putU32(page, 16, qFromLittleEndian<quint32>(page.constData() + 16) + quint32(count));
        page += item.repeated(count);
    });
}

} // namespace

class TestReportFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void roundTripGivesTheSamePages_data();
    void roundTripGivesTheSamePages();
    void pictureOnEveryPageIsStoredOnce();
    void damagedFileIsRefused_data();
    void damagedFileIsRefused();
    void pageBeyondLimitsIsNotWritten();
    void openedReportSurvivesSavingOverItsFile();
    void cancelStopsWriting();

private:
    QString save(const QByteArray& bytes, const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QTemporaryDir m_dir;
};

void TestReportFile::roundTripGivesTheSamePages_data()
{
    QTest::addColumn<PreparedPointer>("report");
    QTest::newRow("standard, 40 rows with photo") << prepareShipped(QStringLiteral("UFRtest.frf"), 40);
    QTest::newRow("card format, barcodes") << prepareShipped(QStringLiteral("UFRpic.frf"), 40);
    QTest::newRow("every kind of item") << everyKindOfItem();
}

void TestReportFile::roundTripGivesTheSamePages()
{
    QFETCH(PreparedPointer, report);
    QVERIFY(report->pageCount() > 0);
    const QString path = save(written(*report), QStringLiteral("%1.frp").arg(QTest::currentDataTag()));
    std::shared_ptr<const PreparedReport> opened;
    QString error;
    QList<int> steps;
    const PaintOutcome outcome = ReadReportFile(
        path, &opened,
        [&](int done, int total) {
            steps << done;
            return total == report->pageCount();
        },
        &error);
    QVERIFY2(outcome == PaintOutcome::Done && opened, qPrintable(error));
    QCOMPARE(steps.size(), report->pageCount());
    QCOMPARE(opened->pageCount(), report->pageCount());
    QCOMPARE(opened->title(), report->title());
    QVERIFY(opened->pageLayout().isEquivalentTo(report->pageLayout()));
    QCOMPARE(opened->pageLayout().pageSize().id(), report->pageLayout().pageSize().id());
    for (int i = 0; i < report->pageCount(); ++i) {
        QCOMPARE(opened->page(i).items.size(), report->page(i).items.size());
        QCOMPARE(opened->page(i).sizeMm, report->page(i).sizeMm);
        QVERIFY2(render(*opened, i) == render(*report, i), qPrintable(QStringLiteral("page %1").arg(i + 1)));
    }
}

void TestReportFile::pictureOnEveryPageIsStoredOnce()
{
    // Noise does not pack: its PNG is about as large as its pixels.
    QImage noise(200, 200, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, QRandomGenerator::global()->generate());
    std::vector<Page> pages;
    for (int i = 0; i < 50; ++i) {
        Page page{QSizeF(210, 297), {}};
        // Copies of one picture as well as a picture of the same pixels made anew.
        page.items.emplace_back(ImageItem{QRectF(10, 10, 50, 50), i % 2 ? noise : noise.copy(), true});
        page.items.emplace_back(TextItem{QRectF(10, 70, 50, 10), QString::number(i),
                                         QStringLiteral("WenQuanYi Micro Hei"), 10, false, false, Qt::black,
                                         Qt::AlignLeft, true});
        pages.push_back(std::move(page));
    }
    const auto report = PreparedReport::fromPages(
        std::move(pages), QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()),
        QStringLiteral("照片"));
    const QByteArray bytes = written(*report);
    QVERIFY2(bytes.size() < 200 * 200 * 4 * 3 / 2, qPrintable(QString::number(bytes.size())));
    std::shared_ptr<const PreparedReport> opened;
    QString error;
    QCOMPARE(ReadReportFile(save(bytes, QStringLiteral("noise.frp")), &opened, {}, &error),
             PaintOutcome::Done);
    const Page last = opened->page(49);
    const auto* image = std::get_if<ImageItem>(&last.items.front());
    QVERIFY(image);
    QCOMPARE(image->image, noise);
}

void TestReportFile::damagedFileIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QByteArray good = written(*prepareShipped(QStringLiteral("UFRtest.frf"), 40));
    const Layout layout = layoutOf(good);
    const QString foreign = QStringLiteral("不是预览报表文件");
    const QString cut = QStringLiteral("文件不完整");
    const QString damaged = QStringLiteral("文件已损坏");

    QTest::newRow("empty") << QByteArray() << foreign;
    QTest::newRow("a PDF") << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n") << foreign;
    QTest::newRow("a template") << cv::test::ReadFile(
                                       cv::test::ShippedTemplate(QStringLiteral("UFRtest.frf")))
                                << foreign;
    QByteArray newer = good;
    putU32(newer, 8, 2);
    QTest::newRow("a later version") << newer << QStringLiteral("第 2 版");
    QTest::newRow("cut in the header") << good.left(20) << cut;
    QTest::newRow("cut in a page") << good.left(good.size() / 2) << cut;
    QTest::newRow("cut in the trailer") << good.left(good.size() - 3) << cut;
    QByteArray title = good;
    putU32(title, 12, 0x7fffffff);
    QTest::newRow("absurd title length") << title << cut;
    QByteArray pages = good;
    putU32(pages, good.size() - 16, 0xffffffff);
    QTest::newRow("absurd page count") << pages << damaged;
    QByteArray fewer = good;
    putU32(fewer, good.size() - 16, 2);
    QTest::newRow("fewer pages than stored") << fewer << damaged;
    QByteArray more = good;
    putU32(more, good.size() - 16, 4);
    QTest::newRow("more pages than stored") << more << damaged;
    QByteArray record = good;
    putU32(record, layout.records.first().second + 1, 0xfffffff0);
    QTest::newRow("absurd record length") << record << damaged;
    QByteArray kind = good;
    kind[layout.records.first().second] = 7;
    QTest::newRow("unknown record") << kind << damaged;
    QByteArray flipped = good;
    flipped[firstRecord(good, 2) + 40] = char(flipped[firstRecord(good, 2) + 40] ^ 0x55);
    QTest::newRow("a flipped byte in a page") << flipped << damaged;
    QByteArray unpacked = good;
    putU32(unpacked, firstRecord(good, 2) + 5, 0x7fffffff);
    QTest::newRow("absurd unpacked page size") << unpacked << damaged;
    QTest::newRow("absurd item count")
        << withFirstPage(good, [](QByteArray& p) { putU32(p, 16, 0x7fffffff); }) << damaged;
    QTest::newRow("unknown item") << withFirstPage(good, [](QByteArray& p) { p[20] = 9; }) << damaged;
    QTest::newRow("page size not a number") << withFirstPage(good, [](QByteArray& p) {
        const double nan = std::nan("");
        quint64 bits;
        std::memcpy(&bits, &nan, sizeof bits);
        qToLittleEndian(bits, p.data());
    }) << damaged;
    QTest::newRow("bytes after the last item")
        << withFirstPage(good, [](QByteArray& p) { p.append('\0'); }) << damaged;
    QByteArray picture = good;
    const qsizetype png = firstRecord(good, 1) + 5 + 4;
    picture.replace(png + 16, 40, QByteArray(40, '\x7f'));
    QTest::newRow("a picture that does not decode") << picture << QStringLiteral("图片");

    // Sound files that hold more than a page of ours can: refused with the limit, not shown.
    QTest::newRow("a million lines") << withItems(good, 1000000, lineItem())
                                     << QStringLiteral("第 1 页有 1000");
    QTest::newRow("one item too many")
        << withItems(good, kMaxPageItems, lineItem()) << QStringLiteral("一页至多 %1 个").arg(kMaxPageItems);
    QTest::newRow("a barcode of too many bars") << withItems(good, 1, barcodeItem(kMaxBarcodeBars + 1))
                                                << QStringLiteral("一个条码至多 %1 条").arg(kMaxBarcodeBars);
    QTest::newRow("too many bars in all")
        << withItems(good, kMaxPageBars / kMaxBarcodeBars + 1, barcodeItem(kMaxBarcodeBars))
        << QStringLiteral("一页至多 %1 条").arg(kMaxPageBars);
    QTest::newRow("a text too long") << withItems(good, 1, textItem(QString(kMaxTextLength + 1, u'字')))
                                     << QStringLiteral("一段至多 %1 字").arg(kMaxTextLength);
    QTest::newRow("texts too long in all")
        << withItems(good, kMaxPageTextLength / kMaxTextLength + 1, textItem(QString(kMaxTextLength, u'字')))
        << QStringLiteral("一页至多 %1 字").arg(kMaxPageTextLength);
}

void TestReportFile::damagedFileIsRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    std::shared_ptr<const PreparedReport> opened = everyKindOfItem();
    QString error;
    QCOMPARE(ReadReportFile(save(bytes, QStringLiteral("damaged.frp")), &opened, {}, &error),
             PaintOutcome::Failed);
    QVERIFY(!opened);
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestReportFile::pageBeyondLimitsIsNotWritten()
{
    // A page edited beyond what opens again is refused when saving, with the limit.
    Page page{QSizeF(210, 297), {}};
    for (int i = 0; i <= kMaxPageItems; ++i)
        page.items.emplace_back(LineItem{QLineF(1, 1, 20, 20), 0.2, Qt::black});
    const auto report = PreparedReport::fromPages(
        {page}, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()),
        QStringLiteral("多"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    QCOMPARE(WriteReportFile(*report, buffer, {}, &error), PaintOutcome::Failed);
    QVERIFY2(error.contains(QStringLiteral("第 1 页有 %1 个对象").arg(kMaxPageItems + 1)), qPrintable(error));
}

void TestReportFile::openedReportSurvivesSavingOverItsFile()
{
    const auto first = prepareShipped(QStringLiteral("UFRtest.frf"), 40);
    const QString path = save(written(*first), QStringLiteral("same.frp"));
    std::shared_ptr<const PreparedReport> opened;
    QString error;
    QCOMPARE(ReadReportFile(path, &opened, {}, &error), PaintOutcome::Done);
    const QImage before = render(*opened, 2);
    // Saved again under the same name, as "保 存" does, while the pages are still being read.
    {
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(WriteReportFile(*opened, file, {}, &error), PaintOutcome::Done);
        QVERIFY(file.commit());
    }
    QCOMPARE(render(*opened, 2), before);
    QVERIFY(render(*opened, 1) == render(*first, 1));
    std::shared_ptr<const PreparedReport> again;
    QCOMPARE(ReadReportFile(path, &again, {}, &error), PaintOutcome::Done);
    QVERIFY(render(*again, 2) == before);
}

void TestReportFile::cancelStopsWriting()
{
    const auto report = prepareShipped(QStringLiteral("UFRtest.frf"), 200);
    QVERIFY(report->pageCount() > 5);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    int calls = 0;
    QString error;
    const auto stopAfterTwo = [&](int done, int) {
        ++calls;
        return done < 2;
    };
    QCOMPARE(WriteReportFile(*report, buffer, stopAfterTwo, &error), PaintOutcome::Cancelled);
    QCOMPARE(calls, 2);
    // What was written is no report: it has no end.
    const QString path = save(bytes, QStringLiteral("cancelled.frp"));
    std::shared_ptr<const PreparedReport> opened;
    QCOMPARE(ReadReportFile(path, &opened, {}, &error), PaintOutcome::Failed);
}

QTEST_MAIN(TestReportFile)
#include "tst_report_file.moc"
