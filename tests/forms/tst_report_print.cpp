// Page setup and printing from the report preview, on the real browser and the shipped templates:
// the setup lays the report out again and holds for its template, a setup the bands do not fit is
// refused; printing goes to a print server's PDF queue or to a PDF file, with the question before a
// long job and cancel; the tray brings the running command's dialog forward.
#include "BrowserFixture.h"
#include "PrintServer.h"
#include "ProgramDirectory.h"
#include "VirtualReader.h"

#include "BrowserReport.h"
#include "Database.h"
#include "MessageBox.h"
#include "Umain.h"
#include "Ureport.h"
#include "Usee.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>

using namespace cv;

namespace {

// What the command holds while its dialog runs, seen from inside the dialog's event loop.
struct Seen
{
    // Stays -1 until a dialog has been seen. After a command the real value goes back to 0, so -1
    // can't be mistaken for it.
    int kind = -1;
    // Only compared with null once the command is over; by then the dialog may be gone, so it must
    // not be dereferenced.
    QWidget* held = nullptr;
    QString title;
};

// Reads the number from pdfinfo's "Pages:" line. A tool that can't be started, a timeout or output
// without that line gives -1, which equals no expected count.
int PdfPageCount(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    if (!p.waitForFinished(30000))
        return -1;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// Whether the PDF's first page, drawn small in grey, has anything dark on it.
bool PdfFirstPageInked(const QString& path)
{
    QProcess p;
    // Without an output name pdftoppm writes the picture to standard output. At 30 dpi an A4
    // landscape page is only about 351 x 248 pixels, so looking at each one is cheap.
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-gray"), QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-f"),
             QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), path});
    if (!p.waitForFinished(30000))
        return false;
    // Output that isn't a picture gives a null image of height 0: the loops don't run and the page
    // counts as blank.
    const QImage page = QImage::fromData(p.readAllStandardOutput(), "PGM");
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 128)
                return true;
    return false;
}

// Returns an empty string when pdftotext fails, so a check that some text is absent means
// something only after another has found text that must be there.
QString PdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    return p.waitForFinished(30000) ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

// Looks a control up by its object name inside Qt's own dialogs. Those names are internal to Qt,
// so when one isn't found the dialog's real children are listed in the log to show what to use
// instead.
template <class T>
T* Child(QWidget* dialog, const char* name)
{
    T* child = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!child) {
        qWarning("no %s in the dialog", name);
        for (QObject* o : dialog->findChildren<QObject*>())
            qWarning("  %s %s", o->metaObject()->className(), qPrintable(o->objectName()));
    }
    return child;
}

} // namespace

// Each data row gets its own folder, database and browser from init(), with 40 citizens and the
// standard report already in the preview; the print server is shared by the whole run. The tests
// go through whileOpen() or print(), which leave what the command held in m_seen, while the
// message responder collects the boxes in m_messages.
class TestReportPrint : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void setupLaysOutAgain_data();
    void setupLaysOutAgain();
    void setupOfStoredReport();
    void printToQueue_data();
    void printToQueue();
    void printToFile_data();
    void printToFile();
    void cancelLeavesNothing_data();
    void cancelLeavesNothing();
    void trayBringsDialogForward();

private:
    // A bare pointer, good only while the preview still holds that report. Keep the shared pointer
    // to compare across a rebuild.
    const report::PreparedReport* shown() const { return m_browser->report().frPreview1->report().get(); }
    // Clicks the command's button; `during` runs once its dialog is open.
    void whileOpen(QToolButton* button, const std::function<void(QWidget*)>& during);
    // "打 印" with the dialog filled by `fill` and accepted; what the command held is in m_seen.
    void print(const std::function<void(QPrintDialog*)>& fill);
    void printToFileIn(QPrintDialog* dialog, const QString& path);

    QTemporaryDir m_templateDb;
    // Null when no server could be started; the queue rows then skip and give m_noServer as the
    // reason.
    std::unique_ptr<cv::test::PrintServer> m_server;
    QString m_noServer;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Database> m_database;
    std::unique_ptr<TFreport> m_browser;
    std::unique_ptr<TFDlgSee> m_search;
    QList<MessageRequest> m_messages;
    // What the responder returns for every box. init() puts it back to Ok, so a test that needs
    // another answer sets it before the click.
    QMessageBox::StandardButton m_answer = QMessageBox::Ok;
    Seen m_seen;
};

// A missing print server is no failure here: the setup and file tests run without it.
void TestReportPrint::initTestCase()
{
    QString error;
    QVERIFY2(cv::test::MakeTemplateDatabase(m_templateDb, &error), qPrintable(error));
    // Before anything in this process asks for a printer: the server's address is read once.
    m_server = std::make_unique<cv::test::PrintServer>();
    if (!m_server->start(&m_noServer))
        m_server.reset();
}

void TestReportPrint::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(cv::test::MakeReportProgramFolder(m_templateDb, m_dir->path()));
    QVERIFY(cv::test::AddSampleCitizens(m_dir->path(), 0, 40));
    m_database = std::make_unique<Database>();
    QString error;
    QVERIFY2(m_database->open(m_dir->path(), &error), qPrintable(error));
    m_browser = std::make_unique<TFreport>(*m_database, m_dir->path());
    m_search = std::make_unique<TFDlgSee>();
    m_browser->setSearchDialog(m_search.get());
    QVERIFY(cv::test::ShowActiveBrowser(*m_browser, 40));
    m_browser->widgets().ToolButton9->click();
    // 40 rows make three pages: 12 on the first, 19 on the second and the remaining 9 on the
    // third. Other tests count on this number.
    QVERIFY(shown() && shown()->pageCount() == 3);
    m_messages.clear();
    m_answer = QMessageBox::Ok;
    // Reads m_answer when a box is asked for, not now, so a test may change it after init().
    SetMessageResponder([this](const MessageRequest& request) {
        m_messages << request;
        return m_answer;
    });
    m_seen = Seen();
}

// The browser goes first, because it was given the database and the search dialog by reference and
// by pointer. The folder goes last, after the database that was opened in it.
void TestReportPrint::cleanup()
{
    SetMessageResponder({});
    m_browser.reset();
    m_search.reset();
    m_database.reset();
    m_dir.reset();
}

// The click returns only when the command is over, so everything done to the dialog has to happen
// from a timer firing in the dialog's own event loop. If the command opens no dialog, `during`
// isn't called and m_seen keeps its earlier value.
void TestReportPrint::whileOpen(QToolButton* button, const std::function<void(QWidget*)>& during)
{
    BrowserReport& report = m_browser->report();
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        QWidget* dialog = report.commandDialog();
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before `during` runs: that may wait and process events itself, and another tick
        // would then enter this handler a second time for the same dialog.
        poll.stop();
        // Noted before `during` gets the chance to close the dialog, which ends this state.
        m_seen = {report.PreviewDialogKind, dialog, dialog->windowTitle()};
        during(dialog);
        // A check that failed inside left the dialog open.
        if (auto* open = qobject_cast<QDialog*>(dialog); open && open->isVisible())
            open->reject();
    });
    poll.start();
    button->click();
}

// Printing itself happens inside the same click, after accept(), so when print() returns the pages
// are written, handed to the queue or cancelled. A failed check on the dialog's type leaves only
// the lambda; whileOpen() then rejects the dialog, and the test doesn't hang.
void TestReportPrint::print(const std::function<void(QPrintDialog*)>& fill)
{
    whileOpen(m_browser->report().ToolButton5, [&](QWidget* dialog) {
        auto* printDialog = qobject_cast<QPrintDialog*>(dialog);
        QVERIFY(printDialog);
        fill(printDialog);
        printDialog->accept();
    });
}

// The path is entered after the file entry is chosen, so nothing the change of printer puts into
// the name box can replace it.
void TestReportPrint::printToFileIn(QPrintDialog* dialog, const QString& path)
{
    auto* printers = Child<QComboBox>(dialog, "printers");
    QVERIFY(printers);
    printers->setCurrentIndex(printers->count() - 1); // "Print to File (PDF)" comes last
    auto* file = Child<QLineEdit>(dialog, "filename");
    QVERIFY(file);
    file->setText(path);
}

// The first page loses 77 mm to bands, the later ones 15 mm (8 + 7). A3 portrait at 10 mm is
// exactly 277 mm wide inside its margins and 400 mm high: 323 / 9 gives 35 rows, and the other 5
// go to a second page.
void TestReportPrint::setupLaysOutAgain_data()
{
    QTest::addColumn<int>("paper"); // QPageSize::PageSizeId
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<double>("side");      // left and right margins, mm
    QTest::addColumn<double>("topBottom"); // mm
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QSizeF>("size");      // of the report's pages afterwards, mm
    QTest::addColumn<qint64>("firstRows"); // rows on the first page afterwards
    QTest::addColumn<int>("pages");

    // The refused rows expect this size with 12 rows and 3 pages, that is, the report as it was
    // before the dialog.
    const QSizeF a4Landscape(297, 210);
    // The standard report: 277 mm wide, 62 + 8 + 7 mm of bands and 9 mm rows; A4 landscape at 10 mm
    // holds 12 rows on the first page, 19 on the others.
    QTest::newRow("A3 portrait") << int(QPageSize::A3) << false << 10.0 << 10.0 << true << QSizeF(297, 420)
                                 << qint64(35) << 2;
    // 200 mm of height: 123 / 9 gives 13 rows on the first page, 185 / 9 gives 20 on the second,
    // and 7 are left for the third.
    QTest::newRow("A4 landscape, 5 mm margins")
        << int(QPageSize::A4) << true << 5.0 << 5.0 << true << a4Landscape << qint64(13) << 3;
    // 210 - 20 leaves 190 mm for bands 277 mm wide. A5 landscape is also 210 mm wide and fails the
    // same way.
    QTest::newRow("A4 portrait: too narrow")
        << int(QPageSize::A4) << false << 10.0 << 10.0 << false << a4Landscape << qint64(12) << 3;
    QTest::newRow("A5 landscape: too narrow")
        << int(QPageSize::A5) << true << 10.0 << 10.0 << false << a4Landscape << qint64(12) << 3;
    // 210 - 130 leaves 80 mm; after 77 mm of bands the last 3 mm can't hold one 9 mm row.
    QTest::newRow("A4 landscape, 65 mm top and bottom: too low")
        << int(QPageSize::A4) << true << 10.0 << 65.0 << false << a4Landscape << qint64(12) << 3;
}

void TestReportPrint::setupLaysOutAgain()
{
    QFETCH(int, paper);
    QFETCH(bool, landscape);
    QFETCH(double, side);
    QFETCH(double, topBottom);
    QFETCH(bool, accepted);
    QFETCH(QSizeF, size);
    QFETCH(qint64, firstRows);
    QFETCH(int, pages);

    BrowserReport& report = m_browser->report();
    whileOpen(report.ToolButton4, [&](QWidget* dialog) {
        QVERIFY(qobject_cast<QPageSetupDialog*>(dialog));
        auto* unit = Child<QComboBox>(dialog, "unitCombo");
        auto* paperSize = Child<QComboBox>(dialog, "pageSizeCombo");
        QVERIFY(unit && paperSize);
        // Millimetres first: the margin boxes take numbers in the dialog's current unit, which may
        // start as another one, and 10 would then mean something else.
        for (int i = 0; i < unit->count(); ++i)
            if (unit->itemData(i).value<QPageLayout::Unit>() == QPageLayout::Millimeter)
                unit->setCurrentIndex(i);
        for (int i = 0; i < paperSize->count(); ++i)
            if (paperSize->itemData(i).value<QPageSize>().id() == QPageSize::PageSizeId(paper))
                paperSize->setCurrentIndex(i);
        Child<QRadioButton>(dialog, landscape ? "landscape" : "portrait")->click();
        // Margins come after paper and orientation, so they are entered against the page they are
        // meant for.
        for (const char* name : {"leftMargin", "rightMargin"})
            Child<QDoubleSpinBox>(dialog, name)->setValue(side);
        for (const char* name : {"topMargin", "bottomMargin"})
            Child<QDoubleSpinBox>(dialog, name)->setValue(topBottom);
        static_cast<QDialog*>(dialog)->accept();
    });
    QCOMPARE(m_seen.kind, int(BrowserReport::SetupCommand));
    QCOMPARE(m_seen.title, QStringLiteral("页面设置"));
    // Both must be cleared once the command ends, whether the setup was taken or refused.
    QCOMPARE(report.PreviewDialogKind, 0);
    QVERIFY(!report.commandDialog());

    // Run three times: after the dialog, after the timed rebuild and after an explicit one. Sizes
    // are rounded to whole millimetres, so small differences from unit conversion don't count.
    auto check = [&] {
        QVERIFY(shown());
        QCOMPARE(shown()->pageSizeMm().toSize(), size.toSize());
        QCOMPARE(shown()->rowsOnPage(0).count, firstRows);
        QCOMPARE(shown()->pageCount(), pages);
        QCOMPARE(shown()->page(0).sizeMm.toSize(), size.toSize());
    };
    check();
    if (accepted) {
        QVERIFY(m_messages.isEmpty());
    } else {
        // A refusal is a single message saying that the bands don't fit, and the old layout stays.
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].text.contains(QStringLiteral("放不下")), qPrintable(m_messages[0].text));
    }
    // The timed rebuild after a move and "报表" keep the setup.
    const std::shared_ptr<const report::PreparedReport> before = report.frPreview1->report();
    m_browser->IDSet().setCurrentRow(7);
    // `before` keeps the old report alive, so its address can't be used again and a different
    // pointer proves a rebuild. For the refused rows this also shows that the rejected setup
    // doesn't turn up later.
    QTRY_VERIFY_WITH_TIMEOUT(shown() != before.get(), 2000);
    check();
    m_browser->widgets().ToolButton9->click();
    check();
    // It is this template's: the card template keeps its own page.
    report.N11->trigger();
    m_browser->widgets().ToolButton9->click();
    // Portrait A4 whatever the row chose for the standard report, A3 included.
    QCOMPARE(shown()->pageSizeMm().toSize(), QSize(210, 297));
}

// A report made from finished pages can't be laid out again, so the setup command must answer with
// a message and open no dialog.
void TestReportPrint::setupOfStoredReport()
{
    BrowserReport& report = m_browser->report();
    // Two copies of the page, so the count differs from the three pages of the list's report and
    // shows which one is in the preview at the end.
    std::vector<report::Page> pages(2, shown()->page(0));
    report.frPreview1->setReport(
        report::PreparedReport::fromPages(std::move(pages), shown()->pageLayout(), QStringLiteral("存档")));
    bool opened = false;
    whileOpen(report.ToolButton4, [&](QWidget* dialog) {
        opened = true;
        static_cast<QDialog*>(dialog)->reject();
    });
    QVERIFY(!opened);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].text.contains(QStringLiteral("从文件打开")));
    QCOMPARE(shown()->pageCount(), 2); // the stored report stays
}

void TestReportPrint::printToQueue_data()
{
    QTest::addColumn<int>("from"); // 0: all pages
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("pages"); // in the PDF that comes out
    QTest::addColumn<QString>("text");
    QTest::newRow("all pages") << 0 << 0 << 1 << 3 << cv::test::SampleRow(39)[2];
    // Two pages twice make four. Page 2 holds sample rows 12 to 30, so row 20 lies inside the
    // printed range.
    QTest::newRow("pages 2-3, two copies") << 2 << 3 << 2 << 4 << cv::test::SampleRow(20)[2];
}

void TestReportPrint::printToQueue()
{
    if (!m_server)
        QSKIP(qPrintable(QStringLiteral("no print server here: %1").arg(m_noServer)));
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, copies);
    QFETCH(int, pages);
    QFETCH(QString, text);
    // The server keeps the output of earlier rows, so this job's file is found by comparing with
    // this list.
    const QStringList before = m_server->pdfs();
    print([&](QPrintDialog* dialog) {
        // The dialog must come up with the server's queue already chosen; the test never picks it.
        QCOMPARE(dialog->printer()->printerName(), m_server->queue());
        QCOMPARE(Child<QSpinBox>(dialog, "to")->maximum(), 3); // the page count
        if (from > 0) {
            Child<QRadioButton>(dialog, "printRange")->setChecked(true);
            Child<QSpinBox>(dialog, "from")->setValue(from);
            Child<QSpinBox>(dialog, "to")->setValue(to);
        }
        Child<QSpinBox>(dialog, "copies")->setValue(copies);
    });
    QCOMPARE(m_seen.kind, int(BrowserReport::PrintCommand));
    QCOMPARE(m_seen.title, QStringLiteral("打印"));
    QCOMPARE(m_browser->report().PreviewDialogKind, 0);
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
    // The queue works on after print() has returned, so the file has to be waited for.
    QVERIFY2(QTest::qWaitFor([&] { return m_server->pdfs().size() > before.size(); }, 60000),
             "no PDF came out of the queue");
    // Wait until the queue has finished before counting, so that a second file from the same job
    // would be noticed.
    QVERIFY(m_server->idle(30000));
    QStringList added = m_server->pdfs();
    for (const QString& name : before)
        added.removeOne(name);
    // Copies belong inside one document: two copies of two pages are one PDF of four pages, not
    // two files.
    QCOMPARE(added.size(), 1);
    const QString pdf = QDir(m_server->outputDir()).filePath(added.front());
    QCOMPARE(PdfPageCount(pdf), pages);
    // The page count alone would also be right for blank pages.
    QVERIFY(PdfFirstPageInked(pdf));
    // The queue's PostScript step leaves no searchable text: the job's own document shows it.
    const QString document = m_server->jobDocuments().value(m_server->jobDocuments().size() - 1);
    QVERIFY2(PdfText(document).contains(text), qPrintable(document));
    // The heading stands on the first page only, so it must be missing from pages 2-3. The check
    // above has already shown that text could be read at all.
    QVERIFY(PdfText(document).contains(QStringLiteral("居民身份证验证记录")) == (from == 0));
}

void TestReportPrint::printToFile_data()
{
    QTest::addColumn<int>("copies");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<int>("question"); // pages the question names; 0: no question
    QTest::addColumn<int>("pages");    // in the file; 0: no file
    QTest::newRow("two copies, made here") << 2 << QMessageBox::Ok << 0 << 6;
    // 101 copies of 3 pages. The question must name the total, 303, and answering No must leave no
    // file.
    QTest::newRow("303 pages, asked, no") << 101 << QMessageBox::No << 303 << 0;
}

void TestReportPrint::printToFile()
{
    QFETCH(int, copies);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(int, question);
    QFETCH(int, pages);
    // Set before print(), because the question comes up during the click.
    m_answer = answer;
    const QString path = m_dir->filePath(QStringLiteral("printed.pdf"));
    print([&](QPrintDialog* dialog) {
        printToFileIn(dialog, path);
        Child<QCheckBox>(dialog, "collate")->setChecked(true);
        Child<QSpinBox>(dialog, "copies")->setValue(copies);
    });
    QCOMPARE(m_seen.kind, int(BrowserReport::PrintCommand));
    if (question > 0) {
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].caption, QStringLiteral("确认信息"));
        QVERIFY2(m_messages[0].text.contains(QString::number(question)), qPrintable(m_messages[0].text));
    } else {
        QVERIFY(m_messages.isEmpty());
    }
    // Lists every PDF in the folder, so one left under another name fails as well.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.pdf")}),
             pages > 0 ? QStringList{QStringLiteral("printed.pdf")} : QStringList());
    if (pages > 0) {
        QCOMPARE(PdfPageCount(path), pages);
        // Collated: the last page's rows, then the first page's again.
        const QString text = PdfText(path);
        // Collated pages run 1 2 3 1 2 3: row 39 first appears on the third sheet and row 0 last
        // on the fourth. Uncollated, 1 1 2 2 3 3, row 0 would end on the second sheet, before row
        // 39.
        QVERIFY(text.indexOf(cv::test::SampleRow(39)[2]) < text.lastIndexOf(cv::test::SampleRow(0)[2]));
    }
}

void TestReportPrint::cancelLeavesNothing_data()
{
    QTest::addColumn<bool>("toQueue");
    QTest::newRow("file") << false;
    QTest::newRow("print server") << true;
}

// A second timer, started while the print dialog is being filled, waits for the progress dialog
// that takes its place and cancels it; this happens inside the same click that print() makes.
void TestReportPrint::cancelLeavesNothing()
{
    QFETCH(bool, toQueue);
    if (toQueue && !m_server)
        QSKIP(qPrintable(QStringLiteral("no print server here: %1").arg(m_noServer)));
    const QStringList before = m_server ? m_server->pdfs() : QStringList();
    const QString path = m_dir->filePath(QStringLiteral("cancelled.pdf"));
    BrowserReport& report = m_browser->report();
    // Cancel as soon as the progress dialog stands in for the print dialog.
    Seen progress;
    QTimer poll;
    // Fires on each pass of the event loop, so even a short-lived progress dialog is caught.
    poll.setInterval(0);
    connect(&poll, &QTimer::timeout, this, [&] {
        // The cast skips the print dialog, which is still the command's dialog when the timer
        // starts.
        if (auto* dialog = qobject_cast<QProgressDialog*>(report.commandDialog())) {
            progress = {report.PreviewDialogKind, dialog, dialog->windowTitle()};
            dialog->cancel();
            poll.stop();
        }
    });
    print([&](QPrintDialog* dialog) {
        if (!toQueue)
            printToFileIn(dialog, path);
        Child<QSpinBox>(dialog, "copies")->setValue(5); // 15 pages: time to cancel
        poll.start();
    });
    // The progress dialog belongs to the same command, so the kind must not change between the two
    // dialogs.
    QCOMPARE(progress.kind, int(BrowserReport::PrintCommand));
    QVERIFY(progress.held);
    QCOMPARE(report.PreviewDialogKind, 0);
    QVERIFY(m_messages.isEmpty());
    if (toQueue) {
        QVERIFY(m_server->idle(30000));
        // That nothing arrives can only be shown by waiting: a late PDF gets two more seconds
        // after the queue has gone idle.
        QTest::qWait(2000);
        QCOMPARE(m_server->pdfs(), before);
    } else {
        // Neither the chosen file nor the one the pages were going into.
        QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.pdf")}), QStringList());
    }
}

void TestReportPrint::trayBringsDialogForward()
{
    // Declared before the form, so it exists when the form is built and is destroyed after it.
    cv::test::VirtualReader reader;
    TForm1 form(m_dir->path(), *m_database);
    CompanionWindows companions;
    AttachBrowser(companions, *m_browser, *m_search);
    form.setCompanions(companions);
    BrowserReport& report = m_browser->report();
    for (QToolButton* button : {report.ToolButton4, report.ToolButton5}) {
        bool forward = false;
        whileOpen(button, [&](QWidget* dialog) {
            // Takes the activation away from the dialog first; otherwise it would still be the
            // active window and the check would pass without the tray doing anything.
            QApplication::setActiveWindow(m_browser.get());
            form.trayLeftClick();
            forward = QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; });
            // Rejected, so neither a new setup nor a print job follows.
            static_cast<QDialog*>(dialog)->reject();
        });
        // Checked out here because a failed check inside the lambda would leave only the lambda.
        // If no dialog came up, `forward` is still false and this fails too.
        QVERIFY2(forward, qPrintable(button->text()));
    }
}

QTEST_MAIN(TestReportPrint)
#include "tst_report_print.moc"
