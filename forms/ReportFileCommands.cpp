// The preview's file commands, "打 开" and "保 存": a prepared report saved as a file of our own or
// as a PDF, and a saved one opened into the preview. The work is in report/; this side shows the
// dialogs and says how it ended.

#include "BrowserReport.h"

#include "Backup.h"
#include "Captions.h"
#include "FileDialog.h"
#include "FileName.h"
#include "MessageBox.h"
#include "Output.h"
#include "ReportFile.h"
#include "Ureport.h"
#include "Usee.h" // completes the type Ureport.h names

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPdfWriter>
#include <QProgressDialog>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace cv {

namespace {

const QString kOpenDialogTitle = QStringLiteral("打开");
const QString kSaveDialogTitle = QStringLiteral("另存为");
const QString kReportFileType = QStringLiteral("预览报表文件 (*.%1)").arg(report::kReportFileSuffix);
const QString kPdfFileType = QStringLiteral("PDF 文件 (*.pdf)");
const QString kPdfSuffix = QStringLiteral("pdf");

// Progress of page-by-page work, in a dialog that can cancel it. Modal to the browser: the reading
// cycle goes on, and the dialog's updates let it run between pages.
class PageProgress
{
public:
    // text names the page done and the pages in all (%1, %2); first is shown until the first page.
    PageProgress(QWidget* owner, const QString& title, const QString& first, const QString& text, int pages)
        : m_dialog(owner), m_text(text)
    {
        m_dialog.setObjectName(QStringLiteral("PageProgress"));
        m_dialog.setWindowTitle(title);
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setCancelButtonText(QStringLiteral("取消"));
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        // A short job flashes no dialog.
        m_dialog.setMinimumDuration(300);
        m_dialog.setRange(0, std::max(1, pages));
        m_dialog.setLabelText(first);
        m_dialog.setValue(0);
    }
    QProgressDialog* dialog() { return &m_dialog; }

    // For the work's progress callback: false once the operator cancelled.
    bool step(int done, int total)
    {
        if (m_dialog.maximum() != std::max(1, total))
            m_dialog.setMaximum(std::max(1, total));
        m_dialog.setLabelText(m_text.arg(done).arg(total));
        m_dialog.setValue(done);
        return !m_dialog.wasCanceled();
    }
    // Its own timer would otherwise still bring it up, over the message that follows.
    void finish()
    {
        m_dialog.hide();
        m_dialog.reset();
    }

private:
    QProgressDialog m_dialog;
    QString m_text;
};

// Passes writes on to a file and remembers the first one that did not go through whole. The PDF
// writer does not look at what its writes return, and the file itself forgets a failed buffered
// write (a full disk) by the time it is committed.
class CheckedOutput : public QIODevice
{
public:
    explicit CheckedOutput(QFileDevice& file) : m_file(file) { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    bool failed() const { return m_failed; }
    QString reason() const { return m_reason; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (m_failed)
            return -1;
        errno = 0;
        const qint64 written = m_file.write(data, size);
        if (written != size) {
            // The system's reason ("No space left on device"); the file's own text is often only
            // "Unknown error" here.
            const int code = errno;
            m_failed = true;
            m_reason = code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : m_file.errorString();
        }
        return written;
    }

private:
    QFileDevice& m_file;
    bool m_failed = false;
    QString m_reason;
};

// Writes the report into a temporary file beside path, which takes the name only when everything
// was written: a cancelled or failed save leaves no partial file and an earlier file as it was.
report::PaintOutcome saveReport(const report::PreparedReport& prepared, const QString& path, bool pdf,
                                PageProgress& progress, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return report::PaintOutcome::Failed;
    }
    // The pages hold citizens' records: only the user may read them, as the exports and backups.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    CheckedOutput output(file);
    const auto step = [&progress](int done, int total) { return progress.step(done, total); };
    report::PaintOutcome outcome;
    if (pdf) {
        QPdfWriter writer(&output);
        writer.setTitle(prepared.title());
        writer.setCreator(QCoreApplication::applicationName());
        writer.setPageLayout(prepared.pageLayout());
        outcome = report::PaintPages(prepared, writer, 0, prepared.pageCount() - 1, step, error);
    } else {
        outcome = report::WriteReportFile(prepared, output, step, error);
    }
    if (output.failed() || (outcome == report::PaintOutcome::Done && !file.flush())) {
        *error = output.failed() ? output.reason() : file.errorString();
        outcome = report::PaintOutcome::Failed;
    }
    if (outcome != report::PaintOutcome::Done) {
        file.cancelWriting();
        return outcome;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return report::PaintOutcome::Failed;
    }
    return report::PaintOutcome::Done;
}

} // namespace

void BrowserReport::ToolButton3Click()
{
    const std::shared_ptr<const report::PreparedReport> prepared = frPreview1->report();
    if (!prepared || prepared->pageCount() == 0) {
        ShowMessageBox(&m_browser, QStringLiteral("预览中没有报表，无可保存。"), kNoticeCaption,
                       QMessageBox::Information);
        return;
    }
    runPreviewCommand(SaveCommand, [&] {
        FileDialog dialog(&m_browser, kSaveDialogTitle, m_reportFolder);
        setCommandDialog(&dialog);
        // The overwrite question comes after the type's suffix is added, below.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters({kReportFileType, kPdfFileType});
        dialog.selectNameFilter(kReportFileType);
        // The title of an opened file is outside input: proposed only when it is a plain name.
        if (IsPlainFileName(prepared->title()))
            dialog.selectFile(prepared->title());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        QString path = dialog.selectedFiles().constFirst();
        // A name ending in one of the two types is saved as that type; any other gets the chosen
        // type's suffix.
        const QString suffix = QFileInfo(path).suffix().toLower();
        bool pdf = suffix == kPdfSuffix;
        if (!pdf && suffix != report::kReportFileSuffix) {
            pdf = dialog.selectedNameFilter() == kPdfFileType;
            path += u'.' + (pdf ? kPdfSuffix : report::kReportFileSuffix);
        }
        m_reportFolder = QFileInfo(path).absolutePath();
        const QString shownPath = QDir::toNativeSeparators(path);
        if (QFileInfo::exists(path) &&
            ShowMessageBox(&m_browser, QStringLiteral("“%1”已经存在，要替换它吗？").arg(shownPath),
                           kQuestionCaption, QMessageBox::Question,
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;

        PageProgress progress(&m_browser, kSaveDialogTitle, QStringLiteral("正在保存…"),
                              QStringLiteral("正在保存第 %1 页，共 %2 页…"), prepared->pageCount());
        setCommandDialog(progress.dialog());
        QString error;
        const report::PaintOutcome outcome = saveReport(*prepared, path, pdf, progress, &error);
        progress.finish();
        if (outcome == report::PaintOutcome::Failed)
            ShowMessageBox(&m_browser, QStringLiteral("保存失败：%1\n%2").arg(shownPath, error),
                           kWarningCaption, QMessageBox::Warning);
    });
}

void BrowserReport::ToolButton2Click()
{
    runPreviewCommand(OpenCommand, [&] {
        FileDialog dialog(&m_browser, kOpenDialogTitle, m_reportFolder);
        setCommandDialog(&dialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters({kReportFileType});
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        const QString path = dialog.selectedFiles().constFirst();
        m_reportFolder = QFileInfo(path).absolutePath();
        if (IsLiveDatabaseFile(path, m_databaseFile)) {
            ShowMessageBox(&m_browser,
                           QStringLiteral("无法打开“%1”：\n它是程序正在使用的数据库文件，不是报表文件。")
                               .arg(QDir::toNativeSeparators(path)),
                           kWarningCaption, QMessageBox::Warning);
            return;
        }

        // Every page is checked before anything is shown: a damaged file leaves the preview as it was.
        PageProgress progress(&m_browser, kOpenDialogTitle, QStringLiteral("正在检查报表文件…"),
                              QStringLiteral("正在检查第 %1 页，共 %2 页…"), 0);
        setCommandDialog(progress.dialog());
        std::shared_ptr<const report::PreparedReport> opened;
        QString error;
        const report::PaintOutcome outcome = report::ReadReportFile(
            path, &opened, [&progress](int done, int total) { return progress.step(done, total); }, &error);
        progress.finish();
        if (outcome == report::PaintOutcome::Failed) {
            ShowMessageBox(&m_browser,
                           QStringLiteral("无法打开“%1”：\n%2").arg(QDir::toNativeSeparators(path), error),
                           kWarningCaption, QMessageBox::Warning);
            return;
        }
        if (outcome != report::PaintOutcome::Done)
            return;
        frPreview1->setReport(opened);
        holdPreview();
    });
}

} // namespace cv
