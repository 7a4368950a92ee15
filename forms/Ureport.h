#pragma once

#include "CardKinds.h"
#include "CitizenListModel.h"
#include "Export.h"
#include "Verifications.h"
#include "ui_Ureport.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

namespace cv {

class BrowserReport;
class Database;
class TFDlgSee;

// The card panel's photo: JPEG (JFIF) or Windows bitmap, the bitmap with the colour of its pixel at
// (2, 2) made transparent so that the card shows through its background. A null image: no photo.
QImage CardPanelPhoto(const QByteArray& bytes);

// The card panel's birth date: year "年" month "月" day "日" from a stored yyyy-mm-dd, with only the
// parts a shorter text has.
QString CardPanelBirthday(const QString& birthDay);

// The card panel's captions for a card of the kind (the resident card's where the kind keeps
// them) and the kind's name over the card (empty: the resident card, which is not named).
struct CardPanelLayout
{
    QString title;
    QString folkCaption = QStringLiteral("民族");
    QString addressCaption = QStringLiteral("住址");
    QString numberCaption = QStringLiteral("公民身份号码");
};
CardPanelLayout CardPanelLayoutOf(CardKind kind);

// The records browser ("数据查询"): the citizen list over the whole database with its search and
// sort, the verification times of the selected citizen, a card-like view of that citizen and the
// counts; on the right the report preview.
//
// For the commands that live in other parts of the program:
//   IDSet()           the citizen list (criteria, rows in order, columns of a row, current row)
//   TimeSet()         the selected citizen's verification times (after the search's time range)
//   connection()      the database the browser reads now: the main one, or a viewed backup
//   useDatabase(name) shows another open connection (read-only backup); useMainDatabase() returns
//   RegionText, LastScrollTime, PhotoExportBusy, TemplateFile: state that the report and the photo
//                     export read and set
//   Timer1            the report rebuild timer (200 ms); the row refresh starts it
//   widgets().Panel2, ToolBar1, PreviewArea (an empty container with the layout PreviewLayout): the
//                     report preview's place
//   ToolButton9..ToolButton14 are present and disabled; each command enables its own button and
//                     connects its click. FormShow does not touch "备份"/"缺省": the backup commands do.
//   closed()          the window was closed (the report is cleared then)
class TFreport : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kCaption = QStringLiteral("数据查询");
    // Shown over the list while it is not yet in the order asked for.
    static inline const QString kPreparingOrderText = QStringLiteral("正在准备排序，请稍候……");

    // database is open and outlives the window; programDir holds FillInfo.ini.
    TFreport(Database& database, const QString& programDir, QWidget* parent = nullptr);
    ~TFreport() override;

    void setSearchDialog(TFDlgSee* dialog);
    // The report preview of the right half, its toolbar and the report itself.
    BrowserReport& report() { return *m_report; }

    const Ui::TFreport& widgets() const { return ui; }
    CitizenListModel& IDSet() { return m_idSet; }
    VerificationListModel& TimeSet() { return m_timeSet; }
    QSqlDatabase connection() const;
    // The current database, which the main window records into.
    Database& database() const { return m_database; }
    bool viewingMainDatabase() const { return m_viewingMain; }
    void useDatabase(const QString& connectionName);
    void useMainDatabase();

    // Status bar panels 0 to 3.
    QString statusText(int panel) const;

    // After a card was recorded while the browser shows: the list gains the card's citizen, keeping
    // sort and search, and moves to it; the card panel follows only while the browser is active.
    // A viewed backup is left as it is.
    void recorded(const QString& idNumber);

    void ToolButton7Click(); // search
    void ToolButton8Click(); // show all
    void DBGrid1TitleClick(int column);
    void rowRefresh();
    void verificationCounts();
    void ToolButton10Click(); // export of the records
    void ToolButton14Click(); // export of the photos
    // Empties the six value labels of the card panel and hides the photo.
    void clearCardPanel();

    // Empties the report preview: its prepared pages dropped, its page area hidden until the next
    // rebuild shows a report. The backup commands call it after emptying the current database and
    // on returning to it; tests may replace it.
    std::function<void()> emptyReportPreview;

    // State read and set by the report and the photo export.
    QString RegionText;
    QDateTime LastScrollTime;
    bool PhotoExportBusy = false;
    QString TemplateFile;
    QTimer* Timer1 = nullptr;

signals:
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void currentRowMoved(int row);
    void showRowInGrid(int row);
    bool guardOpen() const;
    void showPhoto(const QString& number);
    void showCardKind(CardKind kind);
    // The kind's own fields the card panel shows, read for the current row (a row of another kind
    // only: an earlier version's file has no such columns).
    struct KindPanelTexts
    {
        QString passNumber;
        QString englishName;
    };
    KindPanelTexts kindPanelTexts() const;
    void Panel7Resize();
    void followOrderReadiness();
    void showOrderState();
    bool wheelOverGrid(QObject* watched, QEvent* event);
    void setStatus(int panel, const QString& text);
    void showCitizenCount();
    QString shownDatabaseFile() const;
    ExportResult runExport(const QString& caption, bool showProgress,
                           std::function<ExportResult(const ExportControl&)> work);

    Ui::TFreport ui;
    Database& m_database;
    QString m_programDir;
    CitizenListModel m_idSet;
    VerificationListModel m_timeSet;
    QPointer<TFDlgSee> m_searchDialog;
    BrowserReport* m_report = nullptr;
    QLabel* m_panels[4] = {};
    QLabel* m_orderNotice = nullptr;
    QLabel* m_kindTitle = nullptr;
    QTimer* m_orderWatch = nullptr;
    QPixmap m_cardFace;
    bool m_viewingMain = true;
    bool m_syncingGrid = false;
    QString m_exportFolder; // where the last export went, for the next save dialog
};

struct CompanionWindows;

// The main window's side: "数据查询" and the tray show the browser, its search dialog counts as one
// of its dialogs, and each recorded card refreshes it.
void AttachBrowser(CompanionWindows& companions, TFreport& browser, TFDlgSee& searchDialog);

} // namespace cv
