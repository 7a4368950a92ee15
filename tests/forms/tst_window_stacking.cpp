// The program's windows on a desktop of the test's own (with-desktop.sh: Xvfb and openbox), as the
// window manager stacks and focuses them: the browser's dialogs stay over the browser and give it
// the focus back, the browser stays over the main window, and a card that brings the windows up
// leaves the focus with the program the operator types in.
#include "Database.h"
#include "MessageBox.h"
#include "ProgramDirectory.h"
#include "RecordsFixture.h"
#include "ReportBackup.h"
#include "Ubaksee.h"
#include "Umain.h"
#include "Ureport.h"
#include "Usee.h"
#include "VirtualReader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace cv;
using cv::test::RawDb;

namespace {

const QString kOtherCaption = QStringLiteral("旅客登记");

// What the window manager publishes on the root window, and a pager's request to it.
class Desk
{
public:
    Desk() : m_display(XOpenDisplay(nullptr)) {}
    ~Desk()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    bool usable() const { return m_display != nullptr; }

    QList<WId> clients() { return property(root(), "_NET_CLIENT_LIST", XA_WINDOW); }
    // Client windows, bottom to top.
    QList<WId> stacking() { return property(root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW); }
    WId active() { return property(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW).value(0); }
    qint64 pidOf(WId window) { return qint64(property(window, "_NET_WM_PID", XA_CARDINAL).value(0)); }

    // a lies above b.
    bool over(WId a, WId b)
    {
        const QList<WId> order = stacking();
        const qsizetype ia = order.indexOf(a), ib = order.indexOf(b);
        return ia >= 0 && ib >= 0 && ia > ib;
    }
    bool over(const QWidget* a, const QWidget* b) { return over(a->winId(), b->winId()); }

    // Gives a window the focus as a task bar would.
    void activate(WId window)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(window);
        event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(m_display);
    }

private:
    Window root() const { return DefaultRootWindow(m_display); }

    QList<WId> property(WId window, const char* name, Atom type)
    {
        XSync(m_display, False);
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        QList<WId> values;
        if (XGetWindowProperty(m_display, Window(window), XInternAtom(m_display, name, False), 0, 4096, False,
                               type, &actual, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            // Xlib hands 32-bit items over as longs.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                values.append(WId(items[i]));
        }
        if (data)
            XFree(data);
        return values;
    }

    Display* m_display;
};

} // namespace

class TestWindowStacking : public QObject
{
    Q_OBJECT

    QTemporaryDir templateDir;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<cv::test::VirtualReader> reader;
    std::unique_ptr<Database> db;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TFreport> browser;
    std::unique_ptr<TFDlgSee> search;
    std::unique_ptr<TBakSee> viewer;
    QProcess other;
    Desk desk;

    void addCitizen(const QString& file, const QString& id, const QString& name)
    {
        RawDb raw(file);
        QVERIFY(raw.run("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address) "
                        "VALUES (?, ?, '男', '汉族', '1980-05-01', '北京市东城区')",
                        {id, name}));
    }

    // The windows as the program makes them, the main window shown.
    void create()
    {
        db = std::make_unique<Database>();
        QString error;
        QVERIFY2(db->open(dir->path(), &error), qPrintable(error));
        form = std::make_unique<TForm1>(dir->path(), *db);
        browser = std::make_unique<TFreport>(*db, dir->path());
        search = std::make_unique<TFDlgSee>(form.get());
        CompanionWindows companions;
        AttachBrowser(companions, *browser, *search);
        viewer = std::make_unique<TBakSee>(dir->path(), form.get());
        companions.backupViewer = viewer.get();
        AttachBackupCommands(*browser, *viewer, dir->path());
        form->setCompanions(companions);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // "数据查询": the browser comes up maximised over the main window and has the focus.
    void openBrowser()
    {
        form->widgets().SpeedButton6->click();
        QVERIFY(QTest::qWaitForWindowExposed(browser.get()));
        browser->activateWindow(); // the operator works in it
        QTRY_COMPARE(desk.active(), browser->winId());
        QTRY_COMPARE(QApplication::activeWindow(), browser.get());
        QVERIFY(desk.over(browser.get(), form.get()));
    }

    // While a dialog of the browser is open: it has the focus and lies over the browser, and the
    // main window does not come between or above.
    bool dialogOverBrowser(QWidget* dialog)
    {
        if (!QTest::qWaitFor([&] { return desk.active() == dialog->winId(); }, 5000))
            return false;
        QTest::qWait(300); // whatever the window manager restacks on the way
        return desk.over(dialog, browser.get()) && desk.over(browser.get(), form.get());
    }

    // Another program, with the focus.
    WId startOtherProgram()
    {
        other.start(QStringLiteral(FILLFORM_PATH), {kOtherCaption, QStringLiteral("姓名")});
        WId window = 0;
        const bool mapped = QTest::qWaitFor(
            [&] {
                for (WId w : desk.clients()) {
                    if (desk.pidOf(w) == other.processId())
                        window = w;
                }
                return window != 0;
            },
            10000);
        if (!mapped)
            return 0;
        desk.activate(window);
        return QTest::qWaitFor([&] { return desk.active() == window; }, 5000) ? window : 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(desk.usable(), "no X display");
        QString error;
        QVERIFY2(cv::test::MakeTemplateDatabase(templateDir, &error), qPrintable(error));
    }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(cv::test::CopyTemplateDatabase(templateDir, dir->path()));
        reader = std::make_unique<cv::test::VirtualReader>();
        SetMessageResponder([](const MessageRequest&) { return QMessageBox::Ok; });
    }
    void cleanup()
    {
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished();
        }
        viewer.reset();
        search.reset();
        browser.reset();
        form.reset();
        db.reset();
        reader.reset();
        dir.reset();
        SetMessageResponder({});
    }

    // "查看": the viewer lies over the browser while it is open; afterwards the browser is in front
    // and active, and its card panel and counts show the viewed file.
    void viewerLeavesBrowserInFrontAndActive()
    {
        const QString current = QDir(dir->path()).filePath(kDatabaseFileName);
        addCitizen(current, QStringLiteral("110101198005010011"), QStringLiteral("当前甲"));
        addCitizen(current, QStringLiteral("110101198005010038"), QStringLiteral("当前乙"));
        const QString backup = QDir(dir->path()).filePath(QStringLiteral("OLD.MDB"));
        QVERIFY(QFile::copy(QDir(templateDir.path()).filePath(kDatabaseFileName), backup));
        addCitizen(backup, QStringLiteral("110101198005010054"), QStringLiteral("备份丙"));
        create();
        openBrowser();
        QTRY_COMPARE(browser->widgets().sName->text(), QStringLiteral("当前甲"));
        QCOMPARE(browser->statusText(1), QStringLiteral("身份证数：2"));

        viewer->setFileChooser([backup](QWidget*) { return backup; });
        bool over = false;
        QTimer::singleShot(0, viewer.get(), [&] {
            over = dialogOverBrowser(viewer.get());
            viewer->BitBtn3Click();
            viewer->widgets().OKBtn->click();
        });
        browser->widgets().ToolButton12->click();
        QVERIFY2(over, "the viewer is not over the browser, or the main window came over the browser");

        QTRY_COMPARE(desk.active(), browser->winId());
        QTRY_COMPARE(browser->widgets().sName->text(), QStringLiteral("备份丙"));
        QCOMPARE(browser->statusText(1), QStringLiteral("身份证数：1"));
        QVERIFY(browser->statusText(0).contains(QStringLiteral("北京市东城区")));
        QVERIFY(desk.over(browser.get(), form.get()));
    }

    // "查询": the same for the search dialog, left with Cancel.
    void searchDialogStaysOverBrowser()
    {
        create();
        openBrowser();
        bool over = false;
        QTimer::singleShot(0, search.get(), [&] {
            over = dialogOverBrowser(search.get());
            search->widgets().CancelBtn->click();
        });
        browser->widgets().ToolButton7->click();
        QVERIFY2(over, "the search dialog is not over the browser, or the main window came over the browser");
        QTRY_COMPARE(desk.active(), browser->winId());
        QVERIFY(desk.over(browser.get(), form.get()));
    }

    // A message of the main window's reading while the operator works in the browser: the box
    // stands over the browser, the main window stays behind it, and the browser has the focus back.
    void mainWindowMessageOverBrowser()
    {
        create();
        openBrowser();
        SetMessageResponder({});
        bool over = false;
        QTimer::singleShot(0, browser.get(), [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            over = dialogOverBrowser(box);
            box->button(QMessageBox::Ok)->click();
        });
        form->ShowMessageBox(QStringLiteral("身份证已过期！"), QStringLiteral("警告信息"),
                             MessageIcon::Warning);
        QVERIFY2(over, "the box is not over the browser, or the main window came over the browser");
        QTRY_COMPARE(desk.active(), browser->winId());
        QVERIFY(desk.over(browser.get(), form.get()));
    }

    // A card with automatic hiding on brings the windows up over the other program, the browser
    // over the main window when it is open, but the focus stays with the other program.
    void cardKeepsFocusWithOtherProgram_data()
    {
        QTest::addColumn<bool>("browserOpen");
        QTest::newRow("browser open") << true;
        QTest::newRow("main window hidden") << false;
    }
    void cardKeepsFocusWithOtherProgram()
    {
        QFETCH(bool, browserOpen);
        create();
        form->settings().bAutoHide = true;
        if (browserOpen)
            openBrowser();
        else
            form->hide();
        const WId otherWindow = startOtherProgram();
        QVERIFY2(otherWindow, "the other program did not get the focus");

        form->ArmAfterCard();
        QTest::qWait(500);
        QVERIFY(form->isVisible());
        QCOMPARE(desk.active(), otherWindow);
        QVERIFY(desk.over(form->winId(), otherWindow));
        if (browserOpen) {
            QVERIFY(desk.over(browser.get(), form.get()));
            // Another card: the order holds.
            form->ArmAfterCard();
            QTest::qWait(500);
            QCOMPARE(desk.active(), otherWindow);
            QVERIFY(desk.over(browser.get(), form.get()));
        }
    }
};

QTEST_MAIN(TestWindowStacking)
#include "tst_window_stacking.moc"
