/*
 * Fills the settings dialog from the settings record and the settings file at each opening and
 * carries the changes back by several routes. Options and delays go into the shared record on a
 * click or when a field is left, some again in done(); the delays also reach Countdowns. The
 * raw-data switch is written at once, the server group only on OK and if changed. Picture paths
 * wait for applyPictures, called after an accepted exec(). A baud change stops the reading timer
 * meanwhile, and a connection test runs on a worker thread.
 */
#include "Fetup.h"

#include "Backup.h"
#include "Countdowns.h"
#include "Database.h"
#include "FileDialog.h"
#include "MessageBox.h"
#include "ReaderLibrary.h"
#include "ReadingCycle.h"
#include "SettingsFile.h"
#include "UComSet.h"
#include "Uabout.h"
#include "Umain.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFocusEvent>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPixmap>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace cv {

namespace {

const QString kHideTimeWrong = QStringLiteral("自动隐藏时间设置不正确，请重新设置或者按默认值！");
const QString kClearTimeWrong = QStringLiteral("自动清除时间设置不正确，请重新设置或者按默认值！");
const QString kMaxRecordWrong = QStringLiteral("身份证数提示设置不正确，请重新设置或者按默认值！");
const QString kNotConnected = QStringLiteral("请先连接验证机具机具");
const QString kPortFailed = QStringLiteral("端口打开失败/端口号不合法");
const QString kSamPortUnusable = QStringLiteral("无法获得该SAM_V的波特率，该SAM_V串口不可用。");
const QString kTimeout = QStringLiteral("超时，设置不成功。");
const QString kBadParameter = QStringLiteral("输入参数数值错误。");
const QString kBaudSet = QStringLiteral("设置成功。");
const QString kRateRefused = QStringLiteral("波特率应为正整数，请从列表中选择或重新输入！");
const QString kNotSaved = QStringLiteral("设置未能保存：");
// %1 takes the label of the first field whose text does not fit.
const QString kServerTextUnfit =
    QStringLiteral("服务器设置未能保存：“%1”中有设置文件不能保存的字符，请改用其他写法。");
const QString kServerTesting = QStringLiteral("正在连接……");

bool isDigit(QChar c)
{
    // QChar::isDigit would also accept the digits of other scripts, such as full-width ones.
    return c >= u'0' && c <= u'9';
}

// Waits with the event loop running, so the windows keep painting; clicks wait until it is over.
void pause(int ms)
{
    // Timers and queued signals still run inside this loop, so the program's state may have
    // changed when it returns.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString pictureFilter()
{
    // The patterns come from the image formats Qt can read here. With bmp and png alone the first
    // filter would read "图片文件 (*.bmp *.png)".
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return QStringLiteral("图片文件 (%1);;所有文件 (*)").arg(patterns.join(u' '));
}

} // namespace

bool ParseSettingNumber(const QString& text, qint32* value)
{
    // toInt fails on empty text, on other characters and on overflow: " 15 " gives 15,
    // "2147483648" fails. A leading sign is accepted. On failure *value stays as the caller set
    // it.
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (ok)
        *value = number;
    return ok;
}

// The settings, countdowns, cycle and baud dialog are held by reference and must outlive this
// dialog. The main window is held by a guarded pointer, which turns null when the window goes.
TFSetup::TFSetup(FillComponent& settings, Countdowns& countdowns, const QString& programDir,
                 ReadingCycle& cycle, TFComSet& baudDialog, QWidget* mainWindow)
    : m_settings(settings), m_countdowns(countdowns), m_programDir(programDir), m_cycle(cycle),
      m_baudDialog(baudDialog), m_mainWindow(mainWindow)
{
    ui.setupUi(this);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    setFixedSize(size());
    ui.CheckBox1->hide();

    // The three number fields share one event filter, which restricts typing and checks the number
    // when a field is left.
    for (QLineEdit* field : {ui.esHideTime, ui.esClear, ui.MaxRecord}) {
        field->installEventFilter(this);
        field->setInputMethodHints(Qt::ImhDigitsOnly);
    }

    // clicked is emitted for the operator's clicks but not for setChecked, so FormShow can fill
    // the boxes without setting these handlers off.
    connect(ui.AutoFillCheckBox, &QCheckBox::clicked, this, [this](bool on) { m_settings.AutoFill = on; });
    connect(ui.AutoPushDatabaseCheckBox, &QCheckBox::clicked, this,
            [this](bool on) { m_settings.AutoPushDatabase = on; });
    connect(ui.ReadAdd, &QCheckBox::clicked, this, [this](bool on) { m_settings.bReadNewAddr = on; });
    connect(ui.AutoHideCheckBox, &QCheckBox::clicked, this, &TFSetup::AutoHideCheckBoxClick);
    connect(ui.AutoClearCheckBox, &QCheckBox::clicked, this, &TFSetup::AutoClearCheckBoxClick);
    connect(ui.CheckBox1, &QCheckBox::clicked, this, &TFSetup::CheckBox1Click);
    connect(ui.SpeedButton1, &QToolButton::clicked, this, [this] { choosePicture(ui.bkPic); });
    connect(ui.SpeedButton2, &QToolButton::clicked, this, [this] { choosePicture(ui.LogoPic); });
    // Clearing empties the text alone. The stored path is emptied later, when applyPictures finds
    // the field empty after OK.
    connect(ui.SpeedButton3, &QToolButton::clicked, ui.bkPic, &QLineEdit::clear);
    connect(ui.SpeedButton4, &QToolButton::clicked, ui.LogoPic, &QLineEdit::clear);
    // CheckBox1 stays hidden until this button shows it, and FormShow hides it again at the next
    // opening.
    connect(ui.SpeedButton5, &QToolButton::clicked, this,
            [this] { ui.CheckBox1->setVisible(!ui.CheckBox1->isVisible()); });
    connect(ui.SpeedButton8, &QToolButton::clicked, this, &TFSetup::SpeedButton8Click);
    connect(ui.OKbtn, &QPushButton::clicked, this, &QDialog::accept);

    ui.ServerSslMode->addItems(kServerSslModes);
    // A default ServerSettings supplies the desk name shown in grey while the field is empty.
    ui.ServerDesk->setPlaceholderText(ServerSettings().deskName());
    m_serverTest = new QFutureWatcher<ServerTest>(this);
    // finished is delivered on the dialog's own thread, so the widgets may be touched here. This
    // undoes what testServerConnection set: the disabled button and the busy cursor.
    connect(m_serverTest, &QFutureWatcher<ServerTest>::finished, this, [this] {
        const ServerTest result = m_serverTest->result();
        ui.ServerTest->setEnabled(true);
        unsetCursor();
        showServerTestResult(result.ok, result.text);
    });
    connect(ui.ServerTest, &QPushButton::clicked, this, &TFSetup::testServerConnection);
}

std::pair<QString, QString> TFSetup::delayTexts() const
{
    // The texts are handed over as typed, not parsed; they may be empty or no number.
    return {ui.esHideTime->text(), ui.esClear->text()};
}

// ---- Showing and closing ----

void TFSetup::showEvent(QShowEvent* event)
{
    // A spontaneous show comes from the window system, for example when a minimized window is
    // restored. Refilling the fields then would throw away what the operator has typed.
    if (!event->spontaneous()) {
        FormShow();
        PlaceOverWindow(this, m_mainWindow);
    }
    QDialog::showEvent(event);
}

void TFSetup::FormShow()
{
    ui.CheckBox1->hide();

    // The file is read anew at each opening, so picture paths and server fields abandoned with the
    // close box do not come back.
    const SettingsFile file(QDir(m_programDir).filePath(kSettingsFileName));
    ui.bkPic->setText(file.readBkPic());
    ui.LogoPic->setText(file.readLogoPic());
    // Long paths show their beginning, as the fields show them after a choice.
    ui.bkPic->setCursorPosition(0);
    ui.LogoPic->setCursorPosition(0);
    // Setting a box acts as a click on it: the raw-data switch goes back to the file and the window.
    ui.CheckBox1->setChecked(file.readSaveSrv());
    // setChecked does not emit clicked, so the handler is called by hand. It writes the value just
    // read back to the file and tells the main window.
    CheckBox1Click();

    ui.AutoFillCheckBox->setChecked(m_settings.AutoFill);
    ui.AutoPushDatabaseCheckBox->setChecked(m_settings.AutoPushDatabase);
    ui.ReadAdd->setChecked(m_settings.bReadNewAddr);

    ui.esHideTime->setText(QString::number(m_settings.nAutoHideTime));
    ui.AutoHideCheckBox->setChecked(m_settings.bAutoHide);
    // With hiding on, merely opening the dialog therefore drops a running hide countdown; the
    // clear box below does the same for clearing.
    AutoHideCheckBoxClick();
    ui.esClear->setText(QString::number(m_settings.nAutoClearTime));
    ui.AutoClearCheckBox->setChecked(m_settings.bAutoClear);
    AutoClearCheckBoxClick();

    // The port is asked for at each opening. The baud button shows for ports 1 to 16 and is hidden
    // for 0 or 17.
    const qint32 port = m_cycle.port();
    ui.SpeedButton8->setVisible(port >= 1 && port <= 16);

    ui.MaxRecord->setText(QString::number(m_settings.MaxRecord));

    showServerSettings(file.readServer());
}

void TFSetup::done(int result)
{
    // OK and the close box both end here, so the options and delays are taken either way. This
    // comes before QDialog::done, while the dialog is still open.
    FormClose();
    // Where the records go changes only on OK: the close box leaves the server as it was.
    if (result == QDialog::Accepted)
        saveServerSettings();
    QDialog::done(result);
}

void TFSetup::FormClose()
{
    m_settings.AutoFill = ui.AutoFillCheckBox->isChecked();
    m_settings.AutoPushDatabase = ui.AutoPushDatabaseCheckBox->isChecked();
    m_settings.bReadNewAddr = ui.ReadAdd->isChecked();
    // Clicks have already set bAutoHide and bAutoClear. The delay texts are parsed again because
    // closing the dialog does not count as leaving a field.
    takeDelayField(ui.esHideTime, m_settings.nAutoHideTime, kDefaultHideTime, &Countdowns::setHideDelay);
    takeDelayField(ui.esClear, m_settings.nAutoClearTime, kDefaultClearTime, &Countdowns::setClearDelay);
}

// ---- Check boxes ----

void TFSetup::AutoHideCheckBoxClick()
{
    if (ui.AutoHideCheckBox->isChecked()) {
        m_settings.bAutoHide = true;
        // Switching hiding off leaves a countdown armed, and check passes over it. Without the
        // disarm, switching on again would find the old start time: armed 60 seconds ago with a
        // delay of 5, it would hide at the next tick.
        m_countdowns.disarmHide();
        m_countdowns.setHideDelay(m_settings.nAutoHideTime);
    } else {
        m_settings.bAutoHide = false;
    }
}

void TFSetup::AutoClearCheckBoxClick()
{
    if (ui.AutoClearCheckBox->isChecked()) {
        m_settings.bAutoClear = true;
        // Dropped for the same reason as the hide countdown: an old start time would make clearing
        // due at once.
        m_countdowns.disarmClear();
        m_countdowns.setClearDelay(m_settings.nAutoClearTime);
    } else {
        m_settings.bAutoClear = false;
    }
}

void TFSetup::CheckBox1Click()
{
    const bool on = ui.CheckBox1->isChecked();
    // The window is told even when the write failed, so the switch works for this run. The error
    // is reported last because its box blocks until it is closed.
    const WriteResult written = SettingsFile(QDir(m_programDir).filePath(kSettingsFileName)).writeSaveSrv(on);
    emit saveRawDataChanged(on);
    reportWrite(written.error);
}

// ---- The number fields ----

bool TFSetup::eventFilter(QObject* watched, QEvent* event)
{
    // Objects other than line edits go straight to the base class. Returning true below swallows
    // the event, so the field never sees it.
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (!field)
        return QDialog::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::KeyPress: {
        // Only digits are typed; Backspace is refused like any other character. Keys that type
        // nothing (arrows, Delete, Tab, shortcuts) keep working.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace)
            return true;
        // Control characters are not printable and pass: Ctrl+C carries the text U+0003, while "a"
        // or "-" is refused. Pasted text does not come through here key by key, so the number is
        // still parsed on leaving.
        const QString text = key->text();
        if (!text.isEmpty() && text.at(0).isPrint() && !(text.size() == 1 && isDigit(text.at(0))))
            return true;
        break;
    }
    case QEvent::InputMethod: {
        // An input method may commit several characters at once, and one non-digit refuses the
        // whole commit. An empty commit, sent while text is still being composed, passes.
        const QString commit = static_cast<QInputMethodEvent*>(event)->commitString();
        if (!std::all_of(commit.cbegin(), commit.cend(), isDigit))
            return true;
        break;
    }
    case QEvent::FocusOut: {
        // Leaving means moving to another control of the dialog, not the dialog losing activation
        // (another window, a message box, the dialog closing) or a context menu opening.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            break;
        if (field == ui.esHideTime)
            esHideTimeExit();
        else if (field == ui.esClear)
            esClearExit();
        else if (field == ui.MaxRecord)
            MaxRecordExit();
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TFSetup::esHideTimeExit()
{
    // The setter passed along decides which countdown follows the field, so hiding and clearing
    // share one routine.
    leaveDelayField(ui.esHideTime, m_settings.nAutoHideTime, kDefaultHideTime, kHideTimeWrong,
                    &Countdowns::setHideDelay);
}

void TFSetup::esClearExit()
{
    leaveDelayField(ui.esClear, m_settings.nAutoClearTime, kDefaultClearTime, kClearTimeWrong,
                    &Countdowns::setClearDelay);
}

void TFSetup::leaveDelayField(QLineEdit* field, qint32& setting, qint32 fallback, const QString& text,
                              void (Countdowns::*setDelay)(int))
{
    // A valid number goes to both the settings record and the delay in effect. Otherwise the
    // operator is warned and the default replaces the text, so an emptied hide field ends up
    // showing 5.
    qint32 value = 0;
    if (ParseSettingNumber(field->text(), &value)) {
        setting = value;
        (m_countdowns.*setDelay)(value);
        return;
    }
    // The delay in effect stays: a countdown already running keeps its length.
    message(text, kNoticeCaption, QMessageBox::Warning);
    setting = fallback;
    field->setText(QString::number(fallback));
}

// The closing counterpart of leaveDelayField: the same parsing and the same default, but without a
// message box. Here too a bad text leaves the delay in effect alone.
void TFSetup::takeDelayField(QLineEdit* field, qint32& setting, qint32 fallback,
                             void (Countdowns::*setDelay)(int))
{
    qint32 value = 0;
    if (ParseSettingNumber(field->text(), &value)) {
        setting = value;
        (m_countdowns.*setDelay)(value);
    } else {
        setting = fallback;
        field->setText(QString::number(fallback));
    }
}

void TFSetup::MaxRecordExit()
{
    // No countdown depends on this number, so the settings record is all that changes.
    qint32 value = 0;
    if (ParseSettingNumber(ui.MaxRecord->text(), &value)) {
        m_settings.MaxRecord = value;
        return;
    }
    // This one box belongs to the dialog itself.
    ShowDialogMessageBox(this, kMaxRecordWrong, kNoticeCaption, QMessageBox::Warning);
    m_settings.MaxRecord = kDefaultMaxRecord;
    ui.MaxRecord->setText(QString::number(kDefaultMaxRecord));
}

// ---- Pictures ----

void TFSetup::choosePicture(QLineEdit* field)
{
    // A relative path is taken from the program folder, an absolute one as it is. The file dialog
    // opens in the current picture's folder if that still exists, otherwise in the program folder.
    const QFileInfo current(QDir(m_programDir).filePath(field->text()));
    // Built only while it is used: a file dialog lists and watches its folder for as long as it lives.
    FileDialog PicDlg(this, QStringLiteral("选择图片"),
                      field->text().isEmpty() || !current.dir().exists() ? m_programDir
                                                                         : current.absolutePath());
    PicDlg.setObjectName(QStringLiteral("PicDlg"));
    PicDlg.setFileMode(QFileDialog::ExistingFile);
    PicDlg.setNameFilter(pictureFilter());
    if (PicDlg.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = PicDlg.selectedFiles();
    if (!chosen.isEmpty()) {
        // The choice lands in the field alone; the file and the main window's picture change after
        // OK.
        field->setText(QFileInfo(chosen.first()).absoluteFilePath());
        field->setCursorPosition(0);
    }
}

// Runs after exec() has returned. The dialog is only hidden then, so its fields still hold the
// chosen paths.
void TFSetup::applyPictures(QLabel* background, QLabel* logo)
{
    applyPicture(background, ui.bkPic->text(), false);
    applyPicture(logo, ui.LogoPic->text(), true);
}

void TFSetup::applyPicture(QLabel* target, const QString& path, bool logo)
{
    const SettingsFile file(QDir(m_programDir).filePath(kSettingsFileName));
    // Picks the file entry to write, so both pictures go through the same checks.
    const auto store = [&](const QString& value) {
        return logo ? file.writeLogoPic(value) : file.writeBkPic(value);
    };
    // With the program folder C:/cv, "logo.png" becomes C:/cv/logo.png. An empty path is kept
    // empty, because joining it would name the folder itself.
    const QString picturePath = path.isEmpty() ? QString() : QDir(m_programDir).filePath(path);
    // The database's files are no pictures, and only the engine may open them.
    if (picturePath.isEmpty() || !QFileInfo(picturePath).isFile() ||
        IsLiveDatabaseFile(picturePath, QDir(m_programDir).filePath(kDatabaseFileName))) {
        // The picture on screen stays until the next start, which brings back the design picture.
        reportWrite(store(QString()).error);
        return;
    }
    // Loaded into a separate pixmap first: if the file is no readable picture, both the label and
    // the stored path stay as they were.
    QPixmap picture;
    if (!picture.load(picturePath))
        return;
    target->setPixmap(picture);
    // The path is stored as it stands in the field, so a relative one stays relative to the
    // program folder.
    reportWrite(store(path).error);
}

// ---- Baud rate ----

void TFSetup::SpeedButton8Click()
{
    // Checked before the timer is touched, so leaving here changes nothing.
    if (!m_cycle.reading()) {
        message(kNotConnected, kNoticeCaption, QMessageBox::Warning);
        return;
    }

    // No card search may run between the reader's baud calls.
    QTimer& timer = m_cycle.Timer1();
    // From here on there is no early return: failures show a message at most, and control reaches
    // the restart at the end.
    timer.stop();
    pause(300);

    const qint32 port = m_cycle.port();
    // The reader's present rate is needed later as well, since SDT_SetCOMBaud takes both the old
    // and the new rate.
    uint32_t current = 0;
    const int32_t got = SDT_GetCOMBaud(port, &current);
    // The rate list opens only after the present rate has been read. A code not named here ends
    // the attempt without a message.
    if (got != READER_OK) {
        if (got == READER_PORT_FAILED)
            message(kPortFailed, kWarningCaption, QMessageBox::Warning);
        else if (got == READER_SAM_PORT_UNUSABLE)
            message(kSamPortUnusable, kWarningCaption, QMessageBox::Warning);
    } else if (m_baudDialog.exec() == QDialog::Accepted) {
        quint32 rate = 0;
        if (!m_baudDialog.chosenRate(&rate)) {
            message(kRateRefused, kNoticeCaption, QMessageBox::Warning);
        } else if (m_cycle.reading()) { // the program may have been told to end meanwhile
            const int32_t set = SDT_SetCOMBaud(port, current, rate);
            if (set == READER_OK) {
                // Recorded only once the reader has accepted the rate, so a failed attempt keeps
                // the old CurBAUD.
                m_settings.CurBAUD = qint32(rate);
                message(kBaudSet, kNoticeCaption, QMessageBox::NoIcon);
            } else if (set == READER_PORT_FAILED) {
                message(kPortFailed, kWarningCaption, QMessageBox::Warning);
            } else if (set == READER_TIMEOUT) {
                message(kTimeout, kWarningCaption, QMessageBox::Warning);
            } else if (set == READER_BAD_PARAMETER) {
                message(kBadParameter, kWarningCaption, QMessageBox::Warning);
            }
        }
    }

    // A stop of the reader in the meantime (the exit command) closed the port: nothing to poll then.
    if (m_cycle.reading())
        timer.start();
}

// ---- The shared server ----

void TFSetup::showServerSettings(const ServerSettings& server)
{
    ui.ServerEnabled->setChecked(server.enabled);
    ui.ServerHost->setText(server.host);
    ui.ServerPort->setValue(server.port);
    ui.ServerDatabase->setText(server.database);
    ui.ServerUser->setText(server.user);
    // indexOf gives -1 for a mode not in the list; max turns that into 0, so the first mode is
    // selected.
    ui.ServerSslMode->setCurrentIndex(std::max(0, int(kServerSslModes.indexOf(server.sslMode))));
    ui.ServerService->setText(server.service);
    ui.ServerDesk->setText(server.desk);
    ui.ServerRetention->setValue(server.retentionDays);
    // A result belongs to the fields it was made with; one under way shows when it comes.
    if (!serverTestRunning())
        ui.ServerTestResult->clear();
}

ServerSettings TFSetup::serverFromFields() const
{
    // Built from the fields alone, so a test can try settings that have not been saved. An empty
    // desk field gives an empty desk, not the placeholder shown in it.
    ServerSettings server;
    server.enabled = ui.ServerEnabled->isChecked();
    server.host = ui.ServerHost->text().trimmed();
    server.port = ui.ServerPort->value();
    server.database = ui.ServerDatabase->text().trimmed();
    server.user = ui.ServerUser->text().trimmed();
    server.sslMode = ui.ServerSslMode->currentText();
    server.service = ui.ServerService->text().trimmed();
    server.desk = ui.ServerDesk->text().trimmed();
    server.retentionDays = ui.ServerRetention->value();
    return server;
}

bool TFSetup::serverTestRunning() const
{
    return m_serverTest->isRunning();
}

void TFSetup::testServerConnection()
{
    // Giving the watcher a new future would lose the result of the test under way.
    if (serverTestRunning())
        return;
    ui.ServerTest->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // Drops the green or red of the last result, so the waiting text shows in the normal colour.
    // The worker gets its own copy of the settings, and later edits do not reach it.
    ui.ServerTestResult->setStyleSheet(QString());
    ui.ServerTestResult->setText(kServerTesting);
    // Connecting can take seconds (a host that does not answer): the dialog keeps painting meanwhile.
    m_serverTest->setFuture(QtConcurrent::run(&TestServerConnection, serverFromFields()));
}

void TFSetup::showServerTestResult(bool ok, const QString& text)
{
    ui.ServerTestResult->setStyleSheet(ok ? QStringLiteral("color: #007a00;")
                                          : QStringLiteral("color: #c00000;"));
    ui.ServerTestResult->setText(text);
}

void TFSetup::saveServerSettings()
{
    // Three steps in order: compare with the file, check that the texts can be stored, then write.
    // The signal is sent only after a successful write, so the main window does not switch to
    // settings the file lacks.
    const ServerSettings server = serverFromFields();
    const SettingsFile file(QDir(m_programDir).filePath(kSettingsFileName));
    // Unchanged settings leave the file and the main window's sending alone.
    if (server == file.readServer())
        return;
    const std::pair<QLabel*, QString> texts[] = {
        {ui.ServerHostLabel, server.host}, {ui.ServerDatabaseLabel, server.database},
        {ui.ServerUserLabel, server.user}, {ui.ServerServiceLabel, server.service},
        {ui.ServerDeskLabel, server.desk},
    };
    // The first text that does not fit stops the save with nothing written. The message names the
    // field by its label without the full-width colon.
    for (const auto& [label, text] : texts) {
        if (!SettingsFileCanHold(text)) {
            QString name = label->text();
            name.remove(u'：');
            message(kServerTextUnfit.arg(name), kWarningCaption, QMessageBox::Warning);
            return;
        }
    }
    const WriteResult written = file.writeServer(server);
    reportWrite(written.error);
    if (written.ok())
        emit serverSettingsChanged(server);
}

// ---- The main window's side ----

void AttachDialogs(CompanionWindows& companions, TForm1& form, TFComSet& baudDialog, TFSetup& settingsDialog)
{
    // The main window reaches the dialogs through these pointers and callbacks. form is captured
    // by reference and must outlive the callbacks; the settings dialog is guarded and may go
    // first, which leaves empty delay texts and a button that does nothing.
    companions.baudDialog = &baudDialog;
    companions.settingsDialog = &settingsDialog;
    const QPointer<TFSetup> setup = &settingsDialog;
    companions.settingsDialogDelayTexts = [setup] {
        return setup ? setup->delayTexts() : std::pair<QString, QString>();
    };
    // SpeedButton10Click
    companions.showSettingsDialog = [setup, &form] {
        // exec() returns after done() has taken the options and saved the server, so the pictures
        // come last. The close box skips them.
        if (setup && setup->exec() == QDialog::Accepted)
            setup->applyPictures(form.widgets().Image3, form.widgets().Image4);
    };
    // N1Click: the box is modal and deletes itself when closed.
    companions.showAboutBox = [](QWidget*) { (new TAboutBox)->exec(); };
    QObject::connect(&settingsDialog, &TFSetup::saveRawDataChanged, &form, &TForm1::setSaveRawData);
    QObject::connect(&settingsDialog, &TFSetup::serverSettingsChanged, &form, &TForm1::applyServerSettings);
}

// ---- Messages ----

QMessageBox::StandardButton TFSetup::message(const QString& text, const QString& caption,
                                             QMessageBox::Icon icon)
{
    // ShowMessageBox takes the topmost state from the program's visible windows while the box is
    // open and gives it back afterwards, so they do not cover the box.
    return ShowMessageBox(m_mainWindow, text, caption, icon);
}

void TFSetup::reportWrite(const QString& error)
{
    // An empty error means the write succeeded, so callers can pass the result on unchecked.
    if (!error.isEmpty())
        message(kNotSaved + error, kWarningCaption, QMessageBox::Warning);
}

} // namespace cv
