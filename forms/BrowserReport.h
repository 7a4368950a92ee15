#pragma once

#include "Rebuild.h"
#include "Report.h"
#include "ReportData.h"
#include "ReportPreview.h"

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QToolButton;

namespace cv {

class CitizenListModel;
class TFreport;

// The browser's list as the report's rows: the row keys of the list as it stood at the rebuild and
// the selected citizen's columns; a page's rows are read by key from the browser's database when the
// page is laid out.
class CitizenReportData : public report::ReportData
{
public:
    CitizenReportData(const CitizenListModel& list, const QString& connectionName);

    qint64 rowCount() const override { return qint64(m_keys->size()); }
    std::vector<report::ReportRow> rows(qint64 first, int count) const override;
    report::ReportRow currentRow() const override { return m_current; }

private:
    std::shared_ptr<const std::vector<qint64>> m_keys;
    QString m_connectionName;
    report::ReportRow m_current;
};

// The right half of the records browser: the report preview `frPreview1` under its toolbar
// `ToolBar1` with the "ZOOM" menu, the report `frReport1` built from the template `TemplateFile` over
// the browser's list on "报表" and by `Timer1`, filled with the selected citizen before each build.
class BrowserReport : public QObject
{
    Q_OBJECT

public:
    BrowserReport(TFreport& browser, const QString& programDir);

    report::ReportPreview* frPreview1 = nullptr;
    QToolButton* ToolButton1 = nullptr; // "ZOOM"
    QToolButton* ToolButton2 = nullptr; // "打 开"
    QToolButton* ToolButton3 = nullptr; // "保 存"
    QToolButton* ToolButton4 = nullptr; // "设 置"
    QToolButton* ToolButton6 = nullptr; // "修 改"
    QToolButton* ToolButton5 = nullptr; // "打 印"
    QMenu* DropZMenu = nullptr;
    QAction* N5 = nullptr;  // "标准报表"
    QAction* N11 = nullptr; // "证件格式"
    // Which preview command runs its dialog: 0 none, 1 open, 2 save, 3 setup, 4 edit, 5 print.
    int PreviewDialogKind = 0;
    enum PreviewCommand { OpenCommand = 1, SaveCommand, SetupCommand, EditCommand, PrintCommand };

    // The dialog the running preview command shows (its file, setup, print or editor dialog, or its
    // progress dialog while it works), for the tray to bring forward; null between commands.
    QWidget* commandDialog() const { return PreviewDialogKind != 0 ? m_commandDialog.data() : nullptr; }

    report::Report& frReport1() { return m_builder.report(); }

    void Button2Click(); // "报表": rebuild at once
    void Timer1Timer();
    void ToolButton2Click(); // "打 开": a saved prepared report into the preview
    void ToolButton3Click(); // "保 存": the prepared report as a file or a PDF
    void ToolButton4Click(); // "设 置": page setup of the template, laid out again at once
    void ToolButton6Click(); // "修 改": the page editor over the page in view
    void ToolButton5Click(); // "打 印"
    // Closing the browser: pages and template emptied.
    void clearReport();
    // After the database was emptied or the browser returned to it: the prepared pages are dropped
    // and the page area stays empty until the next rebuild shows a report.
    void emptyPreview();

private:
    // Runs one preview command: PreviewDialogKind holds its number while it runs, 0 afterwards.
    template <class Command>
    void runPreviewCommand(PreviewCommand kind, Command&& command)
    {
        PreviewDialogKind = kind;
        command();
        m_commandDialog.clear();
        PreviewDialogKind = 0;
    }
    // The command's dialog of the moment; a command sets it as each of its dialogs opens.
    void setCommandDialog(QWidget* dialog) { m_commandDialog = dialog; }

    void rebuild();
    // A report that a command put into the preview (opened from a file) stays there until the list
    // moves to another citizen or "报表" is pressed: activating the browser alone does not replace it.
    void holdPreview();
    void frReport1BeginDoc(report::Report& report);
    void zoomChosen(QAction* item);
    void templateChosen(QAction* item);
    QToolButton* addButton(const QString& name, const QString& caption, int icon);

    TFreport& m_browser;
    QPointer<QWidget> m_commandDialog;
    report::ReportBuilder m_builder;
    QString m_rareFont;
    std::optional<qint64> m_heldRowKey; // the row selected when the preview was held
    QString m_reportFolder;             // where "打 开" and "保 存" last went
    QString m_databaseFile;             // never opened as a report: only the engine opens it
};

} // namespace cv
