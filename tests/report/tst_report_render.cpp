/*
 * Renders prepared reports to images and PDF and has independent programs read them back, so the
 * output is judged by what a scanner or a text extractor finds in it. render() turns one page into
 * an image for zbarimg, while PaintPages writes the whole report to a PDF for pdftotext; run()
 * returns what the tool printed. Both tests are skipped when their tool is not installed, and
 * their files share one temporary folder. The remaining test calls the barcode encoder directly
 * and needs neither.
 */
#include "ReportFixture.h"

#include "Output.h"
#include "Page.h"
#include "Report.h"

#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace cv::report;

namespace {

QImage render(const PreparedReport& prepared, int pageIndex, int dpi)
{
    const QSizeF mm = prepared.pageSizeMm();
    // Millimetres become inches, then pixels, with the fraction cut off: 210 mm at 96 dpi is
    // 793.7, so 793 pixels.
    QImage image(int(mm.width() / 25.4 * dpi), int(mm.height() / 25.4 * dpi), QImage::Format_RGB32);
    // Tells the painter the image's real resolution in dots per metre; otherwise the image would
    // keep its default one at 300 dpi too.
    image.setDotsPerMeterX(int(dpi / 0.0254));
    image.setDotsPerMeterY(int(dpi / 0.0254));
    // A new QImage holds uninitialised pixels, so the paper has to be painted first.
    image.fill(Qt::white);
    QPainter painter(&image);
    paintPage(prepared.page(pageIndex), painter, QRectF(QPointF(0, 0), image.size()));
    return image;
}

// Waits up to 30 seconds. A program that hangs or cannot be started yields a text naming it, which
// then appears in the caller's failed comparison. Only standard output is returned; the exit code
// is not looked at.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return QStringLiteral("<%1 did not finish>").arg(program);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestReportRender : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void barcodeScansFromRenderedPage_data();
    void barcodeScansFromRenderedPage();
    void pdfTextIsText();
    void unencodableBarcodeSaysSo();

private:
    QTemporaryDir m_dir;
};

void TestReportRender::barcodeScansFromRenderedPage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("codes"); // barcodes of the number on the page
    // Each template is scanned at a coarse and a fine resolution. At 96 dpi a pixel is about 0.26
    // mm, so bars placed carelessly would merge or change width there first.
    QTest::newRow("card format, screen") << "UFRpic.frf" << 96 << 2;
    QTest::newRow("card format, print") << "UFRpic.frf" << 300 << 2;
    QTest::newRow("standard, screen") << "UFRtest.frf" << 96 << 1;
    QTest::newRow("standard, print") << "UFRtest.frf" << 300 << 1;
}

void TestReportRender::barcodeScansFromRenderedPage()
{
    QFETCH(QString, file);
    QFETCH(int, dpi);
    QFETCH(int, codes);
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        QSKIP("zbarimg (zbar-tools) is not installed");
    const auto prepared = cv::test::PrepareShipped(file, 40, 6);
    // Template and resolution are both part of the name, so the data rows do not overwrite each
    // other's images.
    const QString png = m_dir.filePath(QStringLiteral("%1-%2.png").arg(file).arg(dpi));
    QVERIFY(render(*prepared, 0, dpi).save(png));
    // Row 6 is the one the report was prepared with, and its column 2 holds the number.
    const QString number = cv::test::SampleRow(6)[2];
    const QStringList found =
        run(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png})
            .split(u'\n', Qt::SkipEmptyParts);
    // The count comes first: with nothing found, the loop below would compare nothing and pass.
    QCOMPARE(found.size(), codes);
    for (const QString& code : found)
        QCOMPARE(code, number);
}

void TestReportRender::pdfTextIsText()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    // 30 rows split into 12 and 18, which gives the two pages named in the last expected text. The
    // last row's name proves that the second page was written as well.
    const auto prepared = cv::test::PrepareShipped(QStringLiteral("UFRtest.frf"), 30, 0);
    const QString pdf = m_dir.filePath(QStringLiteral("report.pdf"));
    {
        // The inner block destroys the writer, so the file is complete before pdftotext opens it.
        QPdfWriter writer(pdf);
        // The template's margins stay on the writer: the pages still start at the sheet's corner.
        writer.setPageLayout(prepared->pageLayout());
        QString error;
        int calls = 0;
        // The last page is given as an index and is included, hence the - 1. The callback is
        // expected once per page.
        QCOMPARE(PaintPages(
                     *prepared, writer, 0, prepared->pageCount() - 1,
                     [&](int done, int total) {
                         ++calls;
                         return done <= total;
                     },
                     &error),
                 PaintOutcome::Done);
        QCOMPARE(calls, prepared->pageCount());
    }
    // pdftotext leaves out the spaces between Chinese characters.
    const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).remove(u' ');
    // Characters that some CJK fonts map to look-alike radicals in a PDF must come out as themselves.
    for (const QString& expected :
         {QStringLiteral("居民身份证验证记录"), QStringLiteral("公民身份号码"),
          QStringLiteral("北京市北京市朝阳区"), QStringLiteral("市民30"), QStringLiteral("女"),
          QStringLiteral("民族"), QStringLiteral("出生"), QStringLiteral("第2页共2页")})
        QVERIFY2(text.contains(expected),
                 qPrintable(expected + QStringLiteral(" not in: ") + text.left(400)));
}

void TestReportRender::unencodableBarcodeSaysSo()
{
    // Code 128 cannot hold Chinese characters: the box shows why instead of a wrong code.
    const BarcodeShape shape = EncodeBarcode(Symbology::Code128, QStringLiteral("张三"));
    QVERIFY(!shape.error.isEmpty());
    QVERIFY(shape.bars.isEmpty());
    // The same text fits a QR code, so the refusal above comes from the symbology and not from the
    // text.
    const BarcodeShape qr = EncodeBarcode(Symbology::QrCode, QStringLiteral("张三"));
    QVERIFY2(qr.error.isEmpty(), qPrintable(qr.error));
    QCOMPARE(qr.size.width(), qr.size.height());
    // Empty text is an error too, not a barcode without bars.
    QVERIFY(!EncodeBarcode(Symbology::Code128, QString()).error.isEmpty());
}

QTEST_MAIN(TestReportRender)
#include "tst_report_render.moc"
