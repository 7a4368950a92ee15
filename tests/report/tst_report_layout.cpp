#include "ReportFixture.h"

#include "Clock.h"
#include "Report.h"

#include <QFontMetricsF>
#include <QImage>
#include <QTest>

using namespace cv::report;

class TestReportLayout : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { cv::Clock::reset(); }
    void pageCountFollowsRowCount_data();
    void pageCountFollowsRowCount();
    void standardReportEndsWithRows_data();
    void standardReportEndsWithRows();
    void pageShowsItsRowsAndVariables();
    void longTextsShrinkToFit_data();
    void longTextsShrinkToFit();
    void cardTemplateIsOnePage();
    void emptyReportHasNoPage();
    void memoTextStaysData();
};

// A template whose arithmetic is easy to follow: 100 mm inside the margins, a 20 mm title, 10 mm
// header and footer, 10 mm rows and a 25 mm summary: 6 rows on the first page, 8 on the others.
static const QByteArray kSmall = R"(<report version="1">
  <page width="100" height="120" margins="10 10 10 10"/>
  <band kind="ReportTitle" height="20"><memo x="0" y="0" width="80" height="10">[Name] [DATE]</memo></band>
  <band kind="PageHeader" height="10"><memo x="0" y="0" width="80" height="10">head [PAGE#]/[TOTALPAGES]</memo></band>
  <band kind="MasterData" height="10"><memo x="0" y="0" width="80" height="10">[LINE#]:[Name]</memo></band>
  <band kind="ReportSummary" height="25"><memo x="0" y="0" width="80" height="10">end</memo></band>
  <band kind="PageFooter" height="10"><memo x="0" y="0" width="80" height="10">foot</memo></band>
</report>)";

void TestReportLayout::pageCountFollowsRowCount_data()
{
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<int>("pages");
    QTest::addColumn<qint64>("firstOnLast"); // first row (0-based) on the last page, with the summary
    QTest::addColumn<qint64>("countOnLast");

    QTest::newRow("no rows") << qint64(0) << 1 << qint64(0) << qint64(0);
    QTest::newRow("one row") << qint64(1) << 1 << qint64(0) << qint64(1);
    // 6 rows fill page 1: title 20 + header 10 + rows 60 = 90, no room for a 25 mm summary, which
    // takes the sixth row with it rather than stand under the header alone.
    QTest::newRow("first page full") << qint64(6) << 2 << qint64(5) << qint64(1);
    QTest::newRow("one more") << qint64(7) << 2 << qint64(6) << qint64(1);
    // Page 2: header 10 + 5 rows + summary 25 = 85 fits in 90; a sixth row does not leave room.
    QTest::newRow("summary just fits") << qint64(11) << 2 << qint64(6) << qint64(5);
    QTest::newRow("summary pushed over") << qint64(12) << 3 << qint64(11) << qint64(1);
    QTest::newRow("second page full") << qint64(14) << 3 << qint64(13) << qint64(1);
    QTest::newRow("a thousand") << qint64(1000) << 1 + 125 << qint64(998) << qint64(2);
    QTest::newRow("a million") << qint64(1000000) << 1 + 125000 << qint64(999998) << qint64(2);
}

void TestReportLayout::pageCountFollowsRowCount()
{
    QFETCH(qint64, rows);
    QFETCH(int, pages);
    QFETCH(qint64, firstOnLast);
    QFETCH(qint64, countOnLast);

    Report report;
    QString error;
    QVERIFY2(report.loadFromData(kSmall, &error), qPrintable(error));
    auto data = std::make_shared<cv::test::SampleData>(rows);
    const auto prepared = report.prepare(data);
    QCOMPARE(prepared->pageCount(), pages);
    QCOMPARE(data->fetched(), qint64(0)); // preparing lays out no row

    const PreparedReport::Rows last = prepared->rowsOnPage(pages - 1);
    QCOMPARE(last.first, firstOnLast);
    QCOMPARE(last.count, countOnLast);

    const QStringList texts = cv::test::PageTexts(prepared->page(pages - 1));
    for (qint64 i = firstOnLast; i < firstOnLast + countOnLast; ++i)
        QVERIFY2(texts.contains(QStringLiteral("%1:市民%1").arg(i + 1)), qPrintable(texts.join(u'|')));
    QCOMPARE(data->fetched(), countOnLast); // only that page's rows were read
    QVERIFY(texts.contains(QStringLiteral("end")));
    QVERIFY(texts.contains(QStringLiteral("head %1/%1").arg(pages)));
    // Rows counted over all pages give the list, in order, and no page goes without a row.
    if (pages < 1000) {
        qint64 next = 0;
        for (int p = 0; p < pages; ++p) {
            const PreparedReport::Rows onPage = prepared->rowsOnPage(p);
            QCOMPARE(onPage.first, next);
            if (rows > 0)
                QVERIFY2(onPage.count > 0, qPrintable(QStringLiteral("page %1 holds no row").arg(p + 1)));
            next += onPage.count;
        }
        QCOMPARE(next, rows);
    }
}

void TestReportLayout::standardReportEndsWithRows_data()
{
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<int>("pages");
    // Twelve rows fill the first page to its footer, 19 more the second.
    QTest::newRow("first page full") << qint64(12) << 2;
    QTest::newRow("second page full") << qint64(31) << 3;
}

void TestReportLayout::standardReportEndsWithRows()
{
    QFETCH(qint64, rows);
    QFETCH(int, pages);
    const auto prepared = cv::test::PrepareShipped(QStringLiteral("UFRtest.frf"), rows, 0);
    QCOMPARE(prepared->pageCount(), pages);
    const QStringList last = cv::test::PageTexts(prepared->page(pages - 1));
    QVERIFY(last.contains(QStringLiteral("（以下空白）")));
    // The summary's page shows the list's last row above it, not the table header alone.
    QVERIFY2(last.contains(QStringLiteral("市民%1").arg(rows)), qPrintable(last.join(u'|')));
    QVERIFY(prepared->rowsOnPage(pages - 2).count > 0);
}

void TestReportLayout::pageShowsItsRowsAndVariables()
{
    cv::Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    Report report;
    QString error;
    QVERIFY(report.loadFromData(kSmall, &error));
    const auto prepared = report.prepare(std::make_shared<cv::test::SampleData>(20, 7));
    QCOMPARE(prepared->pageCount(), 4); // 6 + 8 + 5 rows, then the last row with the summary
    const Page first = prepared->page(0);
    QCOMPARE(first.sizeMm, QSizeF(100, 120));
    const QStringList texts = cv::test::PageTexts(first);
    // Outside the row band, fields describe the selected citizen (row 8).
    QCOMPARE(texts,
             (QStringList{QStringLiteral("市民8 2026-03-04"), QStringLiteral("head 1/4"),
                          QStringLiteral("1:市民1"), QStringLiteral("2:市民2"), QStringLiteral("3:市民3"),
                          QStringLiteral("4:市民4"), QStringLiteral("5:市民5"), QStringLiteral("6:市民6"),
                          QStringLiteral("foot")}));
    // The footer sits on the bottom margin, the rows one under another.
    const auto& footer = std::get<TextItem>(first.items.back());
    QCOMPARE(footer.rect.bottom(), 110.0 - 0.2);
    const auto& row2 = std::get<TextItem>(first.items[3]);
    QCOMPARE(row2.rect.top(), 10 + 20 + 10 + 10 + 0.2);
    QCOMPARE(cv::test::PageTexts(prepared->page(1)).mid(1, 2),
             (QStringList{QStringLiteral("7:市民7"), QStringLiteral("8:市民8")}));
    QCOMPARE(cv::test::PageTexts(prepared->page(3)),
             (QStringList{QStringLiteral("head 4/4"), QStringLiteral("20:市民20"), QStringLiteral("end"),
                          QStringLiteral("foot")}));
    QVERIFY(prepared->page(4).items.empty());
    QVERIFY(prepared->page(-1).items.empty());
}

// Whether text at its laid-out size fits its box whole, measured finer than any device draws.
static bool TextFitsBox(const TextItem& item)
{
    QImage device(1, 1, QImage::Format_Mono);
    device.setDotsPerMeterX(qRound(1200 / 0.0254));
    device.setDotsPerMeterY(qRound(1200 / 0.0254));
    QFont font(item.fontFamily);
    font.setPointSizeF(item.fontSize);
    font.setBold(item.bold);
    const QFontMetricsF metrics(font, &device);
    const double pxPerMm = 1200 / 25.4;
    const QRectF box(0, 0, item.rect.width() * pxPerMm, item.rect.height() * pxPerMm);
    const QRectF needed =
        metrics.boundingRect(box, item.wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine, item.text);
    return needed.width() <= box.width() && needed.height() <= box.height();
}

void TestReportLayout::longTextsShrinkToFit_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("authority");
    QTest::addColumn<bool>("shrunk"); // the name is set smaller than the template's size

    // A name that fills the card's field (15 characters), the longest address and authority.
    const QString longName = QStringLiteral("艾合买提江·阿卜杜热合曼托乎提");
    const QString longAddress =
        QStringLiteral("新疆维吾尔自治区乌鲁木齐市天山区解放南路八十六号院三号楼二单元");
    const QString longAuthority = QStringLiteral("新疆乌鲁木齐市公安局天山区分局");
    QTest::newRow("standard, long") << "UFRtest.frf" << longName << longAddress << longAuthority << true;
    QTest::newRow("card, long") << "UFRpic.frf" << longName << longAddress << longAuthority << true;
    QTest::newRow("standard, short") << "UFRtest.frf" << QStringLiteral("李梅")
                                     << QStringLiteral("北京市东城区") << QStringLiteral("北京市公安局")
                                     << false;
}

void TestReportLayout::longTextsShrinkToFit()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, authority);
    QFETCH(bool, shrunk);

    ReportRow row = cv::test::SampleRow(0);
    row[0] = name;
    row[5] = address;
    row[6] = address;
    row[7] = authority;
    Report report;
    QString error;
    QCOMPARE(report.loadFromFile(cv::test::ShippedTemplate(file), &error), Report::Load::Loaded);
    const auto prepared = report.prepare(std::make_shared<RowListData>(std::vector<ReportRow>{row}, 0));
    const Page page = prepared->page(0);

    int names = 0;
    for (const PageItem& item : page.items) {
        const auto* text = std::get_if<TextItem>(&item);
        if (!text || (text->text != name && text->text != address && text->text != authority))
            continue;
        // Whole on the page, at a size still legible.
        QVERIFY2(TextFitsBox(*text), qPrintable(QStringLiteral("\"%1\" at %2 pt does not fit %3 x %4 mm")
                                                    .arg(text->text)
                                                    .arg(text->fontSize)
                                                    .arg(text->rect.width())
                                                    .arg(text->rect.height())));
        QVERIFY(text->fontSize >= 5);
        if (text->text == name) {
            ++names;
            const ReportObject* memo = nullptr;
            for (const Band& band : report.content().bands)
                for (const ReportObject& o : band.objects)
                    if (o.sourceText == QStringLiteral("[Name]") &&
                        qFuzzyCompare(o.rect.width() - 1.6, text->rect.width()))
                        memo = &o;
            QVERIFY(memo);
            QCOMPARE(text->fontSize < memo->fontSize, shrunk);
        }
    }
    // The standard report shows the name in the header box and in the table, the card once.
    QCOMPARE(names, file == QStringLiteral("UFRtest.frf") ? 2 : 1);
}

void TestReportLayout::cardTemplateIsOnePage()
{
    Report report;
    QString error;
    QCOMPARE(report.loadFromFile(cv::test::ShippedTemplate(QStringLiteral("UFRpic.frf")), &error),
             Report::Load::Loaded);
    auto data = std::make_shared<cv::test::SampleData>(1000000, 41);
    const auto prepared = report.prepare(data);
    QCOMPARE(prepared->pageCount(), 1);
    const QStringList texts = cv::test::PageTexts(prepared->page(0));
    QVERIFY(texts.contains(QStringLiteral("市民42")));
    QVERIFY(texts.contains(QStringLiteral("北京市朝阳区某街42号")));
    QCOMPARE(data->fetched(), qint64(0));
}

void TestReportLayout::emptyReportHasNoPage()
{
    Report report;
    const auto prepared = report.prepare(std::make_shared<cv::test::SampleData>(50));
    QCOMPARE(prepared->pageCount(), 0);
    QVERIFY(prepared->page(0).items.empty());
}

void TestReportLayout::memoTextStaysData()
{
    // Filled text is shown as it is, brackets and all.
    const QString odd = QStringLiteral("[Name] [PAGE#] [[");
    QString error;
    Report named;
    QVERIFY(named.loadFromData(R"(<report version="1"><band kind="ReportTitle" height="10">
        <memo name="IssueAddr" x="0" y="0" width="50" height="10">[Name]</memo></band></report>)",
                               &error));
    QVERIFY(named.setMemoText(QStringLiteral("IssueAddr"), odd));
    QVERIFY(!named.setPicture(QStringLiteral("IssueAddr"), QImage(2, 2, QImage::Format_RGB32)));
    const auto prepared = named.prepare(std::make_shared<cv::test::SampleData>(3, 0));
    QCOMPARE(cv::test::PageTexts(prepared->page(0)), QStringList{odd});
}

QTEST_MAIN(TestReportLayout)
#include "tst_report_layout.moc"
