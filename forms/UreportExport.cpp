// The records browser's two export commands, "导出" and "照片". The work runs in records/ on a
// thread of its own; this side shows the dialogs, asks the questions and says how it ended.

#include "Clock.h"
#include "ExportTask.h"
#include "FileDialog.h"
#include "MessageBox.h"
#include "Ureport.h"
#include "Usee.h" // completes the type Ureport.h names

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>

namespace cv {

namespace {

// The overwrite question is the export's own.
QString askForFile(QWidget* owner, const QString& title, const QStringList& filters, const QString& filter,
                   const QString& folder, const QString& proposed, QString* chosenFilter)
{
    FileDialog dialog(owner, title, folder);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filter);
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    if (chosenFilter)
        *chosenFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

ExportAnswer askQuestion(QWidget* owner, const ExportQuestion& question)
{
    QMessageBox::StandardButtons buttons;
    switch (question.kind) {
    case ExportQuestion::ReplaceExportFile:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case ExportQuestion::ReplacePhotoFile:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case ExportQuestion::ReplaceListedPhotos:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    }
    switch (ShowMessageBox(owner, question.text(), question.caption(), QMessageBox::Warning, buttons)) {
    case QMessageBox::Ok:
    case QMessageBox::Yes:
        return ExportAnswer::Yes;
    case QMessageBox::No:
        return ExportAnswer::No;
    default:
        return ExportAnswer::Cancel;
    }
}

} // namespace

QString TFreport::shownDatabaseFile() const
{
    // As the browser's connection opens it: a viewed backup through its file: URI, which reads it
    // as it is and creates nothing beside it.
    return connection().databaseName();
}

ExportResult TFreport::runExport(const QString& caption, bool showProgress,
                                 std::function<ExportResult(const ExportControl&)> work)
{
    ExportTask task;
    QProgressDialog progress(this);
    progress.setWindowTitle(caption); // the tray finds it by this title, as it finds the save dialog
    progress.setWindowModality(Qt::WindowModal);
    progress.setLabelText(caption == kPhotoDialogTitle ? QStringLiteral("正在导出照片…")
                                                       : QStringLiteral("正在导出记录…"));
    progress.setCancelButtonText(QStringLiteral("取消"));
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(showProgress ? 300 : 24 * 3600 * 1000);
    progress.setRange(0, 0);
    progress.setValue(0);

    ExportResult result;
    QEventLoop loop;
    connect(&task, &ExportTask::progress, &progress, [&progress](qint64 done, qint64 total) {
        // Counts beyond the bar's int range are scaled down.
        const int shift = total > 1000000000 ? 10 : 0;
        if (progress.maximum() != int(total >> shift))
            progress.setRange(0, int(total >> shift));
        progress.setValue(int(done >> shift));
    });
    connect(&progress, &QProgressDialog::canceled, &task, &ExportTask::cancel);
    connect(&task, &ExportTask::finished, &loop, [&](const ExportResult& r) {
        result = r;
        loop.quit();
    });
    // A question stands over the progress dialog: shown first, the dialog cannot come up later
    // over the question and take the keyboard and mouse from it.
    task.start(std::move(work), [this, showProgress, &progress](const ExportQuestion& q) {
        if (!showProgress)
            return askQuestion(this, q);
        progress.show();
        return askQuestion(&progress, q);
    });
    // The reading cycle and the rest of the program go on in this loop while the rows are written.
    loop.exec();
    progress.hide();
    if (task.isRunning()) // the program is ending: the task stops the export as it goes
        result.status = ExportResult::Cancelled;
    return result;
}

void TFreport::ToolButton10Click()
{
    // The conditions as the list stands now: the citizens it lists, the time range aside.
    const SearchCriteria criteria = m_idSet.criteria();

    QString chosenType;
    const QString chosen = askForFile(
        this, kExportDialogTitle, {kExportXmlFileType, kExportCsvFileType, kExportCsvKindsFileType},
        kExportCsvFileType, m_exportFolder, ProposedExportName(Clock::today()), &chosenType);
    if (chosen.isEmpty())
        return;
    const ExportFormat format = chosenType == kExportXmlFileType        ? ExportFormat::Xml
                                : chosenType == kExportCsvKindsFileType ? ExportFormat::CsvWithKinds
                                                                        : ExportFormat::Csv;
    const RecordExportJob job{shownDatabaseFile(), criteria, format, ExportTargetPath(chosen, format)};
    m_exportFolder = QFileInfo(job.targetPath).absolutePath();

    const ExportResult result = runExport(kExportDialogTitle, true, [job](const ExportControl& control) {
        return RunRecordExport(job, control);
    });
    const QString message = result.message();
    if (!message.isEmpty())
        ShowMessageBox(this, message, result.caption(),
                       result.status == ExportResult::Failed ? QMessageBox::Warning
                                                             : QMessageBox::Information);
}

void TFreport::ToolButton14Click()
{
    // Set for the whole run, however it ends: walking the list must not refresh the card panel.
    PhotoExportBusy = true;
    struct ClearBusy
    {
        bool& busy;
        ~ClearBusy() { busy = false; }
    } clearBusy{PhotoExportBusy};

    const int current = m_idSet.currentRow();
    const QStringList values = m_idSet.rowValues(current);
    const QString number = values.value(2);
    const QString chosen = askForFile(this, kPhotoDialogTitle, {kPhotoFileType}, kPhotoFileType,
                                      m_exportFolder, IsPlainFileName(number) ? number : QString(), nullptr);
    if (chosen.isEmpty())
        return;
    m_exportFolder = QFileInfo(chosen).absolutePath();

    const QMessageBox::StandardButton scope =
        ShowMessageBox(this, kPhotoScopeQuestion, kPhotoScopeCaption, QMessageBox::Information,
                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    PhotoExportJob job;
    job.databasePath = shownDatabaseFile();
    if (scope == QMessageBox::Yes) {
        if (current < 0)
            return;
        job.keys = {m_idSet.keyAt(current)};
        job.singlePath = SinglePhotoPath(chosen);
    } else if (scope == QMessageBox::No) {
        // The list as it stands now: a card recorded meanwhile neither joins nor disturbs the walk.
        job.all = true;
        job.keys = m_idSet.keys();
        job.folder = m_exportFolder;
    } else {
        return;
    }

    const ExportResult result = runExport(kPhotoDialogTitle, job.all, [job](const ExportControl& control) {
        return RunPhotoExport(job, control);
    });
    // After the walk the last row is the current one; the card panel catches up with the next move
    // or activation, as the busy flag still holds it back here.
    if (job.all && result.status == ExportResult::Done && m_idSet.rowCount() > 0)
        m_idSet.setCurrentRow(m_idSet.rowCount() - 1);
    const QString message = result.message();
    if (!message.isEmpty())
        ShowMessageBox(this, message, result.caption(),
                       result.status == ExportResult::Failed ? QMessageBox::Warning
                                                             : QMessageBox::Information);
}

} // namespace cv
