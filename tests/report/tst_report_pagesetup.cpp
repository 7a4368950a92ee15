// Page setup held per template file across rebuilds, refused when the bands do not fit; and the
// pages a print job paints for a range, copies and collation.
#include "ReportFixture.h"

#include "PrintJob.h"
#include "Rebuild.h"

#include <QTemporaryDir>
#include <QTest>

using namespace cv::report;

using Ranges = QList<std::pair<int, int>>;

namespace {

// Millimetres are fixed here so that the margins below can be subtracted straight from the sheet
// size: A4 landscape with 65 mm at top and bottom leaves 210 - 130 = 80 mm of height.
QPageLayout Layout(QPageSize::PageSizeId size, QPageLayout::Orientation orientation, QMarginsF margins)
{
    return QPageLayout(QPageSize(size), orientation, margins, QPageLayout::Millimeter);
}

// A template of one 20 mm band holding an object `width` mm wide.
QByteArray NarrowTemplate(int width)
{
    // The page is A4 with 10 mm margins, so its bands are 190 mm wide. A width up to 190 therefore
    // fits the template's own page, whatever a setup on smaller paper leaves.
    return QByteArrayLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report version=\"1\" title=\"n\">\n"
               "<page size=\"A4\" margins=\"10 10 10 10\"/>\n<band kind=\"ReportTitle\" height=\"20\">"
               "<memo x=\"0\" y=\"0\" width=\"") +
           QByteArray::number(width) + QByteArrayLiteral("\" height=\"10\">x</memo></band>\n</report>\n");
}

} // namespace

class TestReportPageSetup : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void setupHoldsForItsTemplate();
    void refusedSetupKeepsTheOne_data();
    void refusedSetupKeepsTheOne();
    void setupDroppedWhenTheFileNoLongerFits();
    void printSequence_data();
    void printSequence();

private:
    // Replaced before each test, which deletes the previous folder along with the templates a test
    // has written into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<cv::test::SampleData> m_data;
};

// Qt Test calls this before each test function and again before each data row, so no row sees
// files or setups from another. The fresh folder also matters to QFile::copy, which fails when the
// target already exists.
void TestReportPageSetup::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    for (const QString& name : {kStandardTemplate, kCardTemplate})
        QVERIFY(QFile::copy(cv::test::ShippedTemplate(name), m_dir->filePath(name)));
    m_data = std::make_shared<cv::test::SampleData>(40);
}

void TestReportPageSetup::setupHoldsForItsTemplate()
{
    ReportBuilder builder({m_dir->path()});
    // The first page takes 12 rows and later ones 19, so 40 rows fill 12 + 19 + 9, three pages.
    QCOMPARE(builder.rebuild(kStandardTemplate, m_data)->pageCount(), 3); // A4 landscape
    QString why;
    const QPageLayout a3 = Layout(QPageSize::A3, QPageLayout::Portrait, QMarginsF(10, 10, 10, 10));
    QVERIFY2(builder.setPageLayout(kStandardTemplate, a3, &why), qPrintable(why));
    // Built twice, because a setup applied only to the first build after setPageLayout would pass
    // a single round. A3 portrait holds 35 of the 40 rows on the first page, and the remaining 5
    // make the second.
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        const auto prepared = builder.rebuild(kStandardTemplate, m_data);
        QVERIFY(prepared->pageLayout().isEquivalentTo(a3));
        // The size is that of the whole sheet with the orientation applied, margins included.
        // toSize() rounds away fractions left by unit conversion.
        QCOMPARE(prepared->pageSizeMm().toSize(), QSize(297, 420));
        QCOMPARE(prepared->rowsOnPage(0).count, qint64(35));
        QCOMPARE(prepared->pageCount(), 2);
    }
    QVERIFY(builder.pageLayout(kStandardTemplate, &why)->isEquivalentTo(a3));
    // The other template keeps its own page, before and after the one set up is built again.
    QCOMPARE(builder.rebuild(kCardTemplate, m_data)->pageSizeMm().toSize(), QSize(210, 297));
    QVERIFY(builder.rebuild(kStandardTemplate, m_data)->pageLayout().isEquivalentTo(a3));
}

// Each row gives a layout that must be refused and a fragment of the message expected. The
// fragments carry the computed sizes, so a refusal for the wrong reason fails as well.
void TestReportPageSetup::refusedSetupKeepsTheOne_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QPageLayout>("layout");
    QTest::addColumn<QString>("why");
    // The standard report is 277 mm wide and needs 86 mm of height.
    QTest::newRow("narrower than the bands")
        << kStandardTemplate << Layout(QPageSize::A4, QPageLayout::Portrait, QMarginsF(10, 10, 10, 10))
        << QStringLiteral("宽 277 毫米、高 86 毫米");
    // The width is exactly enough, 297 - 20 = 277 mm, so only the height is at fault: 210 - 130 =
    // 80 mm against the 86 needed.
    QTest::newRow("lower than the bands")
        << kStandardTemplate << Layout(QPageSize::A4, QPageLayout::Landscape, QMarginsF(10, 65, 10, 65))
        << QStringLiteral("只有宽 277 毫米、高 80 毫米");
    // 297 - 140 - 150 leaves 7 mm, still a positive height, so the message can name it.
    QTest::newRow("margins leave nothing")
        << kStandardTemplate << Layout(QPageSize::A3, QPageLayout::Landscape, QMarginsF(10, 140, 10, 150))
        << QStringLiteral("高 7 毫米");
    // A5 less 15 mm on each side leaves 118 by 180 mm.
    QTest::newRow("card format on A5")
        << kCardTemplate << Layout(QPageSize::A5, QPageLayout::Portrait, QMarginsF(15, 15, 15, 15))
        << QStringLiteral("放不下");
    // The sheet is large and has no margins, so the refusal can only come from the absent file.
    QTest::newRow("missing file") << QStringLiteral("none.frf")
                                  << Layout(QPageSize::A3, QPageLayout::Portrait, QMarginsF())
                                  << QStringLiteral("不存在");
}

// A valid setup is made first, then the refused one is tried on the same builder. Both the stored
// layout and the next rebuilt report must still show the first.
void TestReportPageSetup::refusedSetupKeepsTheOne()
{
    QFETCH(QString, file);
    QFETCH(QPageLayout, layout);
    QFETCH(QString, why);
    ReportBuilder builder({m_dir->path()});
    QString error;
    // The setup made before stays, and so does its layout at the next rebuild.
    const QPageLayout before = Layout(QPageSize::A3, QPageLayout::Landscape, QMarginsF(12, 12, 12, 12));
    // A file that does not exist cannot be given the earlier setup either, so for that row the
    // check is that no layout is reported at all.
    const bool known = file != u"none.frf";
    if (known)
        QVERIFY2(builder.setPageLayout(file, before, &error), qPrintable(error));
    QVERIFY(!builder.setPageLayout(file, layout, &error));
    QVERIFY2(error.contains(why), qPrintable(error));
    if (known) {
        QVERIFY(builder.pageLayout(file, &error)->isEquivalentTo(before));
        QVERIFY(builder.rebuild(file, m_data)->pageLayout().isEquivalentTo(before));
    } else {
        QVERIFY(!builder.pageLayout(file, &error));
    }
}

// A5 with 10 mm margins leaves 148 - 20 = 128 mm. The object of 100 mm fits it, while the one of
// 150 mm does not but still fits the template's own 190 mm.
void TestReportPageSetup::setupDroppedWhenTheFileNoLongerFits()
{
    const QString name = QStringLiteral("narrow.frf");
    // Truncating replaces the whole file, and the QFile going out of scope flushes and closes it
    // before the builder reads it. A QVERIFY that fails in here leaves only the lambda, not the
    // test.
    auto write = [&](int width) {
        QFile file(m_dir->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(NarrowTemplate(width));
    };
    write(100);
    ReportBuilder builder({m_dir->path()});
    QString why;
    const QPageLayout a5 = Layout(QPageSize::A5, QPageLayout::Portrait, QMarginsF(10, 10, 10, 10));
    QVERIFY2(builder.setPageLayout(name, a5, &why), qPrintable(why));
    QVERIFY(builder.rebuild(name, m_data)->pageLayout().isEquivalentTo(a5));
    // The file now holds an object wider than A5 inside its margins: its own A4 page, not the setup.
    write(150);
    const auto prepared = builder.rebuild(name, m_data);
    QCOMPARE(prepared->pageSizeMm().toSize(), QSize(210, 297));
    QCOMPARE(builder.pageLayout(name, &why)->pageSize().id(), QPageSize::A4);
}

void TestReportPageSetup::printSequence_data()
{
    // Ranges count pages from 1 and include both ends, while the expected pages are indexes from
    // 0: {2, 3} gives 1 and 2. An empty list of ranges means the whole report.
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("collate");
    QTest::addColumn<bool>("printerCopies");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<qint64>("printed");
    // A report of 4 pages.
    QTest::newRow("all") << Ranges{} << 1 << true << false << QList<int>{0, 1, 2, 3} << qint64(4);
    QTest::newRow("range") << Ranges{{2, 3}} << 1 << true << false << QList<int>{1, 2} << qint64(2);
    QTest::newRow("ranges 1,3-4") << Ranges{{1, 1}, {3, 4}} << 1 << true << false << QList<int>{0, 2, 3}
                                  << qint64(3);
    // The end is cut back to the last page, so 3-9 of 4 pages prints pages 3 and 4.
    QTest::newRow("range past the end")
        << Ranges{{3, 9}} << 1 << true << false << QList<int>{2, 3} << qint64(2);
    // A range that misses the report prints nothing; it must not fall back to the whole report as
    // an empty list does.
    QTest::newRow("range outside") << Ranges{{7, 9}} << 1 << true << false << QList<int>{} << qint64(0);
    // Collated copies repeat the whole run, 0 1 0 1; uncollated ones repeat each page in place, 0
    // 0 1 1.
    QTest::newRow("collated copies") << Ranges{{1, 2}} << 2 << true << false << QList<int>{0, 1, 0, 1}
                                     << qint64(4);
    QTest::newRow("uncollated copies")
        << Ranges{{1, 2}} << 2 << false << false << QList<int>{0, 0, 1, 1} << qint64(4);
    // The pages are painted once and the printer multiplies them, yet the count covers the paper
    // output: 4 pages times 3 copies is 12.
    QTest::newRow("printer makes the copies")
        << Ranges{} << 3 << true << true << QList<int>{0, 1, 2, 3} << qint64(12);
}

void TestReportPageSetup::printSequence()
{
    QFETCH(Ranges, ranges);
    QFETCH(int, copies);
    QFETCH(bool, collate);
    QFETCH(bool, printerCopies);
    QFETCH(QList<int>, pages);
    QFETCH(qint64, printed);
    // Filled by position. The two flags stand side by side, so swapping them would still compile.
    const PrintRequest request{ranges, copies, collate, printerCopies};
    QCOMPARE(PrintSequence(4, request), pages);
    QCOMPARE(PrintedPageCount(4, request), printed);
}

QTEST_MAIN(TestReportPageSetup)
#include "tst_report_pagesetup.moc"
