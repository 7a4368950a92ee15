#include "ReportFixture.h"

#include "Filling.h"
#include "Report.h"

#include <QBuffer>
#include <QTest>

using namespace cv::report;

namespace {

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage face()
{
    QImage image(102, 126, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    return image;
}

Report loaded(const QString& file)
{
    Report report;
    QString error;
    if (report.loadFromFile(cv::test::ShippedTemplate(file), &error) != Report::Load::Loaded)
        qFatal("%s", qPrintable(error));
    return report;
}

FillValues activeValues()
{
    FillValues values;
    values.browserActive = true;
    values.rareFont = QStringLiteral("Rare Font");
    values.regionText = QStringLiteral("广东省深圳市福田区----校验码错误");
    values.cardTime = QStringLiteral("2026-12-16 08:00:01");
    values.photo = encoded(face(), "JPEG");
    return values;
}

} // namespace

class TestReportFilling : public QObject
{
    Q_OBJECT
private slots:
    void photoDetection_data();
    void photoDetection();
    void fillsEveryNamedObject_data();
    void fillsEveryNamedObject();
    void inactiveOrBusyLeavesTemplate_data();
    void inactiveOrBusyLeavesTemplate();
    void photoNeitherJpegNorBitmap();
    void templateWithoutNamedObjects();
};

void TestReportFilling::photoDetection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("picture");
    const QByteArray jpeg = encoded(face(), "JPEG");
    const QByteArray bmp = encoded(face(), "BMP");
    QTest::newRow("JFIF") << jpeg << true;
    QTest::newRow("bitmap") << bmp << true;
    QTest::newRow("PNG") << encoded(face(), "PNG") << false;
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("JFIF marker, broken body") << jpeg.left(20) << false;
    QTest::newRow("BM and nothing else") << QByteArray("BM") << false;
    // A JPEG without the JFIF marker at bytes 6-9 is not taken for one.
    QByteArray exif = jpeg;
    exif.replace(6, 4, "Exif");
    QTest::newRow("JPEG without JFIF") << exif << false;
}

void TestReportFilling::photoDetection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, picture);
    const std::optional<QImage> image = DecodeCardPhoto(bytes);
    QCOMPARE(image.has_value(), picture);
    if (picture)
        QCOMPARE(image->size(), QSize(102, 126));
}

void TestReportFilling::fillsEveryNamedObject_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("hasPicture4");
    QTest::newRow("standard") << "UFRtest.frf" << false;
    QTest::newRow("card") << "UFRpic.frf" << true;
}

void TestReportFilling::fillsEveryNamedObject()
{
    QFETCH(QString, file);
    QFETCH(bool, hasPicture4);
    Report report = loaded(file);
    const FillValues values = activeValues();
    const FillResult result = FillReport(report, values);
    QVERIFY(result.filled);
    QVERIFY(result.photoPlaced);
    QCOMPARE(report.findObject(QStringLiteral("IssueAddr"))->sourceText, values.regionText);
    QCOMPARE(report.findObject(QStringLiteral("CardTime"))->sourceText, values.cardTime);
    QCOMPARE(report.findObject(QStringLiteral("Picture1"))->picture.size(), QSize(102, 126));
    if (hasPicture4)
        QCOMPARE(report.findObject(QStringLiteral("Picture4"))->picture.size(), QSize(102, 126));
    int rare = 0;
    for (const QString& name : RareFontMemos())
        if (const ReportObject* memo = report.findObject(name)) {
            QCOMPARE(memo->fontFamily, values.rareFont);
            ++rare;
        }
    QVERIFY(rare >= 5);
    // Other memos keep the template's font.
    QCOMPARE(report.findObject(QStringLiteral("Memo1"))->fontFamily, QStringLiteral("WenQuanYi Micro Hei"));

    // What was filled shows on the prepared page.
    const auto prepared = report.prepare(std::make_shared<cv::test::SampleData>(3, 1));
    const Page page = prepared->page(0);
    const QStringList texts = cv::test::PageTexts(page);
    QVERIFY(texts.contains(values.regionText));
    QVERIFY(texts.contains(values.cardTime));
    int images = 0;
    for (const PageItem& item : page.items)
        images += std::holds_alternative<ImageItem>(item);
    QCOMPARE(images, hasPicture4 ? 2 : 1);
}

void TestReportFilling::inactiveOrBusyLeavesTemplate_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("busy");
    QTest::newRow("another window active") << false << false;
    QTest::newRow("photo export running") << true << true;
}

void TestReportFilling::inactiveOrBusyLeavesTemplate()
{
    QFETCH(bool, active);
    QFETCH(bool, busy);
    Report report = loaded(QStringLiteral("UFRpic.frf"));
    FillValues values = activeValues();
    values.browserActive = active;
    values.photoExportBusy = busy;
    const FillResult result = FillReport(report, values);
    QVERIFY(!result.filled);
    QVERIFY(report.findObject(QStringLiteral("IssueAddr"))->sourceText.isEmpty());
    QVERIFY(report.findObject(QStringLiteral("CardTime"))->sourceText.isEmpty());
    QVERIFY(report.findObject(QStringLiteral("Picture1"))->picture.isNull());
    QCOMPARE(report.findObject(QStringLiteral("Memo4"))->fontFamily, QStringLiteral("WenQuanYi Micro Hei"));
}

void TestReportFilling::photoNeitherJpegNorBitmap()
{
    Report report = loaded(QStringLiteral("UFRpic.frf"));
    QImage own(4, 4, QImage::Format_RGB32);
    own.fill(Qt::red);
    QVERIFY(report.setPicture(QStringLiteral("Picture1"), own));
    FillValues values = activeValues();
    values.photo = encoded(face(), "PNG");
    const FillResult result = FillReport(report, values);
    QVERIFY(result.filled);
    QVERIFY(!result.photoPlaced);
    QCOMPARE(report.findObject(QStringLiteral("Picture1"))->picture, own);
    QVERIFY(report.findObject(QStringLiteral("Picture4"))->picture.isNull());
    // The memos are filled all the same.
    QCOMPARE(report.findObject(QStringLiteral("CardTime"))->sourceText, values.cardTime);
}

void TestReportFilling::templateWithoutNamedObjects()
{
    // Only "Picture1" and "CardTime": the rest is skipped without a word.
    Report report;
    QString error;
    QVERIFY(report.loadFromData(R"(<report version="1"><band kind="ReportTitle" height="50">
        <picture name="Picture1" x="0" y="0" width="30" height="40"/>
        <memo name="CardTime" x="40" y="0" width="50" height="10"/>
        <picture name="IssueAddr" x="100" y="0" width="30" height="40"/>
      </band></report>)",
                                &error));
    const FillValues values = activeValues();
    const FillResult result = FillReport(report, values);
    QVERIFY(result.filled && result.photoPlaced);
    QVERIFY(!report.findObject(QStringLiteral("Picture1"))->picture.isNull());
    QCOMPARE(report.findObject(QStringLiteral("CardTime"))->sourceText, values.cardTime);
    QVERIFY(!report.findObject(QStringLiteral("Picture4")));
    // An object of the right name but the wrong kind is left alone.
    QVERIFY(report.findObject(QStringLiteral("IssueAddr"))->picture.isNull());
    QCOMPARE(report.prepare(nullptr)->pageCount(), 1);
}

QTEST_MAIN(TestReportFilling)
#include "tst_report_filling.moc"
