/*
 * Runs the settings, baud-rate and about dialogs, alone and inside the main window, against a
 * simulated card reader and a fresh temporary directory, and checks what they leave in the
 * settings record, the settings file, the countdowns and the reader. A test first arranges the
 * record or the file, then builds the dialogs with create() or createWindow(), shows them, and
 * acts by mouse and key events or by calling the handlers. Message boxes are not shown: a
 * responder installed before each test logs them in a shared list and answers OK. Modal windows
 * block the click that opens them, so their answers are scheduled on a timer before that click.
 */
#include "Countdowns.h"
#include "Database.h"
#include "DatabaseLocks.h"
#include "FakeHost.h"
#include "Fetup.h"
#include "MessageBox.h"
#include "Profile.h"
#include "ProgramDirectory.h"
#include "ReaderLibrary.h"
#include "ReadingCycle.h"
#include "SettingsFile.h"
#include "UComSet.h"
#include "Uabout.h"
#include "Umain.h"
#include "Verifications.h"
#include "VirtualReader.h"
#include "WindowStacking.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using cv::TFSetup;

namespace {

// The caption does not settle the icon: a refused input carries kNotice with the warning icon,
// while the success message of the baud change carries kNotice with no icon. Tests therefore check
// caption and icon separately.
const QString kNotice = QStringLiteral("提示信息");
const QString kWarning = QStringLiteral("警告信息");

// A message box as the dialog asked for it, and whether the reading timer ran at that moment.
struct Seen
{
    cv::MessageRequest request;
    // Sampled from the fixture's own cycle inside the responder. Tests built with createWindow()
    // read with the form's cycle instead, so this flag tells nothing about the reader there.
    bool timerRunning = false;
};

// Answers the baud-rate dialog once it opens: notes the rate it offered, picks or types text and
// presses OK or Cancel.
struct BaudAnswer
{
    BaudAnswer(const QString& text, bool ok) : text(text), ok(ok) {}
    QString text;
    bool ok;
    // Stays 0 when the dialog never appears, which is how baudChange() proves that a failed query
    // ends the change before the user is asked.
    int opened = 0;
    QString offered;
};

// Acts on a window once it shows: modal dialogs run their own event loop, so the test reaches them
// from a timer. The timer belongs to owner, so a window that never shows leaves nothing behind.
void onceShown(QObject* owner, std::function<QWidget*()> find, std::function<void(QWidget*)> act)
{
    // Call this before the action that opens the window, since that action may not return until
    // the window has closed. The lambda keeps copies of find and act, but whatever those two
    // capture by reference must live until the window has been handled.
    auto* poll = new QTimer(owner);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, owner, [poll, find, act] {
        QWidget* window = find();
        // Not finding a window is normal: it may not have been created yet, or exists but is still
        // hidden. The poll then tries again 5 ms later.
        if (!window || !window->isVisible())
            return;
        // The poll stops before act runs, because act can click buttons that start further event
        // loops, and a live timer would then fire again and act a second time on the same window.
        // The timer is emitting its own signal here, so it is deleted later and not on the spot.
        poll->stop();
        poll->deleteLater();
        act(window);
    });
    poll->start();
}

// The answer and the dialog are captured by reference, so both must outlive the click that opens
// the dialog. Tests keep the answer on their own stack and let drivers own the timer.
void answerBaudDialog(QObject* owner, cv::TFComSet& dialog, BaudAnswer& answer)
{
    onceShown(
        owner, [&dialog] { return &dialog; },
        [&answer](QWidget* shown) {
            ++answer.opened;
            QComboBox* combo = shown->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
            answer.offered = combo->currentText();
            // A rate in the list is selected, as a user would pick it; findText() gives -1 for
            // other text, which is typed instead. So "9600" goes through the list and "96OO"
            // through the keyboard.
            if (const int index = combo->findText(answer.text); index >= 0) {
                combo->setCurrentIndex(index);
            } else {
                // The offered rate stands in the edit line, so it is selected first and the first
                // key replaces it. Without this, "0" would be added to "115200" and not tested
                // alone.
                combo->lineEdit()->selectAll();
                QTest::keyClicks(combo->lineEdit(), answer.text);
            }
            const char* button = answer.ok ? "OKbtn" : "CancelBtn";
            QTest::mouseClick(shown->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
        });
}

// The caller owns the label. Its 8 x 8 picture differs in size from the 20 x 10 test picture, so
// comparing sizes is enough to tell whether the label was given a new one.
QLabel* pictureLabel(const QColor& colour)
{
    auto* label = new QLabel;
    QPixmap design(8, 8);
    design.fill(colour);
    label->setPixmap(design);
    return label;
}

} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around each test function and each
// row of its _data table. The fixture members are thus rebuilt for every row, and only the
// template database is shared.
class TestDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir templateDir; // a database made once, copied for the tests with the main window
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QObject> drivers; // timers that act on modal windows
    std::unique_ptr<cv::test::VirtualReader> reader;
    std::unique_ptr<cv::test::FakeHost> host;
    cv::RegionTable regions;
    std::unique_ptr<cv::ReadingCycle> cycle;
    // create() gives the dialog this very record and these countdowns, so a test can set them
    // before showing the dialog and read the changes straight back. createWindow() uses the form's
    // own record and countdowns, and tests of the main window must look at form->settings()
    // instead.
    cv::FillComponent settings;
    cv::Countdowns countdowns;
    std::unique_ptr<QWidget> mainWindow; // owns the message boxes
    std::unique_ptr<cv::Database> db;
    std::unique_ptr<cv::TForm1> form;
    std::unique_ptr<cv::TFComSet> baud;
    std::unique_ptr<TFSetup> setup;
    QList<Seen> messages;

    QString iniPath() const { return QDir(dir->path()).filePath(cv::kSettingsFileName); }

    QByteArray iniBytes() const
    {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Reads the file anew at each call, so it sees what a dialog has just written. A missing key
    // gives -1, which keeps "never written" apart from a stored 0.
    qint32 iniInteger(const char* section, const char* key)
    {
        cv::Profile profile(iniPath());
        profile.read();
        return profile.integer(section, key, -1);
    }

    // The dialogs as the program makes them, with the reader on port (0: none) and reading.
    void create(int port)
    {
        if (port) {
            // The reader has to be plugged in before the search for it starts. With port 0 no
            // search is made, the cycle stays unconnected and its timer does not run.
            reader->plug(port);
            cycle->FormCreateConnect();
            QVERIFY(cycle->reading());
            QCOMPARE(cycle->port(), port);
        }
        mainWindow = std::make_unique<QWidget>();
        // The baud dialog comes first because the settings dialog is constructed with a reference
        // to it. Both get mainWindow, which is also the owner expected for most of the message
        // boxes.
        baud = std::make_unique<cv::TFComSet>(mainWindow.get());
        setup = std::make_unique<TFSetup>(settings, countdowns, dir->path(), *cycle, *baud, mainWindow.get());
    }

    // The main window with the dialogs hooked in as the program does it, the reader on USB.
    void createWindow()
    {
        // The database files must be in the directory before the database is opened there, and the
        // database must be open before the form is built on it. The reader is plugged in before
        // the form exists so that the form can find it.
        QVERIFY(cv::test::CopyTemplateDatabase(templateDir, dir->path()));
        reader->plug(1001);
        db = std::make_unique<cv::Database>();
        QString error;
        QVERIFY2(db->open(dir->path(), &error), qPrintable(error));
        form = std::make_unique<cv::TForm1>(dir->path(), *db);
        baud = std::make_unique<cv::TFComSet>(form.get());
        setup = std::make_unique<TFSetup>(form->settings(), form->countdowns(), dir->path(), form->cycle(),
                                          *baud, form.get());
        cv::CompanionWindows companions;
        // The dialogs can only be built once the form exists, because they use its settings,
        // countdowns and cycle. They are therefore handed to the form afterwards, and before it is
        // shown.
        cv::AttachDialogs(companions, *form, *baud, *setup);
        form->setCompanions(companions);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Later tests open the settings dialog by clicking this button, and Qt drops mouse clicks
        // on a disabled widget. Checking it here makes such a failure show up at its source.
        QVERIFY(form->widgets().SpeedButton10->isEnabled());
    }

    // Shows the settings dialog and makes it the active window, so that focus moves as it does
    // for a person.
    void open()
    {
        // Being visible is not enough: a widget has the keyboard focus only in the active window,
        // and the field checks run when the focus leaves a field. leave() depends on this.
        setup->show();
        setup->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(setup.get()));
    }

    const cv::Ui::TFSetup& ui() const { return setup->widgets(); }

    QLineEdit* field(const QString& name) const { return setup->findChild<QLineEdit*>(name); }

    // Focus to the OK button, as a Tab or a click would move it.
    void leave(QLineEdit* edit)
    {
        edit->setFocus(Qt::TabFocusReason);
        QVERIFY(edit->hasFocus());
        ui().OKbtn->setFocus(Qt::TabFocusReason);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(cv::test::MakeTemplateDatabase(templateDir, &error), qPrintable(error));
    }

    void init()
    {
        // The cycle is built last of these, since it takes the host, the region table and the
        // directory. The record and the countdowns are plain members that outlive a test, so they
        // are set back to their defaults by assignment.
        dir = std::make_unique<QTemporaryDir>();
        drivers = std::make_unique<QObject>();
        reader = std::make_unique<cv::test::VirtualReader>();
        host = std::make_unique<cv::test::FakeHost>();
        cycle = std::make_unique<cv::ReadingCycle>(*host, regions, dir->path());
        settings = {};
        countdowns = {};
        messages.clear();
        // Logs the request and answers at once, so no real box can stop a test. The state of the
        // reading timer has to be noted here, because the timer is running again by the time the
        // test gets control back.
        cv::SetMessageResponder([this](const cv::MessageRequest& request) {
            messages << Seen{request, cycle->Timer1().isActive()};
            return QMessageBox::Ok;
        });
    }

    void cleanup()
    {
        // The order matters. The drivers go first so that no waiting timer can act on a dialog
        // that is gone, then the dialogs before the window they were given, the settings dialog
        // before the baud dialog it refers to, the form before its database and the cycle before
        // its host.
        drivers.reset();
        setup.reset();
        baud.reset();
        form.reset();
        db.reset();
        mainWindow.reset();
        cycle.reset();
        host.reset();
        reader.reset();
        dir.reset();
        cv::SetMessageResponder({});
    }

    // ---- The settings dialog ----

    void showsTheRecordAndStaysOnTop()
    {
        settings.AutoFill = true;
        settings.AutoPushDatabase = false;
        settings.bReadNewAddr = true;
        settings.nAutoHideTime = 7;
        settings.nAutoClearTime = 21;
        settings.MaxRecord = 2500;
        // The picture paths are not part of the record: the dialog takes them from the settings
        // file when it is shown. Only the background is written here, so the logo field must come
        // up empty.
        QVERIFY(cv::SettingsFile(iniPath()).writeBkPic(QStringLiteral("/pictures/back.png")).ok());
        create(0);
        open();

        QCOMPARE(setup->windowTitle(), QStringLiteral("参数设置"));
        QCOMPARE(setup->size(), QSize(290, 614));
        QVERIFY(setup->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(ui().AutoFillCheckBox->isChecked());
        QVERIFY(!ui().AutoPushDatabaseCheckBox->isChecked());
        QVERIFY(ui().ReadAdd->isChecked());
        QCOMPARE(ui().esHideTime->text(), QStringLiteral("7"));
        QCOMPARE(ui().esClear->text(), QStringLiteral("21"));
        QCOMPARE(ui().MaxRecord->text(), QStringLiteral("2500"));
        QCOMPARE(ui().bkPic->text(), QStringLiteral("/pictures/back.png"));
        QCOMPARE(ui().LogoPic->text(), QString());
        QVERIFY(ui().CheckBox1->isHidden());
        QVERIFY(messages.isEmpty());
    }

    // Each box changes its setting the moment it is clicked, while the dialog is still open.
    void checkBoxesActAtOnce_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("option");
        QTest::newRow("auto-fill") << "AutoFillCheckBox" << 0;
        QTest::newRow("recording") << "AutoPushDatabaseCheckBox" << 1;
        QTest::newRow("new address") << "ReadAdd" << 2;
        QTest::newRow("hiding") << "AutoHideCheckBox" << 3;
        QTest::newRow("clearing") << "AutoClearCheckBox" << 4;
    }
    void checkBoxesActAtOnce()
    {
        QFETCH(QString, box);
        QFETCH(int, option);
        // The option column is an index into this array, so the order here must match the rows: 3,
        // for example, is the "hiding" row and must stay bAutoHide.
        bool* const options[] = {&settings.AutoFill, &settings.AutoPushDatabase, &settings.bReadNewAddr,
                                 &settings.bAutoHide, &settings.bAutoClear};
        create(0);
        open();
        auto* checkBox = setup->findChild<QCheckBox*>(box);
        const bool before = *options[option];
        // The click goes 6 pixels from the left edge, onto the check mark itself. A click in the
        // middle of a wide check box can land right of its text, where Qt does not toggle it.
        QTest::mouseClick(checkBox, Qt::LeftButton, {}, QPoint(6, checkBox->height() / 2));
        QCOMPARE(*options[option], !before);
        QTest::mouseClick(checkBox, Qt::LeftButton, {}, QPoint(6, checkBox->height() / 2));
        QCOMPARE(*options[option], before);
    }

    // Ticking hiding (or clearing) on drops a countdown that runs and gives it the current delay.
    void openingWithHidingOnDisarmsThePendingHide()
    {
        settings.bAutoHide = true;
        settings.nAutoHideTime = 8;
        settings.bAutoClear = false;
        // The delay in effect, 3, differs from the 8 in the record, so a result of 8 shows that
        // opening the dialog took over the record's value.
        countdowns.setHideDelay(3);
        countdowns.armAfterCard(true, QDateTime::currentDateTime());
        create(0);
        open();
        QVERIFY(!countdowns.hideArmed());
        QCOMPARE(countdowns.hideDelay(), 8);
        // Clearing is off: its countdown goes on.
        QVERIFY(countdowns.clearArmed());

        // Changed in the record only, behind the open dialog's back: the field still shows the old
        // value. The 4 checked below therefore shows that ticking the box takes the delay from the
        // record and not from the field.
        settings.nAutoClearTime = 4;
        QTest::mouseClick(ui().AutoClearCheckBox, Qt::LeftButton, {}, QPoint(6, 8));
        QVERIFY(settings.bAutoClear);
        QVERIFY(!countdowns.clearArmed());
        QCOMPARE(countdowns.clearDelay(), 4);
    }

    void numberFieldsTakeOnlyDigits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("hide delay") << "esHideTime";
        QTest::newRow("clear delay") << "esClear";
        QTest::newRow("threshold") << "MaxRecord";
    }
    void numberFieldsTakeOnlyDigits()
    {
        QFETCH(QString, name);
        create(0);
        open();
        QLineEdit* edit = field(name);
        edit->setFocus();
        edit->setText(QStringLiteral("1"));
        // Of these six keys only the 2 passes the filter, so "1" becomes "12". The letters, the
        // minus sign, the space and the full stop are dropped one by one and do not stop the rest.
        QTest::keyClicks(edit, QStringLiteral("a-2 x."));
        QCOMPARE(edit->text(), QStringLiteral("12"));
        // Backspace is refused too; Delete is how a field is emptied.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("12"));
        // Home puts the cursor before the 1, and Delete then removes it, leaving "2". This shows
        // that the filter lets cursor keys and Delete through.
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_Delete);
        QCOMPARE(edit->text(), QStringLiteral("2"));
    }

    void delayFieldLeft_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("delayInEffect");
        // A refused text puts the default, 5 for hiding or 15 for clearing, into both the field
        // and the record, but leaves the running delay at 3. An accepted number goes to all three
        // places: "12" gives 12 in the field, the record and the countdown. Zero counts as a valid
        // number.
        const QString hideWrong = QStringLiteral("自动隐藏时间设置不正确，请重新设置或者按默认值！");
        const QString clearWrong = QStringLiteral("自动清除时间设置不正确，请重新设置或者按默认值！");
        // Before: both delays 9 in the record and 3 in effect.
        QTest::newRow("hide emptied") << "esHideTime"
                                      << "" << hideWrong << 5 << 3;
        QTest::newRow("hide pasted text") << "esHideTime"
                                          << "1a" << hideWrong << 5 << 3;
        QTest::newRow("hide number") << "esHideTime"
                                     << "12"
                                     << "" << 12 << 12;
        QTest::newRow("hide zero") << "esHideTime"
                                   << "0"
                                   << "" << 0 << 0;
        QTest::newRow("clear emptied") << "esClear"
                                       << "" << clearWrong << 15 << 3;
        QTest::newRow("clear number") << "esClear"
                                      << "30"
                                      << "" << 30 << 30;
    }
    void delayFieldLeft()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(int, expected);
        QFETCH(int, delayInEffect);
        const bool hide = name == QStringLiteral("esHideTime");
        // The values 9 and 3 are neither a default nor a typed number, so a leftover from before
        // the edit can be told from a value that the dialog set.
        settings.nAutoHideTime = settings.nAutoClearTime = 9;
        countdowns.setHideDelay(3);
        countdowns.setClearDelay(3);
        create(0);
        open();

        QLineEdit* edit = field(name);
        edit->setFocus(Qt::TabFocusReason);
        // The field is emptied by selecting everything and pressing Delete, since Backspace is
        // filtered out. The row's text is then inserted past the filter; that is the only way "1a"
        // can get into the field.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        edit->insert(typed); // as pasted: the key filter does not see it
        leave(edit);

        if (message.isEmpty()) {
            QVERIFY(messages.isEmpty());
        } else {
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0].request.text, message);
            QCOMPARE(messages[0].request.caption, kNotice);
            QCOMPARE(messages[0].request.icon, QMessageBox::Warning);
            QCOMPARE(messages[0].request.owner, mainWindow.get());
        }
        QCOMPARE(edit->text(), QString::number(expected));
        QCOMPARE(hide ? settings.nAutoHideTime : settings.nAutoClearTime, expected);
        QCOMPARE(hide ? countdowns.hideDelay() : countdowns.clearDelay(), delayInEffect);
    }

    // The dialog takes both delay fields as it closes, by the close box too, without a message.
    void closingTakesTheDelayFields()
    {
        create(0);
        open();
        // The emptied field falls back to 5, as it does when the focus leaves it, but silently.
        // The other field holds a valid 12, which must reach both the record and the countdown.
        ui().esHideTime->setText(QString());
        ui().esClear->setText(QStringLiteral("12"));
        ui().AutoFillCheckBox->setChecked(true); // without its click handler
        setup->close();
        QVERIFY(!setup->isVisible());
        QVERIFY(messages.isEmpty());
        QCOMPARE(settings.nAutoHideTime, 5);
        QCOMPARE(ui().esHideTime->text(), QStringLiteral("5"));
        QCOMPARE(settings.nAutoClearTime, 12);
        QCOMPARE(countdowns.clearDelay(), 12);
        QVERIFY(settings.AutoFill);
    }

    void thresholdFieldFallsBackTo100000_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("emptied") << "";
        // One more than 2147483647, the largest signed 32-bit number, so the text consists of
        // digits only and still does not convert. It must end like an empty field.
        QTest::newRow("too large") << "2147483648";
    }
    void thresholdFieldFallsBackTo100000()
    {
        QFETCH(QString, typed);
        create(0);
        open();
        ui().MaxRecord->setFocus(Qt::TabFocusReason);
        ui().MaxRecord->setText(typed);
        // Clicking OK moves the focus there first, which leaves the field; then the dialog closes.
        QTest::mouseClick(ui().OKbtn, Qt::LeftButton);
        // Exactly one message: leaving the field warns and puts 100000 into it, so when the same
        // click goes on to close the dialog, the field is valid and there is no second warning.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].request.text,
                 QStringLiteral("身份证数提示设置不正确，请重新设置或者按默认值！"));
        QCOMPARE(messages[0].request.caption, kNotice);
        QCOMPARE(messages[0].request.icon, QMessageBox::Warning);
        // The one box that the dialog owns itself.
        QCOMPARE(messages[0].request.owner, setup.get());
        QVERIFY(!setup->isVisible());
        QCOMPARE(setup->result(), int(QDialog::Accepted));
        QCOMPARE(ui().MaxRecord->text(), QStringLiteral("100000"));
        QCOMPARE(settings.MaxRecord, 100000);

        // What the dialog changed reaches the file at the next save.
        QVERIFY(cv::SettingsFile(iniPath()).SaveSettings(settings).ok());
        QCOMPARE(iniInteger("DateBase", "MaxRecord"), 100000);
    }

    void thresholdFieldTakesANumber()
    {
        create(0);
        open();
        ui().MaxRecord->setText(QStringLiteral("25000"));
        leave(ui().MaxRecord);
        QVERIFY(messages.isEmpty());
        QCOMPARE(settings.MaxRecord, 25000);
    }

    // The shared server's group shows FillInfo.ini's section, and OK writes back what the fields
    // hold; the close box and an OK without changes leave the file alone. No password is ever written.
    void serverGroupRoundTrip()
    {
        create(0);
        QSignalSpy changed(setup.get(), &TFSetup::serverSettingsChanged);
        open();
        // Nothing set: the defaults, off, and the file gets no section of its own.
        QVERIFY(!ui().ServerEnabled->isChecked());
        QCOMPARE(ui().ServerPort->value(), 5432);
        QCOMPARE(ui().ServerRetention->value(), 30);
        QCOMPARE(ui().ServerSslMode->currentText(), QStringLiteral("prefer"));
        QCOMPARE(ui().ServerDesk->placeholderText(), QSysInfo::machineHostName());
        // Nothing was changed, so OK must neither create the section nor emit the signal. A file
        // without the section still means the defaults afterwards.
        setup->accept();
        QVERIFY(!iniBytes().contains("[Server]"));
        QVERIFY(changed.isEmpty());

        cv::ServerSettings stored;
        stored.enabled = true;
        stored.host = QStringLiteral("/run/postgresql");
        stored.port = 6543;
        stored.database = QStringLiteral("site");
        stored.user = QStringLiteral("desk1");
        stored.sslMode = QStringLiteral("verify-full");
        stored.desk = QStringLiteral("前台一");
        stored.retentionDays = 7;
        // Written behind the closed dialog. The next opening must show it, which proves that the
        // fields are filled from the file each time and not once at construction.
        QVERIFY(cv::SettingsFile(iniPath()).writeServer(stored).ok());
        open();
        QVERIFY(setup->serverFromFields() == stored);

        // Edited, then closed with the close box: nothing is taken.
        ui().ServerHost->setText(QStringLiteral("db.example"));
        setup->close();
        QVERIFY(cv::SettingsFile(iniPath()).readServer() == stored);
        QVERIFY(changed.isEmpty());

        open();
        QCOMPARE(ui().ServerHost->text(), stored.host);
        ui().ServerEnabled->setChecked(false);
        // The blanks around the host are trimmed: "  db.example " is stored and signalled as
        // "db.example".
        ui().ServerHost->setText(QStringLiteral("  db.example "));
        ui().ServerPort->setValue(5433);
        ui().ServerDatabase->setText(QStringLiteral("records"));
        ui().ServerUser->clear();
        ui().ServerSslMode->setCurrentText(QStringLiteral("require"));
        ui().ServerService->setText(QStringLiteral("hall"));
        ui().ServerDesk->setText(QStringLiteral("二号窗口"));
        ui().ServerRetention->setValue(0);
        QTest::mouseClick(ui().OKbtn, Qt::LeftButton);
        // Starts from the defaults, so the fields not assigned here are checked too: the group
        // must be off and the cleared user must read back as the default one. The retention of 0
        // is set explicitly because it has to survive as 0 and not turn back into 30.
        cv::ServerSettings expected;
        expected.host = QStringLiteral("db.example");
        expected.port = 5433;
        expected.database = QStringLiteral("records");
        expected.sslMode = QStringLiteral("require");
        expected.service = QStringLiteral("hall");
        expected.desk = QStringLiteral("二号窗口");
        expected.retentionDays = 0;
        QVERIFY(cv::SettingsFile(iniPath()).readServer() == expected);
        QCOMPARE(changed.size(), 1);
        // Taking the entry out empties the spy, so the check after the next opening concerns that
        // opening alone. The signal carries the trimmed settings, the same as those read back from
        // the file.
        QVERIFY(changed.takeFirst().at(0).value<cv::ServerSettings>() == expected);

        // Unchanged: no write, no signal.
        open();
        setup->accept();
        QVERIFY(changed.isEmpty());

        QVERIFY(iniBytes().contains("[Server]"));
        QVERIFY(!iniBytes().toLower().contains("pass"));
        QVERIFY(messages.isEmpty());
    }

    // A text the settings file would store altered is refused with a warning: the section stays.
    void serverTextTheFileCannotHold()
    {
        create(0);
        QSignalSpy changed(setup.get(), &TFSetup::serverSettingsChanged);
        open();
        ui().ServerEnabled->setChecked(true);
        // The two Chinese characters alone can be stored, as the round trip with a similar name
        // shows; the emoji after them is what the file would change.
        ui().ServerDesk->setText(QStringLiteral("前台\U0001F600"));
        setup->accept();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].request.text.contains(QStringLiteral("本机名称")));
        QCOMPARE(messages[0].request.icon, QMessageBox::Warning);
        // The refusal covers the group as a whole: the ticked box was valid by itself, yet it is
        // not written either. The warning names the field at fault by its label.
        QVERIFY(cv::SettingsFile(iniPath()).readServer() == cv::ServerSettings());
        QVERIFY(changed.isEmpty());
    }

    // The 4 x 4 spot shows and hides "保存原始数据"; each click on that box writes it at once.
    void hiddenSpotAndRawDataSwitch()
    {
        create(0);
        QSignalSpy switched(setup.get(), &TFSetup::saveRawDataChanged);
        open();
        // Showing reads the switch (absent: on) and writes it back.
        QCOMPARE(iniInteger("COMM", "bSaveSrv"), 1);
        QCOMPARE(switched.size(), 1);
        QCOMPARE(switched.takeFirst().at(0).toBool(), true);

        QCOMPARE(ui().SpeedButton5->size(), QSize(4, 4));
        QVERIFY(ui().CheckBox1->isHidden());
        QTest::mouseClick(ui().SpeedButton5, Qt::LeftButton);
        QVERIFY(ui().CheckBox1->isVisible());
        QCOMPARE(ui().CheckBox1->text(), QStringLiteral("保存原始数据"));

        QTest::mouseClick(ui().CheckBox1, Qt::LeftButton, {}, QPoint(6, 8));
        QCOMPARE(iniInteger("COMM", "bSaveSrv"), 0);
        QCOMPARE(switched.takeFirst().at(0).toBool(), false);
        QTest::mouseClick(ui().CheckBox1, Qt::LeftButton, {}, QPoint(6, 8));
        QCOMPARE(iniInteger("COMM", "bSaveSrv"), 1);
        QCOMPARE(switched.takeFirst().at(0).toBool(), true);

        QTest::mouseClick(ui().SpeedButton5, Qt::LeftButton);
        QVERIFY(ui().CheckBox1->isHidden());

        // Shown once more after the spot was used: hidden again, and the file's value shown.
        QTest::mouseClick(ui().SpeedButton5, Qt::LeftButton);
        // The file is set to off while the dialog still shows the box as ticked. The next opening
        // must follow the file, untick the box and signal false.
        QVERIFY(cv::SettingsFile(iniPath()).writeSaveSrv(false).ok());
        setup->accept();
        open();
        QVERIFY(ui().CheckBox1->isHidden());
        QVERIFY(!ui().CheckBox1->isChecked());
        QCOMPARE(switched.takeFirst().at(0).toBool(), false);
    }

    // The pictures after OK: shown and stored when the file loads; an empty or missing path stores
    // the empty path and leaves the picture on screen; a file that does not load changes nothing.
    void picturesAfterOk_data()
    {
        // The path is relative and is looked up in the program's directory, where the test puts
        // its files. The shown column says whether the picture on the label is replaced, and the
        // stored column what both path keys hold afterwards.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("stored");
        QTest::newRow("picture") << "new.png" << true << "new.png";
        QTest::newRow("cleared") << "" << false << "";
        QTest::newRow("missing file") << "gone.png" << false << "";
        // The difference from the missing file: this one exists but cannot be decoded, so the
        // earlier path "old.png" is kept, whereas a missing file clears it.
        QTest::newRow("not a picture") << "broken.png" << false << "old.png";
    }
    void picturesAfterOk()
    {
        QFETCH(QString, path);
        QFETCH(bool, shown);
        QFETCH(QString, stored);
        QImage picture(20, 10, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(QDir(dir->path()).filePath(QStringLiteral("new.png"))));
        QFile broken(QDir(dir->path()).filePath(QStringLiteral("broken.png")));
        QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("not a picture") > 0);
        broken.close();
        const cv::SettingsFile file(iniPath());
        // No file of this name exists. It only marks the stored value, so that the test can tell
        // an untouched path from a cleared one.
        QVERIFY(file.writeBkPic(QStringLiteral("old.png")).ok());
        QVERIFY(file.writeLogoPic(QStringLiteral("old.png")).ok());

        create(0);
        open();
        QCOMPARE(ui().bkPic->text(), QStringLiteral("old.png"));
        ui().bkPic->setText(path);
        ui().LogoPic->setText(path);
        if (path.isEmpty()) {
            // "清  除" empties the fields
            ui().bkPic->setText(QStringLiteral("x"));
            QTest::mouseClick(ui().SpeedButton3, Qt::LeftButton);
            QTest::mouseClick(ui().SpeedButton4, Qt::LeftButton);
            QCOMPARE(ui().bkPic->text(), QString());
        }
        setup->accept();

        // Labels with a picture already on them, as in the main window. In the rows where nothing
        // is shown they must keep their 8 x 8 picture and not become blank.
        std::unique_ptr<QLabel> background(pictureLabel(Qt::blue));
        std::unique_ptr<QLabel> logo(pictureLabel(Qt::blue));
        setup->applyPictures(background.get(), logo.get());
        for (QLabel* label : {background.get(), logo.get()})
            QCOMPARE(label->pixmap().size(), shown ? QSize(20, 10) : QSize(8, 8));
        QCOMPARE(file.readBkPic(), stored);
        QCOMPARE(file.readLogoPic(), stored);
        QVERIFY(messages.isEmpty());
    }

    // The dialogs built as the program builds them, in the program's directory as the working
    // directory, and the picture dialog listing that folder: none opens the database's files, so
    // the program keeps its locks while the sqlite3 shell reads and checkpoints the database.
    void pictureDialogLeavesTheDatabaseAlone()
    {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        createWindow();
        // SQLite's locks on Unix belong to the process: when the process closes any descriptor of
        // a file, all its locks on that file go, even those taken through another descriptor. A
        // file dialog that opened the database's files to determine their type would thus silently
        // take the locks away from the program.
        const QString shm = db->filePath() + QStringLiteral("-shm");
        const QStringList shmLocks = cv::test::LocksHeldOn(shm);
        const QStringList fileLocks = cv::test::LocksHeldOn(db->filePath());
        // Makes sure there is a lock to lose. Were both lists empty, every later comparison would
        // succeed without showing anything.
        QVERIFY(shmLocks.contains(QStringLiteral("READ 128 128")));
        // Leaves time for background work that building the dialogs may have started, so that its
        // effect on the locks would show in the next check.
        QTest::qWait(500);
        QCOMPARE(cv::test::LocksHeldOn(shm), shmLocks);

        // Mismatches of locks and counts are collected and judged only after the click has
        // returned. The driver can then go on to reject the dialog, without which the click would
        // wait for ever.
        QStringList failures;
        bool seen = false;
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The waits below run the event loop, so this timer fires again while its first call
            // is still busy. The flag makes those inner calls return at once.
            if (!dialog || seen)
                return;
            seen = true;
            QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir->path()).canonicalPath());
            // The database's files must really be listed for the test to mean anything, so the
            // filter is widened to all files. The wait after it lasts until the model knows the
            // type of the -shm file, at most ten seconds.
            dialog->setNameFilters({QStringLiteral("*")}); // "所有文件"
            auto* listing = dialog->findChild<QFileSystemModel*>();
            if (!listing ||
                !QTest::qWaitFor([&] { return !listing->type(listing->index(shm)).isEmpty(); }, 10000))
                failures << QStringLiteral("the dialog did not list the database's files");
            for (int round = 0; round < 3 && failures.isEmpty(); ++round) {
                QTest::qWait(50);
                if (cv::test::LocksHeldOn(shm) != shmLocks ||
                    cv::test::LocksHeldOn(db->filePath()) != fileLocks)
                    failures << QStringLiteral("locks lost in round %1").arg(round);
                QString error;
                // The sqlite3 shell is a separate process and so respects the program's locks only
                // while they are held. Its count is compared with what the program's own
                // connection reads right after the checkpoint, which shows that both still see the
                // same data.
                const int counted = cv::test::ShellCountAndCheckpoint(db->filePath(), &error);
                if (counted != cv::VerificationCount(db->connection()))
                    failures << QStringLiteral("the shell counted %1: %2").arg(counted).arg(error);
            }
            dialog->reject();
        });
        driver.start(20);
        open();
        QTest::mouseClick(ui().SpeedButton1, Qt::LeftButton);
        driver.stop();
        // Restored before the checks, because a failing check leaves the function at once and
        // would otherwise leave later tests with a working directory that is about to be removed.
        QVERIFY(QDir::setCurrent(before));
        QVERIFY(seen);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
        QCOMPARE(cv::test::LocksHeldOn(shm), shmLocks);
    }

    // ---- The baud change ----

    void baudButtonOnlyOnSerialPorts_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("visible");
        QTest::newRow("serial 1") << 1 << true;
        QTest::newRow("serial 16") << 16 << true;
        QTest::newRow("manual 21") << 21 << false;
        QTest::newRow("USB 1001") << 1001 << false;
        QTest::newRow("no reader") << 0 << false;
    }
    void baudButtonOnlyOnSerialPorts()
    {
        QFETCH(int, port);
        QFETCH(bool, visible);
        if (port == 21) {
            // Only the start button's search tries the manual ports.
            reader->plug(21);
            cycle->SpeedButton1Click();
            QCOMPARE(cycle->port(), 21);
            // The cycle is connected already, so the dialogs are built without another search.
            // create(21) would use the search made at program start, which does not try this port.
            create(0);
        } else {
            create(port);
        }
        open();
        QCOMPARE(ui().SpeedButton8->isVisible(), visible);
        QCOMPARE(ui().SpeedButton8->text(), QStringLiteral("波特率更改"));
    }

    void baudChangeNeedsAConnectedReader()
    {
        create(0);
        open();
        reader->clearLog();
        // Called directly because the button is hidden when no reader is connected and cannot be
        // clicked. The handler has to check for itself: it warns, makes no reader call and does
        // not start a timer that was not running.
        setup->SpeedButton8Click();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].request.text, QStringLiteral("请先连接验证机具机具"));
        QCOMPARE(messages[0].request.caption, kNotice);
        QCOMPARE(messages[0].request.icon, QMessageBox::Warning);
        QVERIFY(reader->log().isEmpty());
        QVERIFY(!cycle->Timer1().isActive());
    }

    // Every way the baud change can end; in each the reading timer is stopped while the reader is
    // asked and runs again afterwards.
    void baudChange_data()
    {
        // With an entry here the simulated reader returns that result from the named function.
        // curBaud is the rate in the record afterwards: the new one on success, 115200 in all
        // other cases. setCalls tells whether the change got as far as the reader.
        QTest::addColumn<QString>("forced"); // "FUNCTION RESULT", or empty
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("curBaud");
        QTest::addColumn<int>("setCalls");

        const QString portFailed = QStringLiteral("端口打开失败/端口号不合法");
        const QString refused = QStringLiteral("波特率应为正整数，请从列表中选择或重新输入！");
        QTest::newRow("9600") << ""
                              << "9600" << true << "设置成功。" << kNotice << 9600 << 1;
        QTest::newRow("57600") << ""
                               << "57600" << true << "设置成功。" << kNotice << 57600 << 1;
        QTest::newRow("cancel") << ""
                                << "9600" << false << ""
                                << "" << 115200 << 0;
        QTest::newRow("get: port") << "SDT_GetCOMBaud 1"
                                   << "9600" << true << portFailed << kWarning << 115200 << 0;
        QTest::newRow("get: SAM port")
            << "SDT_GetCOMBaud 5"
            << "9600" << true << "无法获得该SAM_V的波特率，该SAM_V串口不可用。" << kWarning << 115200 << 0;
        // A result without a message of its own ends the change silently. For the query this also
        // means that the baud dialog does not open, although the row holds an answer for it.
        QTest::newRow("get: other") << "SDT_GetCOMBaud 2"
                                    << "9600" << true << ""
                                    << "" << 115200 << 0;
        QTest::newRow("set: port") << "SDT_SetCOMBaud 1"
                                   << "9600" << true << portFailed << kWarning << 115200 << 1;
        QTest::newRow("set: time-out") << "SDT_SetCOMBaud 2"
                                       << "9600" << true << "超时，设置不成功。" << kWarning << 115200 << 1;
        QTest::newRow("set: parameter") << "SDT_SetCOMBaud 33"
                                        << "9600" << true << "输入参数数值错误。" << kWarning << 115200 << 1;
        QTest::newRow("set: other") << "SDT_SetCOMBaud 128"
                                    << "9600" << true << ""
                                    << "" << 115200 << 1;
        QTest::newRow("typed letters") << ""
                                       << "96OO" << true << refused << kNotice << 115200 << 0;
        QTest::newRow("typed zero") << ""
                                    << "0" << true << refused << kNotice << 115200 << 0;
        QTest::newRow("typed negative") << ""
                                        << "-9600" << true << refused << kNotice << 115200 << 0;
        QTest::newRow("typed fraction") << ""
                                        << "9600.5" << true << refused << kNotice << 115200 << 0;
        // This is 2 to the power of 32, one more than the reader's unsigned 32-bit rate can hold.
        // Cut down to 32 bits it would become 0, so it has to be refused as text before any call
        // is made.
        QTest::newRow("typed too large") << ""
                                         << "4294967296" << true << refused << kNotice << 115200 << 0;
    }
    void baudChange()
    {
        QFETCH(QString, forced);
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, caption);
        QFETCH(int, curBaud);
        QFETCH(int, setCalls);
        create(3);
        open();
        // Splits at the first blank: "SDT_SetCOMBaud 33" forces the result 33 on SDT_SetCOMBaud.
        // This happens after create(), so connecting to the reader is not affected.
        if (!forced.isEmpty())
            reader->force(forced.section(u' ', 0, 0), forced.section(u' ', 1));
        reader->clearLog();
        QVERIFY(cycle->Timer1().isActive());

        BaudAnswer answer{typed, ok};
        // Scheduled before the click, which does not return until the dialog has been answered. In
        // the rows where the query fails the timer finds no visible dialog and is discarded with
        // drivers.
        answerBaudDialog(drivers.get(), *baud, answer);
        QElapsedTimer took;
        took.start();
        QTest::mouseClick(ui().SpeedButton8, Qt::LeftButton);
        // The handler takes at least 300 ms in every row, also when the query fails or the user
        // cancels. Shortening that wait makes this check fail.
        QVERIFY(took.elapsed() >= 300);

        const bool asked = !forced.startsWith(QStringLiteral("SDT_GetCOMBaud"));
        QCOMPARE(answer.opened, asked ? 1 : 0);
        if (asked)
            QCOMPARE(answer.offered, QStringLiteral("115200"));
        if (message.isEmpty()) {
            QVERIFY(messages.isEmpty());
        } else {
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0].request.text, message);
            QCOMPARE(messages[0].request.caption, caption);
            const bool done = message == QStringLiteral("设置成功。");
            QCOMPARE(messages[0].request.icon, done ? QMessageBox::NoIcon : QMessageBox::Warning);
            QVERIFY(!messages[0].timerRunning);
            QCOMPARE(messages[0].request.owner, mainWindow.get());
        }
        QCOMPARE(settings.CurBAUD, curBaud);
        QVERIFY(cycle->Timer1().isActive());

        // Only the baud calls reached the reader: no card search ran in between.
        const QStringList log = reader->log();
        // One query always, and a set call only if a valid rate was confirmed: cancelling gives 1
        // entry, a time-out while setting gives 2. Anything beyond that would be a card search
        // that slipped in while the timer should have been stopped.
        QCOMPARE(log.size(), 1 + setCalls);
        QVERIFY(log[0].startsWith(QStringLiteral("SDT_GetCOMBaud 3 ")));
        if (setCalls)
            QVERIFY(log[1].startsWith(QStringLiteral("SDT_SetCOMBaud 3 ")));
        // Asks the simulated reader itself, so that a rate noted in the record but not passed on
        // would be caught. The log was copied before this, so the extra query does not count.
        if (setCalls && forced.isEmpty()) {
            uint32_t rate = 0;
            QCOMPARE(SDT_GetCOMBaud(3, &rate), int32_t(READER_OK));
            QCOMPARE(int(rate), curBaud);
        }
    }

    // The list keeps its last choice between openings.
    void baudDialogKeepsItsChoice()
    {
        create(3);
        open();
        BaudAnswer first{QStringLiteral("38400"), true};
        answerBaudDialog(drivers.get(), *baud, first);
        QTest::mouseClick(ui().SpeedButton8, Qt::LeftButton);
        QCOMPARE(first.offered, QStringLiteral("115200"));
        QCOMPARE(settings.CurBAUD, 38400);

        // This answer is cancelled. The dialog must offer the 38400 confirmed before, and the
        // 19200 picked now must not reach the record.
        BaudAnswer second{QStringLiteral("19200"), false};
        answerBaudDialog(drivers.get(), *baud, second);
        QTest::mouseClick(ui().SpeedButton8, Qt::LeftButton);
        QCOMPARE(second.offered, QStringLiteral("38400"));
        QCOMPARE(settings.CurBAUD, 38400);
        QCOMPARE(baud->windowTitle(), QStringLiteral("端口设置"));
        const QComboBox* combo = baud->widgets().ComboBox1;
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, (QStringList{"9600", "19200", "38400", "57600", "115200"}));
    }

    // ---- The about box ----

    void aboutBoxScrollsPausesAndWraps()
    {
        // The box deletes itself when it is closed, so the test must not own it. The QPointer
        // turns null at that moment, which the last check waits for.
        QPointer<cv::TAboutBox> box = new cv::TAboutBox;
        box->show();
        QCOMPARE(box->windowTitle(), QStringLiteral("关于澜棱"));
        QCOMPARE(box->widgets().Version->text(), QStringLiteral("版    本  2005"));
        QCOMPARE(box->widgets().Label4->text(), QStringLiteral("Build    1.3.8"));
        QCOMPARE(box->Timer1().interval(), 50);
        QVERIFY(box->Timer1().isActive());
        box->Timer1().stop(); // ticks by hand from here on

        QLabel* text = box->widgets().Label3;
        const int panelHeight = box->widgets().Panel3->height();
        QVERIFY(text->height() > panelHeight); // taller than the panel
        // The text starts at 128 and moves up one pixel per tick, so two ticks lead to 126.
        QCOMPARE(text->pos(), QPoint(15, 128));
        box->Timer1Timer();
        box->Timer1Timer();
        QCOMPARE(text->y(), 126);

        // The mouse over the text holds it where it is; leaving lets it go on from there.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), text->mapToGlobal(QPointF(5, 5)));
        // sendEvent() delivers the event directly and at once, so the test depends neither on the
        // real mouse pointer nor on the event loop.
        QApplication::sendEvent(text, &enter);
        box->Timer1Timer();
        QCOMPARE(text->y(), 126);
        QEvent leaveEvent(QEvent::Leave);
        QApplication::sendEvent(text, &leaveEvent);
        box->Timer1Timer();
        QCOMPARE(text->y(), 125);

        // It scrolls out completely, 30 pixels beyond, before coming in again from the bottom.
        int ticks = 0;
        // The text is back at the bottom when its top equals the panel's height. The limit on the
        // ticks ends the loop if that never happens, and the count below then fails.
        while (text->y() != panelHeight && ticks < 10000) {
            box->Timer1Timer();
            ++ticks;
        }
        // From 125 it takes 125 ticks to reach 0, the text's height to leave the panel, 30 more
        // for the gap and one to jump to the bottom. For a text 400 pixels high that is 125 + 400
        // + 31 = 556.
        QCOMPARE(ticks, 125 + text->height() + 31);
        box->Timer1Timer();
        QCOMPARE(text->y(), panelHeight - 1);

        // The box goes away when it is closed.
        QTest::mouseClick(box->widgets().OKButton, Qt::LeftButton);
        QTRY_VERIFY(box.isNull());
    }

    // ---- In the main window ----

    // "参数设置" runs the dialog modally; after OK the chosen background is shown and stored, after
    // the close box the pictures are left alone. The raw-data switch reaches the window.
    void mainWindowRunsTheSettingsDialog()
    {
        createWindow();
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(Qt::green);
        QVERIFY(picture.save(QDir(dir->path()).filePath(QStringLiteral("back.png"))));
        const QLabel* background = form->widgets().Image3;
        // The test picture is 30 x 20, so the background must have another size beforehand;
        // otherwise finding that size afterwards would prove nothing.
        QVERIFY(background->pixmap().size() != QSize(30, 20));
        QVERIFY(form->saveRawData());

        onceShown(
            drivers.get(), [this] { return setup.get(); },
            [this](QWidget*) {
                QVERIFY(setup->isModal());
                ui().bkPic->setText(QStringLiteral("back.png"));
                // The hidden spot comes first, because the raw-data box can only be clicked once
                // it is visible. OK comes last, as it ends the modal run and lets the outer click
                // return.
                QTest::mouseClick(ui().SpeedButton5, Qt::LeftButton);
                QTest::mouseClick(ui().CheckBox1, Qt::LeftButton, {}, QPoint(6, 8));
                QTest::mouseClick(ui().OKbtn, Qt::LeftButton);
            });
        QTest::mouseClick(form->widgets().SpeedButton10, Qt::LeftButton);
        QVERIFY(!setup->isVisible());
        QCOMPARE(background->pixmap().size(), QSize(30, 20));
        const cv::SettingsFile file(iniPath());
        QCOMPARE(file.readBkPic(), QStringLiteral("back.png"));
        QVERIFY(!form->saveRawData());

        onceShown(
            drivers.get(), [this] { return setup.get(); },
            [this](QWidget*) {
                // The emptied field would clear the stored path on OK. Ending with close() must
                // leave the path as it was, which shows that the pictures are taken only when the
                // dialog is accepted.
                ui().bkPic->clear();
                setup->close();
            });
        QTest::mouseClick(form->widgets().SpeedButton10, Qt::LeftButton);
        QVERIFY(!setup->isVisible());
        QCOMPARE(file.readBkPic(), QStringLiteral("back.png"));
        QVERIFY(messages.isEmpty());
    }

    // "关于" makes a new box, found by its caption while open and gone once closed.
    void aboutBoxFromTheTrayMenu()
    {
        createWindow();
        QAction* n1 = nullptr;
        for (QAction* action : form->Pop1()->actions()) {
            if (action->objectName() == QStringLiteral("N1"))
                n1 = action;
        }
        QVERIFY(n1 && n1->isEnabled());

        // The second round shows that the menu entry makes a new box after the first one was
        // destroyed. Looking the box up by its caption must find nothing in between.
        for (int round = 0; round < 2; ++round) {
            QPointer<QWidget> shown;
            onceShown(
                drivers.get(), [] { return cv::FindTopLevelByCaption(cv::TForm1::kAboutCaption); },
                [&shown](QWidget* box) {
                    shown = box;
                    QVERIFY(qobject_cast<cv::TAboutBox*>(box));
                    QVERIFY(box->isModal());
                    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("OKButton")),
                                      Qt::LeftButton);
                });
            n1->trigger();
            QTRY_VERIFY(shown.isNull());
            QVERIFY(!cv::FindTopLevelByCaption(cv::TForm1::kAboutCaption));
        }
    }

    // The exit command while the dialog is open saves what its delay fields hold.
    void exitWhileTheDialogIsOpenTakesItsDelayFields()
    {
        // Both delays are stored as 9 before the window is built, so the form starts from them,
        // and a 5 or 30 in the file later can only come from the dialog's fields.
        cv::FillComponent stored;
        stored.nAutoHideTime = stored.nAutoClearTime = 9;
        QVERIFY(cv::SettingsFile(iniPath()).SaveSettings(stored).ok());
        createWindow();
        QCOMPARE(form->settings().nAutoHideTime, 9);

        onceShown(
            drivers.get(), [this] { return setup.get(); },
            [this](QWidget*) {
                ui().esHideTime->clear();
                ui().esClear->setText(QStringLiteral("30"));
                // The exit command saves while the dialog is still open: the emptied field is
                // stored as its default 5 and the other as 30. The reject() after it only ends the
                // modal run, so that the click below returns.
                form->SpeedButton4Click();
                setup->reject();
            });
        QTest::mouseClick(form->widgets().SpeedButton10, Qt::LeftButton);
        QCOMPARE(iniInteger("AutoHide", "nAutoHideTime"), 5);
        QCOMPARE(iniInteger("AutoClear", "nAutoClearTime"), 30);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included at the end
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
