#include "ReportBackup.h"

#include "CitizenListModel.h"
#include "Database.h"
#include "FileDialog.h"
#include "MessageBox.h"
#include "Ubaksee.h"
#include "Ureport.h"
#include "Usee.h"
#include "WindowStacking.h"
#include "WorkerProgress.h"

#include <QDir>
#include <QEvent>
#include <QSqlError>
#include <QSqlQuery>

namespace cv {

namespace {

const QString kCopyingText = QStringLiteral("正在备份数据库，请稍候……");
const QString kEmptyingText = QStringLiteral("正在清除已备份的数据，请稍候……");

// Why the lists could not be read from a viewed file: the engine's own words, from the statements
// that read the two tables.
QString tableError(const QSqlDatabase& db)
{
    const QStringList probes = {
        QStringLiteral("SELECT ") +
            CitizenListModel::fieldNames()
                .mid(0, CitizenListModel::kResidentColumnCount)
                .join(QStringLiteral(", ")) +
            QStringLiteral(" FROM citizen LIMIT 1"),
        QStringLiteral("SELECT ID, IDCardNum, CardTime FROM CardTime LIMIT 1"),
    };
    for (const QString& sql : probes) {
        QSqlQuery query(db);
        if (!query.exec(sql)) {
            const QSqlError error = query.lastError();
            return error.databaseText().isEmpty() ? error.text() : error.databaseText();
        }
    }
    return QStringLiteral("数据库中的表无法读取");
}

} // namespace

ReportBackup::ReportBackup(TFreport& browser, TBakSee& viewer, const QString& programDir)
    : QObject(&browser), m_browser(&browser), m_viewer(&viewer), m_programDir(programDir)
{
    const Ui::TFreport& ui = browser.widgets();
    connect(ui.ToolButton11, &QToolButton::clicked, this, &ReportBackup::ToolButton11Click);
    connect(ui.ToolButton12, &QToolButton::clicked, this, &ReportBackup::ToolButton12Click);
    connect(ui.ToolButton13, &QToolButton::clicked, this, &ReportBackup::ToolButton13Click);
    ui.ToolButton12->setEnabled(true);
    showCurrentDatabaseButtons(browser.viewingMainDatabase());
    // Showing the browser returns it to the current database.
    browser.installEventFilter(this);
}

ReportBackup::~ReportBackup() = default;

bool ReportBackup::eventFilter(QObject* watched, QEvent* event)
{
    // The browser's events pass here while it is being destroyed too, when reading m_browser would
    // take an object that is no browser any more for one: the event's type is tested first.
    if (event->type() == QEvent::Show && !event->spontaneous() && watched == m_browser)
        showCurrentDatabaseButtons(true);
    return QObject::eventFilter(watched, event);
}

void ReportBackup::showCurrentDatabaseButtons(bool current)
{
    m_browser->widgets().ToolButton11->setEnabled(current);
    m_browser->widgets().ToolButton13->setEnabled(!current);
}

void ReportBackup::emptyCardPanelAndPreview()
{
    m_browser->clearCardPanel();
    if (m_browser->emptyReportPreview)
        m_browser->emptyReportPreview();
}

QString ReportBackup::runSaveDialog(const QString& proposedName)
{
    if (chooseTarget)
        return chooseTarget(proposedName);
    FileDialog SaveDialog2(m_browser, kBackupDialogTitle);
    SaveDialog2.setObjectName(QStringLiteral("SaveDialog2"));
    SaveDialog2.setNameFilter(kDatabaseFileFilter);
    SaveDialog2.setAcceptMode(QFileDialog::AcceptSave);
    // An existing file gets the program's own message, after the capitals and ".MDB" are added.
    SaveDialog2.setOption(QFileDialog::DontConfirmOverwrite);
    SaveDialog2.selectFile(proposedName);
    if (SaveDialog2.exec() != QDialog::Accepted)
        return {};
    return SaveDialog2.selectedFiles().value(0);
}

void ReportBackup::ToolButton11Click()
{
    QWidget* owner = m_browser;
    BackupHooks hooks;
    hooks.chooseTarget = [this](const QString& name) { return runSaveDialog(name); };
    hooks.notice = [owner](const QString& text) {
        ShowMessageBox(owner, text, kNoticeCaption, QMessageBox::Warning);
    };
    hooks.askYesNo = [owner](const QString& text) {
        return ShowMessageBox(owner, text, kQuestionCaption, QMessageBox::Warning,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // On a worker thread: the reading cycle goes on recording cards during the copy.
    hooks.copy = [owner](const QString& source, const QString& target) {
        return RunWithProgress(owner, kBackupDialogTitle, kCopyingText,
                               [source, target] { return BackupCopy(source, target); });
    };
    // On a worker thread too: deleting a large database's records takes a while. Cards read
    // meanwhile are kept and written once it is done, rather than each waiting for its lock.
    Database& database = m_browser->database();
    hooks.empty = [owner, &database](const QString& source, const QString& target) {
        database.holdWrites(true);
        const EmptyingResult result =
            RunWithProgress(owner, kBackupDialogTitle, kEmptyingText,
                            [source, target] { return EmptyAfterBackup(source, target); });
        database.holdWrites(false);
        return result;
    };
    hooks.emptied = [this] {
        if (!m_browser)
            return;
        emptyCardPanelAndPreview();
        m_browser->ToolButton8Click();
    };
    RunBackup(m_programDir, hooks);
}

void ReportBackup::ToolButton12Click()
{
    // Over the browser, which has the focus back afterwards: its row refresh shows the viewed file.
    if (!m_viewer || ExecOver(m_viewer, m_browser) != QDialog::Accepted || !m_browser)
        return;
    // The current database is never opened as a backup: it is in use, and only its own connection
    // may touch its files.
    ViewOpening opening =
        OpenForViewing(m_viewer->chosenFile(), QDir(m_programDir).filePath(kDatabaseFileName));
    if (!opening.database) {
        // The browser goes on showing what it showed.
        ShowMessageBox(m_browser, opening.message, kNoticeCaption, QMessageBox::Warning);
        return;
    }
    // The new view is open before the one it replaces is dropped.
    m_browser->useDatabase(opening.database->connectionName());
    std::swap(m_seeDcon, opening.database);
    opening.database.reset();
    if (!m_browser->IDSet().isOpen()) {
        // Opens as a database but its tables cannot be read: the lists stay closed until the
        // browser is shown again.
        ShowMessageBox(m_browser, tableError(m_seeDcon->connection()), kNoticeCaption, QMessageBox::Warning);
        return;
    }
    showCurrentDatabaseButtons(false);
}

void ReportBackup::ToolButton13Click()
{
    if (!m_browser)
        return;
    m_browser->useMainDatabase();
    emptyCardPanelAndPreview();
    m_browser->ToolButton8Click();
    showCurrentDatabaseButtons(true);
}

ReportBackup* AttachBackupCommands(TFreport& browser, TBakSee& viewer, const QString& programDir)
{
    return new ReportBackup(browser, viewer, programDir);
}

} // namespace cv
