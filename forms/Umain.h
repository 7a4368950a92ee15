#pragma once

#include "CardKindView.h"
#include "Countdowns.h"
#include "CycleHost.h"
#include "FillComponent.h"
#include "SettingsFile.h"
#include "TargetPicking.h"
#include "ui_Umain.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace cv {

class Database;
class ReadingCycle;
class Recorder;
class ServerSync;
struct ServerStatus;

// The program's other windows, as far as the main window looks after them. Each is absent until
// its window exists; the tray icon and the menu take only those into account that are there.
struct CompanionWindows
{
    QPointer<QWidget> browser;        // TFreport
    QPointer<QWidget> searchDialog;   // TFDlgSee
    QPointer<QWidget> baudDialog;     // TFComSet
    QPointer<QWidget> settingsDialog; // TFSetup
    QPointer<QWidget> backupViewer;   // TBakSee
    // The dialog (or progress dialog) of the browser's running preview command, or null.
    std::function<QWidget*()> previewDialog;
    // The texts of the open settings dialog's hide and clear delay fields.
    std::function<std::pair<QString, QString>()> settingsDialogDelayTexts;
    // Creates the about box and shows it modally; it frees itself when closed.
    std::function<void(QWidget* owner)> showAboutBox;
    // Runs the settings dialog (SpeedButton10).
    std::function<void()> showSettingsDialog;
    // Brings the showing browser up to date after a card was recorded and moves it to the number.
    std::function<void(const QString& idNumber)> refreshBrowser;
};

// The main window: the card as read, the command buttons, the tray icon and the compact view.
// It shows what the reading cycle hands it and keeps the settings record for the whole run.
class TForm1 : public QWidget, public CycleHost
{
    Q_OBJECT

public:
    static inline const QString kCaption = QStringLiteral("澜棱第二代居民身份证验证软件");
    static inline const QString kAboutCaption = QStringLiteral("关于澜棱");

    // programDir holds FillInfo.ini and the work files; database is open and outlives the window.
    TForm1(const QString& programDir, Database& database, QWidget* parent = nullptr);
    ~TForm1() override;

    void setCompanions(CompanionWindows companions);

    const Ui::TForm1& widgets() const { return ui; }
    // The kinds' own fields, captions and markers beside the form's widgets.
    const CardKindView& kindView() const { return *m_kindView; }
    ReadingCycle& cycle() { return *m_cycle; }
    Recorder& recorder() { return *m_recorder; }
    FillComponent& settings() { return m_settings; }
    Countdowns& countdowns() { return m_countdowns; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QMenu* Pop1() const { return m_pop1; }
    QString rareFontName() const { return m_rareFontName; }
    bool saveRawData() const { return m_saveRawData; }
    // The settings dialog switches the raw card files on and off.
    void setSaveRawData(bool on) { m_saveRawData = on; }
    // The desk's sending to the shared server; null without one.
    ServerSync* serverSync() const { return m_serverSync.get(); }
    // The settings dialog changed the shared server: sending stops, or starts anew with them.
    void applyServerSettings(const ServerSettings& server);
    bool managementShown() const { return m_managementShown; }
    // The exit command was given (possibly while the window was still being made).
    bool exitRequested() const { return m_closing; }
    // Whether the desktop has a tray to hide the window in; tests may decide it.
    void setTrayHostCheck(std::function<bool()> check) { m_trayHostCheck = std::move(check); }

    // Compact mode is the frameless card-sized view; its width tells it.
    bool isCompact() const;
    void compactSwitch();

    void trayLeftClick();
    void trayRightClick();

    void SpeedButton4Click(); // exit
    void SpeedButton5Click(); // management fields
    void SpeedButton3Click(); // target setting on and off
    void SpeedButton7Click(); // fill the targets now
    bool targetSettingOn() const { return m_targetMode.isOn(); }
    void HideMainWindow();

    // The window's message box with a choice of buttons; returns the one pressed.
    QMessageBox::StandardButton ShowMessageBox(const QString& text, const QString& caption,
                                               QMessageBox::Icon icon, QMessageBox::StandardButtons buttons);

    // CycleHost
    void setStatusText(const QString& text) override;
    void setStartButtonCaption(const QString& caption) override;
    void setReaderButtonsEnabled(bool enabled) override;
    void clearCardDisplay() override;
    void showCard(const CardDisplay& card) override;
    void showManagement(const QString& iin, const QString& sn, const QString& dn) override;
    void setElapsedText(const QString& text) override;
    void setRegionText(const QString& text) override;
    void showNewAddress(const QString& text) override;
    void showPhoto(const QImage& photo) override;
    void ShowMessageBox(const QString& text, const QString& caption, MessageIcon icon) override;
    void beep() override;
    void wait(int ms) override;
    void CheckHideAndClear() override;
    void ArmAfterCard() override;
    void FillAllTargets() override;
    void FillTarget(int target, const QString& text) override;
    bool managementFieldsShown() const override { return m_managementShown; }
    CycleSettings cycleSettings() const override;
    QString recordVerification(const strInfo& card, const QString& photoJpeg) override;
    void closeMainWindow() override;

signals:
    // The window has closed for good; the program ends.
    void exited();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void createTrayIcon();
    void loadPicture(QLabel* target, const QString& path);
    void clearDisplayFields();
    void centreOnScreen();
    void setFrameless(bool frameless);
    void SpeedButton6Click();
    void N1Click();
    bool photoDragEvent(QEvent* event);
    QList<QLabel*> markers() const;
    // Each marker shows in target setting while its field is on show.
    void updateMarkers();
    bool markerEvent(QLabel* marker, QEvent* event);
    void S1MouseDown(QLabel* marker, const QMouseEvent* event);
    void S1MouseUp(QLabel* marker, const QMouseEvent* event);
    bool browserShowing() const;
    // The left click's step on the tray icon; without activate nothing takes the focus.
    void leftClickStep(bool activate);
    bool trayHostAvailable() const;
    void showStartupProgress();
    void startServerSync(const ServerSettings& server);
    void stopServerSync(bool turnOff);
    void takeServerStatus(const ServerStatus& status);
    void showServerStatus();

    Ui::TForm1 ui;
    std::unique_ptr<CardKindView> m_kindView;
    QString m_programDir;
    Database& m_database;
    FillComponent m_settings;
    Countdowns m_countdowns;
    ReadingCycle* m_cycle = nullptr;
    Recorder* m_recorder = nullptr; // keeps verifications while the database is locked
    // The start-up's preparation of the database, told in the status line.
    static constexpr int kStartupOtherTextMs = 5000; // another text stays this long before progress
    QTimer* m_startupWatch = nullptr;
    QString m_startupShown;    // the progress text last shown
    QString m_startupReplaced; // what the progress replaced, given back at the end
    QString m_startupOther;    // the last text that came from elsewhere
    QElapsedTimer m_startupOtherSince;
    std::unique_ptr<ServerSync> m_serverSync;
    // The server's words: its own line under the buttons and the tray's tooltip. Counts change with
    // every card and every batch sent, so they are shown at most once a second.
    static constexpr int kServerShowEveryMs = 1000;
    QTimer* m_serverShowTimer = nullptr;
    QString m_serverText;       // the latest status in words
    int m_serverTone = 0;       // how it is coloured: 0 neutral, 1 good, 2 fault
    bool m_serverDirty = false; // a status came while the timer was running
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_pop1 = nullptr;
    QAction* m_n1 = nullptr;
    QAction* m_n2 = nullptr;
    QAction* m_n3 = nullptr;
    QAction* m_aaa1 = nullptr;
    CompanionWindows m_companions;

    QString m_rareFontName;
    bool m_saveRawData = true;
    bool m_managementShown = false;
    bool m_closing = false;
    std::function<bool()> m_trayHostCheck;
    bool m_noTrayTold = false;
    QSize m_frameExtra; // what the window manager's frame adds in normal mode
    TargetMode m_targetMode;
    bool m_dragCursor = false; // a marker is being dragged with the left button

    // Dragging the window by the photo in compact mode.
    bool m_photoPressed = false;
    bool m_photoDragging = false;
    QPoint m_pressGlobal;
    QPoint m_dragOffset;
};

} // namespace cv
