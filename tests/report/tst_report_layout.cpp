/*
 * Checks how report templates become pages: where the rows and the summary fall, what text a page
 * shows and how large it is set. A test loads a template into a Report, hands prepare() a data
 * source, then asks the result for its page count, its row ranges and its laid-out pages, whose
 * texts are compared as lists of strings. Pagination is checked mainly on the small inline
 * template, whose sums can be done by hand, while shrinking and the card kinds use the shipped
 * template files. The clock is state shared between tests, so it is reset after each one.
 */
#include "ReportFixture.h"

#include "Clock.h"
#include "Report.h"

#include <QFontMetricsF>
#include <QImage>
#include <QTest>

using namespace cv::report;

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table that the
// slot of the same name reads with QFETCH. Column names and types must agree between the two, or
// the fetch fails at run time.
class TestReportLayout : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and every data row, also after a failed one, so
    // a clock fixed by one test cannot set the dates of the next.
    void cleanup() { cv::Clock::reset(); }
    void pageCountFollowsRowCount_data();
    void pageCountFollowsRowCount();
    void standardReportEndsWithRows_data();
    void standardReportEndsWithRows();
    void pageShowsItsRowsAndVariables();
    void longTextsShrinkToFit_data();
    void longTextsShrinkToFit();
    void cardTemplateIsOnePage();
    void cardFormatPerKind_data();
    void cardFormatPerKind();
    void standardReportShowsKinds();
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
    // The last page is described by its row range because that is where the summary's rule shows.
    // In each case firstOnLast + countOnLast equals rows.
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<int>("pages");
    QTest::addColumn<qint64>("firstOnLast"); // first row (0-based) on the last page, with the summary
    QTest::addColumn<qint64>("countOnLast");

    // An empty list still gives one page for the title, header and summary: 20 + 10 + 25 = 55 mm
    // of the 90 above the footer.
    QTest::newRow("no rows") << qint64(0) << 1 << qint64(0) << qint64(0);
    QTest::newRow("one row") << qint64(1) << 1 << qint64(0) << qint64(1);
    // 6 rows fill page 1: title 20 + header 10 + rows 60 = 90, no room for a 25 mm summary, which
    // takes the sixth row with it rather than stand under the header alone.
    QTest::newRow("first page full") << qint64(6) << 2 << qint64(5) << qint64(1);
    // Row 7 opens page 2 by itself and the summary fits below it (10 + 10 + 25 = 45), so no row
    // has to be moved.
    QTest::newRow("one more") << qint64(7) << 2 << qint64(6) << qint64(1);
    // Page 2: header 10 + 5 rows + summary 25 = 85 fits in 90; a sixth row does not leave room.
    QTest::newRow("summary just fits") << qint64(11) << 2 << qint64(6) << qint64(5);
    // Six rows on page 2 would need 10 + 60 + 25 = 95 mm of 90, so row 12 goes on to page 3 with
    // the summary and page 2 keeps five.
    QTest::newRow("summary pushed over") << qint64(12) << 3 << qint64(11) << qint64(1);
    // Eight rows fill page 2 to its footer (10 + 80 = 90), so the last of the 14 moves to page 3
    // with the summary.
    QTest::newRow("second page full") << qint64(14) << 3 << qint64(13) << qint64(1);
    // After the 6 rows of page 1, 994 are left: 124 pages of 8 and a last page with 2, which has
    // room for the summary (10 + 20 + 25 = 55).
    QTest::newRow("a thousand") << qint64(1000) << 1 + 125 << qint64(998) << qint64(2);
    // The 999994 rows after page 1 make 124999 full pages and 2 rows over. At this size it matters
    // that preparing reads no row.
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
    // The source counts the rows it hands out. The test keeps its own pointer so that it can still
    // ask for that count after prepare() has been given the data.
    auto data = std::make_shared<cv::test::SampleData>(rows);
    const auto prepared = report.prepare(data);
    QCOMPARE(prepared->pageCount(), pages);
    QCOMPARE(data->fetched(), qint64(0)); // preparing lays out no row

    // Asking for the range reads no row either: the fetched count checked further down covers just
    // the one page that is laid out.
    const PreparedReport::Rows last = prepared->rowsOnPage(pages - 1);
    QCOMPARE(last.first, firstOnLast);
    QCOMPARE(last.count, countOnLast);

    const QStringList texts = cv::test::PageTexts(prepared->page(pages - 1));
    // Both %1 take the same number, so row index 5 is looked for as "6:市民6". [LINE#] counts from 1
    // over the whole list, not from the top of each page.
    for (qint64 i = firstOnLast; i < firstOnLast + countOnLast; ++i)
        QVERIFY2(texts.contains(QStringLiteral("%1:市民%1").arg(i + 1)), qPrintable(texts.join(u'|')));
    QCOMPARE(data->fetched(), countOnLast); // only that page's rows were read
    QVERIFY(texts.contains(QStringLiteral("end")));
    // The total is already right here although no other page has been laid out, so it cannot
    // depend on laying out the pages in turn.
    QVERIFY(texts.contains(QStringLiteral("head %1/%1").arg(pages)));
    // Rows counted over all pages give the list, in order, and no page goes without a row.
    if (pages < 1000) {
        // The walk over all pages is left out for the million rows, where it would take 125001
        // steps. The thousand rows have 126 pages and are walked.
        qint64 next = 0;
        for (int p = 0; p < pages; ++p) {
            const PreparedReport::Rows onPage = prepared->rowsOnPage(p);
            QCOMPARE(onPage.first, next);
            // The rule holds for lists with rows; an empty list has its one page with a count of
            // 0.
            if (rows > 0)
                QVERIFY2(onPage.count > 0, qPrintable(QStringLiteral("page %1 holds no row").arg(p + 1)));
            next += onPage.count;
        }
        // Each page was seen to start where the one before it ended, so reaching rows here shows
        // that no row is skipped, repeated or lost at the end.
        QCOMPARE(next, rows);
    }
}

void TestReportLayout::standardReportEndsWithRows_data()
{
    // In both cases the rows end at the footer and leave no room for the summary, so one more page
    // is needed: 12 rows take two pages, and 12 + 19 = 31 take three.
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
    // Taking a row over to the summary's page must not leave the page before it without rows.
    QVERIFY(prepared->rowsOnPage(pages - 2).count > 0);
}

void TestReportLayout::pageShowsItsRowsAndVariables()
{
    // [DATE] prints the day of this clock, so it is fixed before the page is laid out. Otherwise
    // the expected title would change from day to day.
    cv::Clock::setFixed(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    Report report;
    QString error;
    QVERIFY(report.loadFromData(kSmall, &error));
    // The second argument is the index of the selected citizen, counted from 0: with 7, [Name] in
    // the title reads 市民8, while the same field in the row band takes the row being printed.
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
    // The page is 120 mm high with a 10 mm margin, so the footer band ends at 110. A text stands
    // 0.2 mm inside its memo at the top and bottom.
    QCOMPARE(footer.rect.bottom(), 110.0 - 0.2);
    const auto& row2 = std::get<TextItem>(first.items[3]);
    // Item 3 is the second row, after the title, the header and the first row. Its top is margin
    // 10 + title 20 + header 10 + row 10 + inset 0.2 = 50.2. Another memo in an earlier band would
    // shift the index.
    QCOMPARE(row2.rect.top(), 10 + 20 + 10 + 10 + 0.2);
    // Page 2 starts with its header, so mid(1, 2) takes its first two rows, numbered on from the
    // six of page 1.
    QCOMPARE(cv::test::PageTexts(prepared->page(1)).mid(1, 2),
             (QStringList{QStringLiteral("7:市民7"), QStringLiteral("8:市民8")}));
    QCOMPARE(cv::test::PageTexts(prepared->page(3)),
             (QStringList{QStringLiteral("head 4/4"), QStringLiteral("20:市民20"), QStringLiteral("end"),
                          QStringLiteral("foot")}));
    // Valid page numbers are 0 to 3 here. One outside that range, on either side, gives an empty
    // page and not an error.
    QVERIFY(prepared->page(4).items.empty());
    QVERIFY(prepared->page(-1).items.empty());
}

// Whether text at its laid-out size fits its box whole, measured finer than any device draws.
static bool TextFitsBox(const TextItem& item)
{
    // The one-pixel image is there to carry a resolution: 1200 dots per inch is 1200 / 0.0254,
    // rounded to 47244 dots per metre. Font metrics made for it come out in those dots, fine
    // enough that rounding to whole dots hardly matters.
    QImage device(1, 1, QImage::Format_Mono);
    device.setDotsPerMeterX(qRound(1200 / 0.0254));
    device.setDotsPerMeterY(qRound(1200 / 0.0254));
    QFont font(item.fontFamily);
    font.setPointSizeF(item.fontSize);
    font.setBold(item.bold);
    const QFontMetricsF metrics(font, &device);
    // The box must be in the same unit as the metrics. At about 47.24 dots per mm, a box 10 mm
    // wide is some 472 dots.
    const double pxPerMm = 1200 / 25.4;
    const QRectF box(0, 0, item.rect.width() * pxPerMm, item.rect.height() * pxPerMm);
    // boundingRect() can return more than the box it is given, and that is how an overflow is
    // seen. On a single line too much text shows in the width; with word wrap it is broken at the
    // box's width and shows in the height.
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
    // Both shipped templates get the long texts. The short row guards the other side: a name with
    // room enough must keep the template's size.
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
    // Columns 5 and 6 both get the address, so a box filled from either column is tried with the
    // same long text.
    row[0] = name;
    row[5] = address;
    row[6] = address;
    row[7] = authority;
    Report report;
    QString error;
    QCOMPARE(report.loadFromFile(cv::test::ShippedTemplate(file), &error), Report::Load::Loaded);
    const auto prepared = report.prepare(std::make_shared<RowListData>(std::vector<ReportRow>{row}, 0));
    const Page page = prepared->page(0);

    // Texts are picked by their content, so a page without any of them would pass through the loop
    // unchecked. The count of names at the end rules that out.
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
        // Without a lower bound, shrinking a text to almost nothing would satisfy the fit check.
        QVERIFY(text->fontSize >= 5);
        if (text->text == name) {
            ++names;
            // A page item does not tell which memo it came from, so the memo is found again by its
            // [Name] text and its width. A laid-out text is 1.6 mm narrower than its memo, and the
            // width tells the two name boxes of the standard report apart.
            const ReportObject* memo = nullptr;
            for (const Band& band : report.content().bands)
                for (const ReportObject& o : band.objects)
                    if (o.sourceText == QStringLiteral("[Name]") &&
                        qFuzzyCompare(o.rect.width() - 1.6, text->rect.width()))
                        memo = &o;
            QVERIFY(memo);
            // This works both ways: with shrunk false, a laid-out size below the template's is a
            // failure.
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
    // Index 41 selects the 42nd citizen. The card shows that one alone, so a million rows still
    // make one page, and reading the selected citizen does not count as fetching a row.
    auto data = std::make_shared<cv::test::SampleData>(1000000, 41);
    const auto prepared = report.prepare(data);
    QCOMPARE(prepared->pageCount(), 1);
    const QStringList texts = cv::test::PageTexts(prepared->page(0));
    QVERIFY(texts.contains(QStringLiteral("市民42")));
    QVERIFY(texts.contains(QStringLiteral("北京市朝阳区某街42号")));
    QCOMPARE(data->fetched(), qint64(0));
}

namespace {

// A citizen of each kind. Each row also holds a marked value in the columns its kind lacks, which
// the kind's layout must leave out.
ReportRow kindRow(const QString& kind)
{
    ReportRow row = cv::test::SampleRow(0);
    // A resident card is stored as an empty kind; "R" is the name these tests use for it.
    row[kCardKindColumn] = kind == u"R" ? QString() : kind;
    // The resident row keeps the sample's values and gets marks in three columns that the resident
    // layout must not print.
    if (kind == u"R") {
        row[11] = QStringLiteral("ENGLISHX"); // EnglishName
        row[13] = QStringLiteral("PASSX");    // PassNum
        row[15] = QStringLiteral("RENEWX");   // RenewTimes
    } else if (kind == u"J") {
        // The address and the authority stay as the sample has them, since this kind shows both
        // captions.
        row[0] = QStringLiteral("陈大文");
        row[2] = QStringLiteral("810000197810272327");
        row[3] = QStringLiteral("FOLKX");
        row[12] = QStringLiteral("NATIONX");
        row[13] = QStringLiteral("H60012345");
        row[14] = QStringLiteral("03");
    } else {
        // The two remaining kinds share the name and nationality columns and the marks in 3, 5, 7
        // and 13. They differ in the form of the number and in columns 15 to 18.
        row[0] = QStringLiteral("史密斯");
        row[2] = kind == u"I" ? QStringLiteral("CAN310080010117") : QStringLiteral("931586198001010028");
        row[3] = QStringLiteral("FOLKX");
        row[5] = QStringLiteral("ADDRX");
        row[7] = QStringLiteral("ORGANX");
        row[11] = QStringLiteral("JOHN WILLIAM SMITH");
        row[12] = kind == u"I" ? QStringLiteral("CAN") : QStringLiteral("PAK");
        row[13] = QStringLiteral("PASSX");
        if (kind == u"I") {
            row[16] = QStringLiteral("21");   // CardVersion
            row[17] = QStringLiteral("3101"); // AcceptOrganCode
            row[15] = QStringLiteral("RENEWX");
        } else {
            row[15] = QStringLiteral("02");  // RenewTimes
            row[18] = QStringLiteral("A7C"); // EarlierNumLink
            row[16] = QStringLiteral("VERSIONX");
        }
    }
    return row;
}

// Lays out the first page of a shipped template, with current as the index of the selected row. A
// failed load ends the program through qFatal(), because QVERIFY2 returns without a value and so
// cannot stand in a function that returns a Page.
Page preparedPage(const QString& file, const std::vector<ReportRow>& rows, qint64 current)
{
    Report report;
    QString error;
    if (report.loadFromFile(cv::test::ShippedTemplate(file), &error) != Report::Load::Loaded)
        qFatal("%s", qPrintable(error));
    // The page is returned by value, so the caller has its own after the report and the prepared
    // result are gone.
    return report.prepare(std::make_shared<RowListData>(rows, current))->page(0);
}

} // namespace

void TestReportLayout::cardFormatPerKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("left");

    // The whole list is checked for each kind, also the marks its row does not hold, so that one
    // list serves all four.
    const QStringList marks = {"ENGLISHX", "PASSX", "RENEWX", "FOLKX",
                               "NATIONX",  "ADDRX", "ORGANX", "VERSIONX"};
    QTest::newRow("resident card")
        << "R" << QStringList{"居民身份证信息", "居民身份证",          "民族",     "汉",
                              "住址",           "北京市朝阳区某街1号", "签发机关", "北京市公安局朝阳分局",
                              "公民身份号码",   "户口所在地",          "新住址"}
        << marks + QStringList{"英文姓名", "国籍",     "通行证号码",      "签发次数",
                               "换证次数", "证件号码", "港澳台居民居住证"};
    // The resident card's name 居民身份证 can stand among the absent texts because it is not part of
    // 港澳台居民居住证, which is shown.
    QTest::newRow("J") << "J"
                       << QStringList{"港澳台居民居住证信息",
                                      "港澳台居民居住证",
                                      "陈大文",
                                      "住址",
                                      "北京市朝阳区某街1号",
                                      "公民身份号码",
                                      "810000197810272327",
                                      "签发机关",
                                      "通行证号码",
                                      "H60012345",
                                      "签发次数",
                                      "03",
                                      "所属地区"}
                       << marks + QStringList{"民族",           "国籍",       "英文姓名", "居民身份证",
                                              "居民身份证信息", "户口所在地", "换证次数"};
    // The nationality column holds a bare code, and the page puts the country's name before it:
    // CAN is shown as 加拿大/CAN.
    QTest::newRow("I") << "I"
                       << QStringList{"外国人永久居留身份证信息",
                                      "外国人永久居留身份证",
                                      "史密斯",
                                      "英文姓名",
                                      "JOHN WILLIAM SMITH",
                                      "国籍",
                                      "加拿大/CAN",
                                      "证件号码",
                                      "CAN310080010117",
                                      "受理机关代码",
                                      "3101",
                                      "证件版本",
                                      "21",
                                      "受理省份及国籍"}
                       << marks + QStringList{"民族",       "住址",      "签发机关", "公民身份号码",
                                              "通行证号码", "签发次数",  "换证次数", "旧证号码关联",
                                              "新住址",     "户口所在地"};
    QTest::newRow("Y") << "Y"
                       << QStringList{"外国人永久居留身份证信息",
                                      "英文姓名",
                                      "JOHN WILLIAM SMITH",
                                      "国籍",
                                      "巴基斯坦/PAK",
                                      "证件号码",
                                      "931586198001010028",
                                      "换证次数",
                                      "02",
                                      "旧证号码关联",
                                      "A7C"}
                       << marks + QStringList{"民族",         "住址",         "签发机关",
                                              "公民身份号码", "受理机关代码", "证件版本",
                                              "通行证号码",   "签发次数",     "新住址"};
}

void TestReportLayout::cardFormatPerKind()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, left);
    const QStringList texts =
        cv::test::PageTexts(preparedPage(QStringLiteral("UFRpic.frf"), {kindRow(kind)}, 0));
    // A wanted text must be a whole item of the page; finding it inside a longer text is not
    // enough.
    for (const QString& text : shown)
        QVERIFY2(texts.contains(text), qPrintable(text));
    // An unwanted text is looked for inside every item, so a mark joined to other text is found as
    // well. An entry of this list must therefore not be part of any text the card rightly shows.
    for (const QString& text : left)
        for (const QString& onPage : texts)
            QVERIFY2(!onPage.contains(text), qPrintable(text + QStringLiteral(" in ") + onPage));
}

void TestReportLayout::standardReportShowsKinds()
{
    // Both pages below are made from these three rows and so have the same table. They differ in
    // the selected citizen, row 0 and then row 2, whose details stand apart from it.
    const std::vector<ReportRow> rows = {kindRow(QStringLiteral("R")), kindRow(QStringLiteral("J")),
                                         kindRow(QStringLiteral("I"))};
    // The table: each row of another kind with its kind, a foreigner's with the nationality too.
    const QStringList resident = cv::test::PageTexts(preparedPage(QStringLiteral("UFRtest.frf"), rows, 0));
    // contains() on a string list compares whole items. The table heading 证件类型/国籍 therefore does
    // not count as 证件类型, which must be absent when a resident is selected.
    QVERIFY(resident.contains(QStringLiteral("证件类型/国籍")));
    QVERIFY(resident.contains(QStringLiteral("港澳台居民居住证")));
    QVERIFY(resident.contains(QStringLiteral("外国人永久居留身份证（2017版）\n加拿大")));
    QVERIFY(!resident.contains(QStringLiteral("居民身份证")));
    // The details of the selected citizen: the resident card's as ever, a foreigner's by its own.
    QVERIFY(resident.contains(QStringLiteral("民族")));
    QVERIFY(!resident.contains(QStringLiteral("证件类型")));
    const QStringList foreigner = cv::test::PageTexts(preparedPage(QStringLiteral("UFRtest.frf"), rows, 2));
    // In the details the kind and the nationality are separate texts and the nationality carries
    // its code. In the table they are one item of two lines, with the country's name alone.
    for (const char* text : {"证件类型", "外国人永久居留身份证（2017版）", "国籍", "加拿大/CAN", "英文姓名",
                             "JOHN WILLIAM SMITH", "证件号码"})
        QVERIFY2(foreigner.contains(QString::fromUtf8(text)), text);
    // The captions of what the card lacks stay only in the table's header.
    for (const char* text : {"民族", "公民身份号码", "签发机关", "户口所在地"})
        QVERIFY2(foreigner.count(QString::fromUtf8(text)) == resident.count(QString::fromUtf8(text)) - 1,
                 text);
}

void TestReportLayout::emptyReportHasNoPage()
{
    Report report;
    // No template is loaded, so there is no band to fill and even fifty rows give no page. An
    // empty list in a loaded template is another case: that gives one page.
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
    // The memo is found by its name attribute and gets its text after loading and before
    // prepare(). That text is not searched for fields, so [Name] is not replaced by a citizen and
    // the unclosed brackets do no harm.
    QVERIFY(named.setMemoText(QStringLiteral("IssueAddr"), odd));
    // The name exists but belongs to a memo, so the picture is refused and the text set before it
    // stays.
    QVERIFY(!named.setPicture(QStringLiteral("IssueAddr"), QImage(2, 2, QImage::Format_RGB32)));
    const auto prepared = named.prepare(std::make_shared<cv::test::SampleData>(3, 0));
    QCOMPARE(cv::test::PageTexts(prepared->page(0)), QStringList{odd});
}

// Measuring fonts needs the GUI application object that QTEST_MAIN creates. The .moc file is
// included because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestReportLayout)
#include "tst_report_layout.moc"
