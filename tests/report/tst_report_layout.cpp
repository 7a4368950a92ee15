#include "ReportFixture.h"

#include "Clock.h"
#include "Report.h"

#include <QTest>

using namespace cv::report;

class TestReportLayout : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { cv::Clock::reset(); }
    void pageCountFollowsRowCount_data();
    void pageCountFollowsRowCount();
    void pageShowsItsRowsAndVariables();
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
    QTest::addColumn<qint64>("firstOnLast"); // first row (0-based) on the last page of rows
    QTest::addColumn<qint64>("countOnLast");
    QTest::addColumn<bool>("summaryAlone"); // the summary needed a page of its own

    QTest::newRow("no rows") << qint64(0) << 1 << qint64(0) << qint64(0) << false;
    QTest::newRow("one row") << qint64(1) << 1 << qint64(0) << qint64(1) << false;
    // 6 rows fill page 1: title 20 + header 10 + rows 60 = 90, no room for a 25 mm summary.
    QTest::newRow("first page full") << qint64(6) << 2 << qint64(0) << qint64(6) << true;
    QTest::newRow("one more") << qint64(7) << 2 << qint64(6) << qint64(1) << false;
    // Page 2: header 10 + 5 rows + summary 25 = 85 fits in 90; a sixth row does not leave room.
    QTest::newRow("summary just fits") << qint64(11) << 2 << qint64(6) << qint64(5) << false;
    QTest::newRow("summary pushed over") << qint64(12) << 3 << qint64(6) << qint64(6) << true;
    QTest::newRow("second page full") << qint64(14) << 3 << qint64(6) << qint64(8) << true;
    QTest::newRow("a thousand") << qint64(1000) << 1 + 125 << qint64(998) << qint64(2) << false;
    QTest::newRow("a million") << qint64(1000000) << 1 + 125000 << qint64(999998) << qint64(2) << false;
}

void TestReportLayout::pageCountFollowsRowCount()
{
    QFETCH(qint64, rows);
    QFETCH(int, pages);
    QFETCH(qint64, firstOnLast);
    QFETCH(qint64, countOnLast);
    QFETCH(bool, summaryAlone);

    Report report;
    QString error;
    QVERIFY2(report.loadFromData(kSmall, &error), qPrintable(error));
    auto data = std::make_shared<cv::test::SampleData>(rows);
    const auto prepared = report.prepare(data);
    QCOMPARE(prepared->pageCount(), pages);
    QCOMPARE(data->fetched(), qint64(0)); // preparing lays out no row

    const int lastRowsPage = summaryAlone ? pages - 2 : pages - 1;
    const PreparedReport::Rows last = prepared->rowsOnPage(lastRowsPage);
    QCOMPARE(last.first, firstOnLast);
    QCOMPARE(last.count, countOnLast);

    const QStringList texts = cv::test::PageTexts(prepared->page(lastRowsPage));
    for (qint64 i = firstOnLast; i < firstOnLast + countOnLast; ++i)
        QVERIFY2(texts.contains(QStringLiteral("%1:市民%1").arg(i + 1)), qPrintable(texts.join(u'|')));
    QCOMPARE(data->fetched(), countOnLast); // only that page's rows were read
    const QStringList lastTexts = cv::test::PageTexts(prepared->page(pages - 1));
    QVERIFY(lastTexts.contains(QStringLiteral("end")));
    QVERIFY(lastTexts.contains(QStringLiteral("head %1/%1").arg(pages)));
    if (summaryAlone)
        QCOMPARE(prepared->rowsOnPage(pages - 1).count, qint64(0));
    // Rows counted over all pages give the list.
    if (pages < 1000) {
        qint64 total = 0;
        for (int p = 0; p < pages; ++p)
            total += prepared->rowsOnPage(p).count;
        QCOMPARE(total, rows);
    }
}

void TestReportLayout::pageShowsItsRowsAndVariables()
{
    cv::Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    Report report;
    QString error;
    QVERIFY(report.loadFromData(kSmall, &error));
    const auto prepared = report.prepare(std::make_shared<cv::test::SampleData>(20, 7));
    QCOMPARE(prepared->pageCount(), 4); // 6 + 8 + 6 rows, then the summary alone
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
             (QStringList{QStringLiteral("head 4/4"), QStringLiteral("end"), QStringLiteral("foot")}));
    QVERIFY(prepared->page(4).items.empty());
    QVERIFY(prepared->page(-1).items.empty());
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
