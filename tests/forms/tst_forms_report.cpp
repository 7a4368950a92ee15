// The report half of the records browser: rebuilds, the template choice, the zoom menu, filling
// with the selected citizen, clearing, on a real database file and the shipped templates.
#include "BrowserFixture.h"

#include "BrowserReport.h"
#include "Clock.h"
#include "Database.h"
#include "ProgramDirectory.h"
#include "Ureport.h"
#include "Usee.h"

#include <QApplication>
#include <QBuffer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace cv;

namespace {

// Encodes a plain 102 by 126 picture to JPEG in memory. The bytes must really decode: the tests
// count picture items on a page, and a photo that cannot be read yields none.
QByteArray jpegPhoto()
{
    QImage image(102, 126, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

// The template database is built once for the whole run. Each test then gets its own program
// folder, database and browser from init(), so a test may delete a template or add rows without
// touching the next one.
class TestFormsReport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void reportButtonRebuildsWithSelectedCitizen();
    void templateChoiceTakesEffectAtNextRebuild();
    void timedRebuildFollowsMoves();
    void timedRebuildWaitsForTheWholeList();
    void zoomMenu();
    void notActiveShowsTemplateContents();
    void missingTemplateGivesEmptyPreview();
    void closingClearsAndEmptyingHides();

private:
    // Null while the preview is empty. The pointer does not own the report, so fetch it again
    // after a rebuild or a clear instead of keeping it.
    const report::PreparedReport* shown() const { return m_browser->report().frPreview1->report().get(); }
    // Reads the first page only, so it needs a report that is not null and has at least one page.
    QStringList shownTexts() const { return cv::test::PageTexts(shown()->page(0)); }

    QTemporaryDir m_templateDb;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Database> m_database;
    std::unique_ptr<TFreport> m_browser;
    std::unique_ptr<TFDlgSee> m_search;
};

void TestFormsReport::initTestCase()
{
    QString error;
    QVERIFY2(cv::test::MakeTemplateDatabase(m_templateDb, &error), qPrintable(error));
}

void TestFormsReport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(cv::test::MakeReportProgramFolder(m_templateDb, m_dir->path()));
    const QByteArray photo = jpegPhoto();
    // Row 0 alone gets a real photo; the others get bytes that are no image. The day is 10 + i %
    // 10, so row 0 has 2026-12-10, row 5 has 2026-12-15 and row 39 has 2026-12-19.
    QVERIFY(cv::test::AddSampleCitizens(
        m_dir->path(), 0, 40,
        [&photo](int i) { return i == 0 ? QVariant(photo) : QVariant(QByteArray("not a picture")); },
        [](int i) { return QStringLiteral("2026-12-%1 08:00:00").arg(10 + i % 10); }));
    m_database = std::make_unique<Database>();
    QString error;
    QVERIFY2(m_database->open(m_dir->path(), &error), qPrintable(error));
    m_browser = std::make_unique<TFreport>(*m_database, m_dir->path());
    m_search = std::make_unique<TFDlgSee>();
    // The browser gets a plain pointer; m_search keeps ownership and has to outlive its use there.
    m_browser->setSearchDialog(m_search.get());
    QVERIFY(cv::test::ShowActiveBrowser(*m_browser, 40));
}

void TestFormsReport::cleanup()
{
    // The browser goes first because it was given the database and the search dialog; the folder
    // goes last, once the database in it is closed.
    m_browser.reset();
    m_search.reset();
    m_database.reset();
    m_dir.reset();
    // Undoes a fixed clock even when the test that set it failed halfway; otherwise later tests
    // would run with time standing still.
    Clock::reset();
}

void TestFormsReport::reportButtonRebuildsWithSelectedCitizen()
{
    QVERIFY(m_browser->widgets().ToolButton9->isEnabled());
    m_browser->widgets().ToolButton9->click();
    QVERIFY(shown());
    QCOMPARE(shown()->title(), QStringLiteral("标准报表"));
    QCOMPARE(shown()->rowCount(), qint64(40));
    QCOMPARE(shown()->pageCount(), 3); // 12 + 19 + 9 rows
    const QStringList texts = shownTexts();
    const report::ReportRow first = cv::test::SampleRow(0);
    QVERIFY(texts.contains(first[0])); // the selected citizen in the details
    // Guards the next check: an empty region could match any empty text on the page and prove
    // nothing.
    QVERIFY(!m_browser->RegionText.isEmpty());
    QVERIFY(texts.contains(m_browser->RegionText));                 // IssueAddr
    QVERIFY(texts.contains(QStringLiteral("2026-12-10 08:00:00"))); // CardTime
    int images = 0;
    for (const report::PageItem& item : shown()->page(0).items)
        images += std::holds_alternative<report::ImageItem>(item);
    QCOMPARE(images, 1); // Picture1 holds the photo
    // The last page holds the list's last rows.
    QVERIFY(cv::test::PageTexts(shown()->page(2)).contains(cv::test::SampleRow(39)[0]));
}

void TestFormsReport::templateChoiceTakesEffectAtNextRebuild()
{
    BrowserReport& report = m_browser->report();
    QVERIFY(report.N5->isChecked() && !report.N11->isChecked());
    m_browser->widgets().ToolButton9->click();
    // Triggering the action takes the same path as picking it in the menu.
    report.N11->trigger();
    QVERIFY(report.N11->isChecked() && !report.N5->isChecked());
    QCOMPARE(m_browser->TemplateFile, report::kCardTemplate);
    QCOMPARE(shown()->title(), QStringLiteral("标准报表")); // not rebuilt by the choice
    m_browser->widgets().ToolButton9->click();
    QCOMPARE(shown()->title(), QStringLiteral("证件格式"));
    // The same 40 citizens took three pages with the standard template; this one stays at a single
    // page.
    QCOMPARE(shown()->pageCount(), 1);
    // Picture1 and Picture4 both hold the photo.
    int images = 0;
    for (const report::PageItem& item : shown()->page(0).items)
        images += std::holds_alternative<report::ImageItem>(item);
    QCOMPARE(images, 2);
    report.N5->trigger();
    QCOMPARE(m_browser->TemplateFile, report::kStandardTemplate);
}

void TestFormsReport::timedRebuildFollowsMoves()
{
    // Starts from no report, so one that appears later can only come from the timer.
    m_browser->report().emptyPreview();
    QVERIFY(!shown());
    m_browser->IDSet().setCurrentRow(5);
    QVERIFY(m_browser->Timer1->isActive());
    // Half of the 300 ms delay: long enough for a rebuild made at once to show, short enough that
    // the timed one is not yet due.
    QTest::qWait(150);
    QVERIFY(!shown()); // not before 300 ms
    QTRY_VERIFY_WITH_TIMEOUT(shown() != nullptr, 2000);
    QVERIFY(!m_browser->Timer1->isActive());
    QVERIFY(shownTexts().contains(cv::test::SampleRow(5)[0]));
    // A photo that is neither JPEG nor bitmap: the picture keeps the template's (empty) content.
    for (const report::PageItem& item : shown()->page(0).items)
        QVERIFY(!std::holds_alternative<report::ImageItem>(item));
}

// The report lists the whole list: while the rest of a long list is on its way from the worker, the
// timed rebuild waits for it instead of reading it all on the window's thread.
void TestFormsReport::timedRebuildWaitsForTheWholeList()
{
    // Adds 600 citizens numbered from 40 on, which makes 640 with those from init().
    QVERIFY(cv::test::AddSampleCitizens(m_dir->path(), 40, 600));
    CitizenListModel& list = m_browser->IDSet();
    // Reopening picks up the new rows. The list must still be incomplete afterwards, or the test
    // would not reach the waiting case at all.
    QVERIFY(list.open());
    QVERIFY(!list.isComplete());
    m_browser->report().emptyPreview();
    list.setCurrentRow(3);
    QVERIFY(m_browser->Timer1->isActive());
    Clock::setFixed(Clock::now().addSecs(1)); // the rebuild is due
    // Called directly, without returning to the event loop, so the outcome does not depend on when
    // the timer fires.
    m_browser->report().Timer1Timer();
    // Still incomplete: the handler did not fetch the remaining rows itself. The timer must also
    // stay active, since its later ticks make the postponed rebuild.
    QVERIFY(!list.isComplete());
    QVERIFY(!shown());
    QVERIFY(m_browser->Timer1->isActive());
    // Waiting here runs the event loop, which lets the remaining rows arrive and the timer tick
    // again.
    QTRY_VERIFY_WITH_TIMEOUT(shown() != nullptr, 5000);
    QVERIFY(list.isComplete());
    QCOMPARE(shown()->rowCount(), qint64(640));
    QVERIFY(!m_browser->Timer1->isActive());
}

void TestFormsReport::zoomMenu()
{
    BrowserReport& report = m_browser->report();
    QStringList captions;
    for (QAction* item : report.DropZMenu->actions())
        captions << (item->isSeparator() ? QStringLiteral("-") : item->text());
    // Checks order as well as wording: seven percentages, three page fits, a separator, then the
    // two templates.
    QCOMPARE(captions, (QStringList{"10%", "25%", "50%", "75%", "100%", "150%", "200%", "整页", "页宽",
                                    "双页", "-", "标准报表", "证件格式"}));
    report::PageView* view = report.frPreview1->view();
    QCOMPARE(view->zoom(), report::PageView::Zoom::PageWidth); // opens at page width
    m_browser->widgets().ToolButton9->click();
    report.DropZMenu->findChild<QAction*>(QStringLiteral("N1"));
    for (QAction* item : report.DropZMenu->actions()) {
        if (item->objectName() == u"N751")
            item->trigger();
    }
    QCOMPARE(report.ToolButton1->text(), QStringLiteral("75%"));
    QCOMPARE(view->zoom(), report::PageView::Zoom::Percent);
    QCOMPARE(view->scale(), 0.75);
    // Page width comes last on purpose, because the caption checks after the loop expect its text.
    for (const auto& [name, zoom] : {std::pair{"N1", report::PageView::Zoom::WholePage},
                                     std::pair{"N3", report::PageView::Zoom::TwoPages},
                                     std::pair{"N2", report::PageView::Zoom::PageWidth}}) {
        for (QAction* item : report.DropZMenu->actions())
            if (item->objectName() == QLatin1String(name))
                item->trigger();
        QCOMPARE(view->zoom(), zoom);
    }
    QCOMPARE(report.ToolButton1->text(), QStringLiteral("页宽"));
    // Choosing a template leaves the button's caption alone.
    report.N11->trigger();
    QCOMPARE(report.ToolButton1->text(), QStringLiteral("页宽"));
}

void TestFormsReport::notActiveShowsTemplateContents()
{
    // The busy flag makes the browser count as not active. It is needed only during the click,
    // which builds the report before it returns.
    m_browser->PhotoExportBusy = true;
    m_browser->widgets().ToolButton9->click();
    m_browser->PhotoExportBusy = false;
    QVERIFY(shown());
    QVERIFY(!shownTexts().contains(QStringLiteral("2026-12-10 08:00:00")));
    QVERIFY(!shownTexts().contains(m_browser->RegionText));
    // The list's rows are there all the same.
    QVERIFY(shownTexts().contains(cv::test::SampleRow(3)[0]));
}

void TestFormsReport::missingTemplateGivesEmptyPreview()
{
    QVERIFY(QFile::remove(m_dir->filePath(report::kStandardTemplate)));
    m_browser->widgets().ToolButton9->click();
    // A failed rebuild leaves a report with no pages, unlike a cleared preview, which has no
    // report. shownTexts() cannot be used here, as there is no page 0.
    QVERIFY(shown());
    QCOMPARE(shown()->pageCount(), 0);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestFormsReport::closingClearsAndEmptyingHides()
{
    m_browser->widgets().ToolButton9->click();
    QVERIFY(shown() && shown()->pageCount() > 0);
    m_browser->report().emptyPreview();
    QVERIFY(!shown());
    // Builds a report again, so that the next clearing is the work of close() and not left over
    // from emptyPreview().
    m_browser->widgets().ToolButton9->click();
    QVERIFY(shown());
    m_browser->close();
    QVERIFY(!shown());
    // Closing drops the loaded template content too, not just the preview's pages.
    QVERIFY(m_browser->report().frReport1().content().isEmpty());
    QCOMPARE(m_browser->TemplateFile, report::kStandardTemplate); // stays for the next show
}

// Supplies main() with the application object that widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestFormsReport)
#include "tst_forms_report.moc"
