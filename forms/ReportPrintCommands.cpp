// The preview's page setup ("设 置") and printing ("打 印").
#include "BrowserReport.h"

#include "Captions.h"
#include "CupsJob.h"
#include "MessageBox.h"
#include "Output.h"
#include "PrintJob.h"
#include "Ureport.h"
#include "Usee.h" // Ureport.h holds a QPointer to the search dialog

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPageRanges>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <filesystem>
#include <memory>

namespace cv {

namespace {

// What the print server is told besides the document: the paper, the copies it makes, two-sided
// printing, and what was chosen under the dialog's printer properties.
QList<QPair<QByteArray, QByteArray>> JobOptions(QPrinter& printer, const report::PrintRequest& request)
{
    QList<QPair<QByteArray, QByteArray>> options;
    auto add = [&](const QByteArray& name, const QByteArray& value) {
        options.append(qMakePair(name, value));
    };
    add("media", printer.pageLayout().pageSize().key().toLatin1());
    if (request.printerMakesCopies && request.copies > 1) {
        add("copies", QByteArray::number(request.copies));
        add("Collate", request.collate ? "True" : "False");
    }
    switch (printer.duplex()) {
    case QPrinter::DuplexNone:
        break;
    case QPrinter::DuplexShortSide:
        add("sides", "two-sided-short-edge");
        break;
    default:
        add("sides", "two-sided-long-edge");
        break;
    }
    // The printer properties the dialog collected, as name, value, name, value ...
    constexpr auto kDialogOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);
    const QStringList chosen = printer.printEngine()->property(kDialogOptions).toStringList();
    for (qsizetype i = 0; i + 1 < chosen.size(); i += 2)
        add(chosen[i].toLocal8Bit(), chosen[i + 1].toLocal8Bit());
    return options;
}

} // namespace

void BrowserReport::ToolButton4Click()
{
    const std::shared_ptr<const report::PreparedReport> shown = frPreview1->report();
    if (shown && shown->isStored()) {
        ShowMessageBox(&m_browser,
                       QStringLiteral("预览中的报表是从文件打开的，版面已经排定，不能更改页面设置。"
                                      "按“报表”重新生成报表后再设置。"),
                       kNoticeCaption, QMessageBox::Information);
        return;
    }
    // The setup is for the template every rebuild uses from now on.
    const QString templateFile = m_browser.TemplateFile;
    QString why;
    const std::optional<QPageLayout> current = m_builder.pageLayout(templateFile, &why);
    if (!current) {
        ShowMessageBox(&m_browser, why + QStringLiteral("无法进行页面设置。"), kNoticeCaption,
                       QMessageBox::Information);
        return;
    }
    runPreviewCommand(SetupCommand, [&] {
        // On a PDF printer the setup offers every paper size and asks no printer for its own; making
        // the printer object asks the print server only which printer is the default, a quick local request.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageLayout(*current);
        QPageSetupDialog dialog(&printer, &m_browser);
        dialog.setWindowTitle(QStringLiteral("页面设置"));
        setCommandDialog(&dialog);
        if (dialog.exec() != QDialog::Accepted)
            return;
        QString refused;
        if (!m_builder.setPageLayout(templateFile, printer.pageLayout(), &refused)) {
            ShowMessageBox(&m_browser, refused, kWarningCaption, QMessageBox::Warning);
            return;
        }
        rebuild();
    });
}

void BrowserReport::ToolButton5Click()
{
    // The report as it stands now; a rebuild while the job runs does not change what is printed.
    const std::shared_ptr<const report::PreparedReport> shown = frPreview1->report();
    if (!shown || shown->pageCount() == 0) {
        ShowMessageBox(&m_browser, QStringLiteral("没有可以打印的报表页。"), kNoticeCaption,
                       QMessageBox::Information);
        return;
    }
    const int pageCount = shown->pageCount();
    runPreviewCommand(PrintCommand, [&] {
        // Made only now: looking up the print server's printers can take seconds.
        QPrinter printer(QPrinter::HighResolution);
        printer.setFullPage(true);
        printer.setPageLayout(shown->pageLayout());
        printer.setDocName(shown->title());
        // The range boxes show the page count; "all pages" stays chosen.
        printer.setFromTo(1, pageCount);
        printer.setPrintRange(QPrinter::AllPages);
        QPrintDialog dialog(&printer, &m_browser);
        dialog.setWindowTitle(QStringLiteral("打印"));
        dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCollateCopies |
                          QAbstractPrintDialog::PrintShowPageSize | QAbstractPrintDialog::PrintToFile);
        dialog.setMinMax(1, pageCount);
        setCommandDialog(&dialog);
        if (dialog.exec() != QDialog::Accepted)
            return;

        // The pages go into a PDF of the program's own first, which becomes the print job (or the
        // chosen file) only once it is complete: a cancelled or failed job reaches no printer and
        // leaves no partial file under the chosen name.
        const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
        const QString chosenFile = printer.outputFileName();
        const QString queue = printer.printerName(); // gone once the pages go to a file
        report::PrintRequest request;
        // "1-2" and "1,3-5" alike: the ranges as given.
        if (printer.printRange() == QPrinter::PageRange)
            for (const QPageRanges::Range& range : printer.pageRanges().toRangeList())
                request.ranges.append({range.from, range.to});
        request.copies = printer.copyCount();
        request.collate = printer.collateCopies();
        request.printerMakesCopies = !toFile && printer.supportsMultipleCopies();
        const QList<QPair<QByteArray, QByteArray>> jobOptions =
            toFile ? QList<QPair<QByteArray, QByteArray>>() : JobOptions(printer, request);
        const QList<int> pages = report::PrintSequence(pageCount, request);
        const qint64 printed = report::PrintedPageCount(pageCount, request);
        if (pages.isEmpty())
            return;
        if (printed > report::kLongPrintJob &&
            ShowMessageBox(&m_browser, QStringLiteral("要打印 %1 页，确实要打印吗？").arg(printed),
                           kQuestionCaption, QMessageBox::Question,
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;

        QTemporaryDir spool;
        std::unique_ptr<QTemporaryFile> beside;
        QString partial;
        if (toFile) {
            const QFileInfo chosen(chosenFile);
            beside = std::make_unique<QTemporaryFile>(
                chosen.dir().filePath(chosen.completeBaseName() + QStringLiteral("-XXXXXX.pdf")));
            if (beside->open()) {
                partial = beside->fileName();
                beside->close();
            }
        } else if (spool.isValid()) {
            partial = spool.filePath(QStringLiteral("job.pdf"));
        }
        if (partial.isEmpty()) {
            ShowMessageBox(
                &m_browser,
                QStringLiteral("打印失败：无法建立临时文件（%1）。")
                    .arg(QDir::toNativeSeparators(toFile ? QFileInfo(chosenFile).path() : QDir::tempPath())),
                kWarningCaption, QMessageBox::Warning);
            return;
        }
        printer.setOutputFileName(partial);

        QProgressDialog progress(QStringLiteral("正在打印……"), QStringLiteral("取消"), 0, int(pages.size()),
                                 &m_browser);
        progress.setWindowTitle(QStringLiteral("打印"));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(0);
        progress.setAutoReset(false);
        setCommandDialog(&progress);
        progress.show();
        QString error;
        const report::PaintOutcome outcome = report::PaintPages(
            *shown, printer, pages,
            [&](int done, int) {
                progress.setValue(done);
                QCoreApplication::processEvents();
                return !progress.wasCanceled();
            },
            &error);
        progress.close();
        if (outcome == report::PaintOutcome::Cancelled)
            return;
        if (outcome == report::PaintOutcome::Done && printer.printerState() != QPrinter::Error) {
            if (toFile) {
                // Takes the chosen name in one step, replacing a file of that name only now.
                std::error_code failed;
                std::filesystem::rename(QFile::encodeName(partial).toStdString(),
                                        QFile::encodeName(chosenFile).toStdString(), failed);
                if (!failed)
                    return;
                error =
                    QStringLiteral("无法写入 %1：%2")
                        .arg(QDir::toNativeSeparators(chosenFile), QString::fromLocal8Bit(failed.message()));
            } else if (report::SubmitToPrintServer(queue, partial, shown->title(), jobOptions, &error) != 0) {
                return;
            }
        }
        ShowMessageBox(
            &m_browser,
            QStringLiteral("打印失败：%1").arg(error.isEmpty() ? QStringLiteral("打印机出错") : error),
            kWarningCaption, QMessageBox::Warning);
    });
}

} // namespace cv
