// The preview's "保 存" and "打 开" in the real browser, on a database file and the shipped templates:
// a saved report opens as the same pages, a PDF holds searchable text, embedded fonts and the photo
// at its own resolution, a cancelled or failed save leaves the earlier file, a damaged file leaves
// the preview alone, and the tray brings each command's dialog forward.
#include "BrowserFixture.h"

#include "BrowserReport.h"
#include "Database.h"
#include "FileSizeLimit.h"
#include "MessageBox.h"
#include "ProgramDirectory.h"
#include "RecordsFixture.h"
#include "ReportFile.h"
#include "Umain.h"
#include "Ureport.h"
#include "Usee.h"
#include "VirtualReader.h"

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>

#include <cerrno>
#include <cstring>

using namespace cv;

namespace {

constexpr int kPhotoWidth = 800;
constexpr int kPhotoHeight = 1000;

QByteArray jpegPhoto()
{
    QImage image(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / image.width(), 120, y * 255 / image.height()));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

QImage render(const report::PreparedReport& report, int index)
{
    const QSizeF mm = report.pageSizeMm();
    QImage image(int(mm.width() / 25.4 * 120), int(mm.height() / 25.4 * 120), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    report::paintPage(report.page(index), painter, QRectF(QPointF(0, 0), image.size()));
    return image;
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QStringLiteral("<%1 did not finish>").arg(program);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The rows of a poppler tool's table, below its line of dashes, split at blanks.
QList<QStringList> tableRows(const QString& output)
{
    QList<QStringList> rows;
    bool below = false;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("---"))) {
            below = true;
            continue;
        }
        if (below)
            rows << line.split(u' ', Qt::SkipEmptyParts);
    }
    return rows;
}

} // namespace

class TestReportFileCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void saveThenOpenGivesTheSamePages();
    void pdfHasTextFontsAndFullPhoto();
    void cancelLeavesEarlierFile();
    void failedSaveSaysWhyAndLeavesEarlierFile_data();
    void failedSaveSaysWhyAndLeavesEarlierFile();
    void damagedFileLeavesPreview_data();
    void damagedFileLeavesPreview();
    void emptyPreviewHasNothingToSave();
    void openedTitleIsProposedOnlyAsPlainName();

private:
    BrowserReport& report() { return m_browser->report(); }
    std::shared_ptr<const report::PreparedReport> shown() const
    {
        return m_browser->report().frPreview1->report();
    }

    // What the command showed while its dialog was open.
    struct Seen
    {
        int kind = -1;
        bool held = false;        // commandDialog() was the dialog
        bool trayForward = false; // the tray's left click brought it forward over the main window
        QString title;
        QStringList filters;
    };
    // Once the command's dialog is up, notes what is seen and hands the dialog to act.
    QPointer<QTimer> whenDialogShows(const std::function<bool(QWidget*)>& wanted, Seen* seen,
                                     const std::function<void(QWidget*)>& act)
    {
        auto* timer = new QTimer(this);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, this, [this, timer, wanted, seen, act] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible() || !wanted(dialog))
                return;
            timer->stop();
            timer->deleteLater();
            seen->kind = report().PreviewDialogKind;
            seen->held = report().commandDialog() == dialog;
            seen->title = dialog->windowTitle();
            if (auto* files = qobject_cast<QFileDialog*>(dialog))
                seen->filters = files->nameFilters();
            m_form->show();
            QApplication::setActiveWindow(m_form.get());
            m_form->trayLeftClick();
            seen->trayForward = QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; });
            act(dialog);
        });
        timer->start();
        return timer;
    }
    // Answers the command's file dialog with path and (for a save) the type at filter.
    QPointer<QTimer> answerFileDialog(const QString& path, int filter, Seen* seen)
    {
        return whenDialogShows(
            [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }, seen,
            [path, filter](QWidget* w) {
                auto* dialog = static_cast<QFileDialog*>(w);
                if (filter >= 0)
                    dialog->selectNameFilter(dialog->nameFilters().value(filter));
                // selectFile() leaves a name box that has the focus alone.
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides its own
            });
    }
    // "保 存" into path with the type at filter (0 report file, 1 PDF); the overwrite question is
    // answered yes.
    Seen save(const QString& path, int filter)
    {
        Seen seen;
        answerFileDialog(path, filter, &seen);
        report().ToolButton3->click();
        return seen;
    }
    Seen open(const QString& path)
    {
        Seen seen;
        answerFileDialog(path, -1, &seen);
        report().ToolButton2->click();
        return seen;
    }
    // The files whose names begin with name: the saved file and any temporary one beside it.
    QStringList filesNamed(const QString& name) const
    {
        return QDir(m_dir->path()).entryList({name + u'*'}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    void addCitizens(int from, int count);

    QTemporaryDir m_templateDb;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<cv::test::VirtualReader> m_reader;
    std::unique_ptr<Database> m_database;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<TFreport> m_browser;
    std::unique_ptr<TFDlgSee> m_search;
    QList<MessageRequest> m_messages;
    bool m_progressOverMessage = false;
};

void TestReportFileCommands::initTestCase()
{
    QString error;
    QVERIFY2(cv::test::MakeTemplateDatabase(m_templateDb, &error), qPrintable(error));
}

void TestReportFileCommands::addCitizens(int from, int count)
{
    const QByteArray photo = jpegPhoto();
    QVERIFY(cv::test::AddSampleCitizens(
        m_dir->path(), from, count, [&photo](int i) { return i == 0 ? QVariant(photo) : QVariant(); },
        [](int) { return QStringLiteral("2026-12-16 08:00:00"); }));
}

void TestReportFileCommands::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(cv::test::MakeReportProgramFolder(m_templateDb, m_dir->path()));
    addCitizens(0, 40);
    m_reader = std::make_unique<cv::test::VirtualReader>();
    m_messages.clear();
    m_progressOverMessage = false;
    SetMessageResponder([this](const MessageRequest& request) {
        // The browser's boxes; the main window's (no reader here) are not the point.
        if (m_browser && request.owner == m_browser.get()) {
            m_messages << request;
            // As a real box would, let the program run meanwhile: no progress may come up over it.
            QTest::qWait(400);
            for (QProgressDialog* progress : m_browser->findChildren<QProgressDialog*>())
                m_progressOverMessage |= progress->isVisible();
        }
        return request.buttons & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok;
    });
    m_database = std::make_unique<Database>();
    QString error;
    QVERIFY2(m_database->open(m_dir->path(), &error), qPrintable(error));
    m_form = std::make_unique<TForm1>(m_dir->path(), *m_database);
    m_browser = std::make_unique<TFreport>(*m_database, m_dir->path());
    m_search = std::make_unique<TFDlgSee>(m_form.get());
    CompanionWindows companions;
    AttachBrowser(companions, *m_browser, *m_search);
    m_form->setCompanions(companions);
    QVERIFY(cv::test::ShowActiveBrowser(*m_browser, 40));
    m_browser->widgets().ToolButton9->click();
    QVERIFY(shown() && shown()->pageCount() == 3);
}

void TestReportFileCommands::cleanup()
{
    m_search.reset();
    m_browser.reset();
    m_form.reset();
    m_database.reset();
    m_reader.reset();
    m_dir.reset();
    SetMessageResponder({});
}

void TestReportFileCommands::saveThenOpenGivesTheSamePages()
{
    const auto original = shown();
    // A name without a suffix gets the chosen type's.
    const Seen saving = save(m_dir->filePath(QStringLiteral("saved")), 0);
    QCOMPARE(saving.kind, int(BrowserReport::SaveCommand));
    QVERIFY(saving.held);
    QVERIFY(saving.trayForward);
    QCOMPARE(saving.title, QStringLiteral("另存为"));
    QCOMPARE(saving.filters.size(), 2);
    QVERIFY(saving.filters.at(1).contains(QStringLiteral("*.pdf")));
    QCOMPARE(report().PreviewDialogKind, 0);
    QVERIFY(!report().commandDialog());
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
    const QString path = m_dir->filePath(QStringLiteral("saved.frp"));
    QCOMPARE(filesNamed(QStringLiteral("saved")), QStringList{QStringLiteral("saved.frp")});

    // Another report in the preview first, so that the opened one is seen to replace it.
    report().N11->trigger();
    m_browser->widgets().ToolButton9->click();
    QCOMPARE(shown()->title(), QStringLiteral("证件格式"));

    const Seen opening = open(path);
    QCOMPARE(opening.kind, int(BrowserReport::OpenCommand));
    QVERIFY(opening.held);
    QVERIFY(opening.trayForward);
    QCOMPARE(opening.title, QStringLiteral("打开"));
    QCOMPARE(opening.filters.size(), 1);
    QCOMPARE(report().PreviewDialogKind, 0);
    QVERIFY(!report().commandDialog());
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));
    const auto opened = shown();
    QCOMPARE(opened->title(), original->title());
    QCOMPARE(opened->pageCount(), original->pageCount());
    for (int i = 0; i < original->pageCount(); ++i)
        QVERIFY2(render(*opened, i) == render(*original, i),
                 qPrintable(QStringLiteral("page %1").arg(i + 1)));

    // Coming back to the browser refreshes its row, but the opened report stays until the list moves.
    m_form->show();
    QApplication::setActiveWindow(m_form.get());
    QApplication::setActiveWindow(m_browser.get());
    QTRY_COMPARE(QApplication::activeWindow(), m_browser.get());
    QTest::qWait(800);
    QVERIFY(shown() == opened);
    m_browser->IDSet().setCurrentRow(4);
    QTRY_VERIFY_WITH_TIMEOUT(shown() != opened, 2000);
    QCOMPARE(shown()->title(), QStringLiteral("证件格式"));
}

void TestReportFileCommands::pdfHasTextFontsAndFullPhoto()
{
    for (const char* tool : {"pdfinfo", "pdftotext", "pdffonts", "pdfimages"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP("poppler-utils are not installed");
    const Seen saving = save(m_dir->filePath(QStringLiteral("report")), 1);
    QCOMPARE(saving.kind, int(BrowserReport::SaveCommand));
    const QString pdf = m_dir->filePath(QStringLiteral("report.pdf"));
    QVERIFY(QFileInfo::exists(pdf));
    QCOMPARE(QFileInfo(pdf).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).text));

    QVERIFY(
        run(QStringLiteral("pdfinfo"), {pdf}).contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))));
    // pdftotext leaves out the spaces between Chinese characters.
    const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).remove(u' ');
    for (const QString& expected : {cv::test::SampleRow(0)[0], cv::test::SampleRow(39)[0],
                                    QStringLiteral("公民身份号码"), cv::test::SampleRow(0)[2]})
        QVERIFY2(text.contains(expected),
                 qPrintable(expected + QStringLiteral(" not in: ") + text.left(300)));

    const QList<QStringList> fonts = tableRows(run(QStringLiteral("pdffonts"), {pdf}));
    QVERIFY(!fonts.isEmpty());
    for (const QStringList& font : fonts) // ... emb sub uni object ID
        QVERIFY2(font.size() > 5 && font.at(font.size() - 5) == u"yes", qPrintable(font.join(u' ')));
    // Subsets: the whole font alone is many times the size of the PDF.
    const QString fontFile = run(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"),
                                                              QStringLiteral("WenQuanYi Micro Hei")});
    if (QFileInfo(fontFile).fileName().startsWith(QStringLiteral("wqy-microhei")))
        QVERIFY2(QFileInfo(pdf).size() * 4 < QFileInfo(fontFile).size(),
                 qPrintable(QString::number(QFileInfo(pdf).size())));

    // The photo is embedded with all its pixels, however small it is printed.
    bool fullPhoto = false;
    for (const QStringList& image :
         tableRows(run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})))
        fullPhoto |= image.size() > 4 && image.at(3) == QString::number(kPhotoWidth) &&
                     image.at(4) == QString::number(kPhotoHeight);
    QVERIFY(fullPhoto);
}

void TestReportFileCommands::cancelLeavesEarlierFile()
{
    // Enough pages that the save is still running when its progress shows.
    addCitizens(40, 20000);
    m_browser->IDSet().open();
    QTRY_COMPARE_WITH_TIMEOUT(m_browser->IDSet().rowCount(), 20040, 10000);
    m_browser->widgets().ToolButton9->click();
    QVERIFY(shown()->pageCount() > 1000);
    const QString path = m_dir->filePath(QStringLiteral("long.pdf"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();

    Seen progress;
    whenDialogShows([](QWidget* w) { return qobject_cast<QProgressDialog*>(w) != nullptr; }, &progress,
                    [](QWidget* dialog) { static_cast<QProgressDialog*>(dialog)->cancel(); });
    const Seen saving = save(path, 1);
    QCOMPARE(saving.kind, int(BrowserReport::SaveCommand));
    QCOMPARE(progress.kind, int(BrowserReport::SaveCommand));
    QVERIFY(progress.held);
    QVERIFY(progress.trayForward);
    QCOMPARE(report().PreviewDialogKind, 0);
    // The question whether to replace, nothing else.
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().caption, QStringLiteral("确认信息"));
    QVERIFY(m_messages.first().text.contains(QDir::toNativeSeparators(path)));
    QCOMPARE(cv::test::ReadFile(path), QByteArray("earlier"));
    QCOMPARE(filesNamed(QStringLiteral("long")), QStringList{QStringLiteral("long.pdf")});
}

void TestReportFileCommands::failedSaveSaysWhyAndLeavesEarlierFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("filter");
    QTest::newRow("report file") << "full.frp" << 0;
    QTest::newRow("PDF") << "full.pdf" << 1;
}

void TestReportFileCommands::failedSaveSaysWhyAndLeavesEarlierFile()
{
    QFETCH(QString, name);
    QFETCH(int, filter);
    const QString path = m_dir->filePath(name);
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    {
        // The photo alone is larger than what the disk takes.
        cv::test::FileSizeLimit full(16 * 1024);
        save(path, filter);
    }
    QCOMPARE(m_messages.size(), 2); // replace?, then why it failed
    const MessageRequest& failure = m_messages.last();
    QCOMPARE(failure.caption, QStringLiteral("警告信息"));
    QCOMPARE(failure.icon, QMessageBox::Warning);
    // Where and why: the system's own words for a full disk.
    QCOMPARE(failure.text, QStringLiteral("保存失败：") + QDir::toNativeSeparators(path) + u'\n' +
                               QString::fromLocal8Bit(std::strerror(EFBIG)));
    QVERIFY(!m_progressOverMessage);
    QCOMPARE(cv::test::ReadFile(path), QByteArray("earlier"));
    QCOMPARE(filesNamed(QStringLiteral("full")), QStringList{name});
    QCOMPARE(report().PreviewDialogKind, 0);
}

void TestReportFileCommands::damagedFileLeavesPreview_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("truncated") << 0 << QStringLiteral("文件不完整");
    QTest::newRow("not a report file") << 1 << QStringLiteral("不是预览报表文件");
    QTest::newRow("another version") << 2 << QStringLiteral("第 9 版");
    QTest::newRow("absurd page count") << 3 << QStringLiteral("文件已损坏");
}

void TestReportFileCommands::damagedFileLeavesPreview()
{
    QFETCH(int, damage);
    QFETCH(QString, reason);
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QString error;
        QCOMPARE(report::WriteReportFile(*shown(), buffer, {}, &error), report::PaintOutcome::Done);
    }
    switch (damage) {
    case 0:
        bytes.chop(bytes.size() / 3);
        break;
    case 1:
        bytes = cv::test::ReadFile(m_dir->filePath(report::kStandardTemplate));
        break;
    case 2:
        qToLittleEndian(quint32(9), bytes.data() + 8);
        break;
    case 3:
        qToLittleEndian(quint32(0x7fffffff), bytes.data() + bytes.size() - 16);
        break;
    }
    const QString path = m_dir->filePath(QStringLiteral("damaged.frp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // A good file first: a report that no rebuild puts back, so "as it was" is this very report.
    const QString good = m_dir->filePath(QStringLiteral("good.frp"));
    QFile goodFile(good);
    QVERIFY(goodFile.open(QIODevice::WriteOnly));
    QString error;
    QCOMPARE(report::WriteReportFile(*shown(), goodFile, {}, &error), report::PaintOutcome::Done);
    goodFile.close();
    open(good);
    QVERIFY(m_messages.isEmpty());
    const auto before = shown();
    QCOMPARE(before->rowCount(), qint64(0)); // the stored report, not the list's

    const Seen opening = open(path);
    QCOMPARE(opening.kind, int(BrowserReport::OpenCommand));
    QVERIFY(shown() == before);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().caption, QStringLiteral("警告信息"));
    QVERIFY(m_messages.first().text.contains(QDir::toNativeSeparators(path)));
    QVERIFY2(m_messages.first().text.contains(reason), qPrintable(m_messages.first().text));
    QVERIFY(!m_progressOverMessage);
    QCOMPARE(report().PreviewDialogKind, 0);
}

void TestReportFileCommands::emptyPreviewHasNothingToSave()
{
    report().emptyPreview();
    Seen seen;
    const QPointer<QTimer> watch = answerFileDialog(m_dir->filePath(QStringLiteral("nothing")), 0, &seen);
    report().ToolButton3->click();
    QTest::qWait(50);
    delete watch.data();
    QCOMPARE(seen.kind, -1); // no dialog came up
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().caption, QStringLiteral("提示信息"));
    QVERIFY(m_messages.first().text.contains(QStringLiteral("没有报表")));
    QVERIFY(filesNamed(QStringLiteral("nothing")).isEmpty());
}

void TestReportFileCommands::openedTitleIsProposedOnlyAsPlainName()
{
    // A file's title is outside input: the save dialog must not propose it as a path.
    report::Page page{QSizeF(210, 297), {}};
    const auto crafted =
        report::PreparedReport::fromPages({page}, shown()->pageLayout(), QStringLiteral("../../报表"));
    const QString path = m_dir->filePath(QStringLiteral("crafted.frp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QString error;
    QCOMPARE(report::WriteReportFile(*crafted, file, {}, &error), report::PaintOutcome::Done);
    file.close();
    open(path);
    QCOMPARE(shown()->title(), QStringLiteral("../../报表"));

    // The name the save dialog proposes; the dialog is then closed.
    const auto proposedName = [this] {
        QString proposed = QStringLiteral("<no dialog>");
        Seen seen;
        whenDialogShows([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }, &seen,
                        [&proposed](QWidget* dialog) {
                            proposed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
                            static_cast<QDialog*>(dialog)->reject();
                        });
        report().ToolButton3->click();
        return proposed;
    };
    QCOMPARE(proposedName(), QString());
    // The shipped report's own title is proposed.
    m_browser->widgets().ToolButton9->click();
    QCOMPARE(proposedName(), QStringLiteral("标准报表"));
}

QTEST_MAIN(TestReportFileCommands)
#include "tst_report_file_commands.moc"
