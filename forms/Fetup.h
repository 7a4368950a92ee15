#pragma once

#include "FillComponent.h"
#include "Server.h"
#include "SettingsFile.h"
#include "ui_Fetup.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <utility>

class QLabel;
class QLineEdit;

namespace cv {

class Countdowns;
class ReadingCycle;
class TFComSet;
class TForm1;
struct CompanionWindows;

// A number typed into one of the settings dialog's fields: a 32-bit signed decimal integer.
bool ParseSettingNumber(const QString& text, qint32* value);

// The settings dialog. Most options act on the settings record at once and reach FillInfo.ini at the
// next save; the raw-data switch is written to the file at once, the picture paths by the main
// window after OK. Everything it changes belongs to the main window and outlives the dialog.
class TFSetup : public QDialog
{
    Q_OBJECT

public:
    static constexpr qint32 kDefaultHideTime = 5;
    static constexpr qint32 kDefaultClearTime = 15;
    static constexpr qint32 kDefaultMaxRecord = 100000;

    // programDir holds FillInfo.ini; cycle gives the reader's port and the reading timer for the
    // baud change; mainWindow owns the message boxes, and the dialog is centred on it.
    TFSetup(FillComponent& settings, Countdowns& countdowns, const QString& programDir, ReadingCycle& cycle,
            TFComSet& baudDialog, QWidget* mainWindow = nullptr);

    const Ui::TFSetup& widgets() const { return ui; }

    // The texts of the two delay fields, for the exit command while the dialog is open.
    std::pair<QString, QString> delayTexts() const;

    // The main window after OK: the background picture into background, then the logo into logo.
    // A file that exists is shown, and only when it loaded is its path stored; an empty path, or
    // one that names no file, stores the empty path and leaves the picture on screen as it is.
    void applyPictures(QLabel* background, QLabel* logo);

    void SpeedButton8Click(); // baud change

    // The shared server's fields as they stand, texts trimmed.
    ServerSettings serverFromFields() const;
    // Tries a connection with the fields' settings on a worker thread; the result shows in the group.
    void testServerConnection();
    // Whether a connection test is under way.
    bool serverTestRunning() const;

signals:
    // The raw-data switch was set: the main window keeps the raw card files from now on, or not.
    void saveRawDataChanged(bool on);
    // The shared server's settings were changed and written to FillInfo.ini.
    void serverSettingsChanged(const cv::ServerSettings& server);

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void FormClose();
    void AutoHideCheckBoxClick();
    void AutoClearCheckBoxClick();
    void CheckBox1Click();
    void esHideTimeExit();
    void esClearExit();
    void MaxRecordExit();
    void choosePicture(QLineEdit* field);
    void applyPicture(QLabel* target, const QString& path, bool logo);
    void leaveDelayField(QLineEdit* field, qint32& setting, qint32 fallback, const QString& message,
                         void (Countdowns::*setDelay)(int));
    void takeDelayField(QLineEdit* field, qint32& setting, qint32 fallback,
                        void (Countdowns::*setDelay)(int));
    void reportWrite(const QString& error);
    void showServerSettings(const ServerSettings& server);
    void saveServerSettings();
    void showServerTestResult(bool ok, const QString& text);
    QMessageBox::StandardButton message(const QString& text, const QString& caption, QMessageBox::Icon icon);

    Ui::TFSetup ui;
    FillComponent& m_settings;
    Countdowns& m_countdowns;
    QString m_programDir;
    ReadingCycle& m_cycle;
    TFComSet& m_baudDialog;
    QPointer<QWidget> m_mainWindow;
    QFutureWatcher<ServerTest>* m_serverTest = nullptr;
};

// Hooks the settings dialog, its baud-rate list and the about box into the main window: the button
// "参数设置" runs the dialog modally and puts the chosen pictures in place after OK, the tray menu's
// "关于" makes a new about box, and the raw-data switch reaches the window.
void AttachDialogs(CompanionWindows& companions, TForm1& form, TFComSet& baudDialog, TFSetup& settingsDialog);

} // namespace cv
