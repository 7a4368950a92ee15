// Auto-fill against real applications on a desktop of the test's own (with-desktop.sh): a GTK 3
// form (zenity) and a Qt form (fillform), found through X11 and reached through AT-SPI. The mouse
// is moved with X test events, as an operator would move it.
#include "AutoFill.h"
#include "TargetPicking.h"
#include "WindowSystem.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

// Last: it brings Xlib, whose macros would break the headers above.
#include "Desktop.h"

using cv::FillComponent;
using cv::PointedControl;
using namespace cv::test;

namespace {

const QString kOwnCaption = QStringLiteral("澜棱第二代居民身份证验证软件");
const QString kZenityCaption = QStringLiteral("入住登记");
const QString kQtCaption = QStringLiteral("旅客信息 (Qt)");
const QStringList kZenityLabels = {QStringLiteral("姓名"), QStringLiteral("性别"), QStringLiteral("出生"),
                                   QStringLiteral("公民身份号码")};
const QStringList kQtLabels = {QStringLiteral("民族"), QStringLiteral("住址"), QStringLiteral("签发机关")};

} // namespace

class TestAutoFillDesktop : public QObject
{
    Q_OBJECT

    QProcess zenity;
    QProcess qtForm;
    QList<QRect> zenityEdits;
    QList<QRect> qtEdits;
    Pointer pointer;

    cv::WindowSystem& windows() { return cv::ActiveWindowSystem(); }

    // Where the operator lets go of the mouse: what lies there is picked for the marker.
    QString pickAt(const QString& marker, const QPoint& p, FillComponent& settings,
                   const QWidget* own = nullptr)
    {
        if (!pointer.moveTo(p))
            return QStringLiteral("the mouse did not arrive");
        return cv::PickTarget(marker, windows().controlAt(QCursor::pos()),
                              {own ? own->winId() : 0, kOwnCaption}, windows().unavailableReason(), settings);
    }

    // The texts of the Qt form's edits as it reported them.
    QMap<int, QString> qtFormTexts()
    {
        static QMap<int, QString> texts;
        static const QRegularExpression line(QStringLiteral("^text (\\d+) (.*)$"));
        for (const QByteArray& raw : qtForm.readAllStandardOutput().split('\n')) {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
            if (m.hasMatch())
                texts[m.captured(1).toInt()] = m.captured(2);
        }
        return texts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(pointer.usable(), "X test events are not available on this display");
        QCOMPARE(windows().unavailableReason(), QString());

        QStringList args = {QStringLiteral("--forms"), QStringLiteral("--title=") + kZenityCaption};
        for (const QString& label : kZenityLabels)
            args << QStringLiteral("--add-entry=") + label;
        zenity.start(QStringLiteral("zenity"), args);
        QProcessEnvironment qtEnv = QProcessEnvironment::systemEnvironment();
        qtEnv.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        qtEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        qtForm.setProcessEnvironment(qtEnv);
        qtForm.start(QStringLiteral(FILLFORM_PATH), QStringList{kQtCaption} + kQtLabels);
        QVERIFY(zenity.waitForStarted() && qtForm.waitForStarted());

        // Both windows on screen, and their edit boxes known to the accessibility bus.
        QVERIFY(QTest::qWaitFor(
            [&] {
                zenityEdits = editsOf(zenity.processId(), kZenityCaption);
                qtEdits = editsOf(qtForm.processId(), kQtCaption);
                return windows().findTopWindow(kZenityCaption) && windows().findTopWindow(kQtCaption) &&
                       zenityEdits.size() == kZenityLabels.size() && qtEdits.size() == kQtLabels.size();
            },
            20000));
        // Side by side, so that neither covers the other.
        pointer.moveWindow(windows().findTopWindow(kZenityCaption)->window, QPoint(40, 60));
        pointer.moveWindow(windows().findTopWindow(kQtCaption)->window, QPoint(700, 60));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto z = windows().findTopWindow(kZenityCaption);
                const auto q = windows().findTopWindow(kQtCaption);
                zenityEdits = editsOf(zenity.processId(), kZenityCaption);
                qtEdits = editsOf(qtForm.processId(), kQtCaption);
                return z && q && z->origin.x() < 400 && q->origin.x() >= 700 &&
                       zenityEdits.value(0).x() < 400 && qtEdits.value(0).x() >= 700;
            },
            10000));
    }

    void cleanupTestCase()
    {
        for (QProcess* p : {&zenity, &qtForm}) {
            ::kill(pid_t(p->processId()), SIGCONT);
            p->kill();
            p->waitForFinished();
        }
    }

    // Letting go over an edit box of either toolkit records its window's caption, its class and
    // its corner's offset from the window's client area.
    void picksEditBoxes_data()
    {
        QTest::addColumn<bool>("gtk");
        QTest::addColumn<int>("field");
        QTest::newRow("zenity, first entry") << true << 0;
        QTest::newRow("zenity, last entry") << true << 3;
        QTest::newRow("Qt, second edit") << false << 1;
    }
    void picksEditBoxes()
    {
        QFETCH(bool, gtk);
        QFETCH(int, field);
        const QString caption = gtk ? kZenityCaption : kQtCaption;
        const QRect edit = (gtk ? zenityEdits : qtEdits).at(field);
        const QPoint origin = windows().findTopWindow(caption)->origin;

        FillComponent settings;
        const QString message = pickAt(QStringLiteral("S5"), edit.center(), settings);
        const cv::FillComponentInfo& target = settings.Targets[4];
        QVERIFY2(target.CanFill, qPrintable(message));
        QCOMPARE(target.ProgramName, caption);
        QCOMPARE(target.ClassName, gtk ? QStringLiteral("gtk:text") : QStringLiteral("qt:text"));
        QCOMPARE(QPoint(target.X, target.Y), edit.topLeft() - origin);
        QCOMPARE(message, cv::PickInfoText(target));
    }

    // The program's own main window is refused. The program's windows are never looked into (they
    // would have to answer the question on the thread that asks it), so an edit box in another
    // of its windows is no target either. Places without a control leave the target unset too.
    void refusesWhatIsNoTarget()
    {
        // Asking itself, the program would wait for its own answer until the wait ran out.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("does not answer")));
        QWidget own;
        own.setWindowTitle(kOwnCaption);
        own.setGeometry(300, 700, 240, 80);
        QLineEdit ownEdit(&own);
        ownEdit.setGeometry(10, 10, 200, 24);
        QWidget browser;
        browser.setWindowTitle(QStringLiteral("数据查询"));
        browser.setGeometry(700, 700, 240, 80);
        QLineEdit browserEdit(&browser);
        browserEdit.setGeometry(10, 10, 200, 24);
        own.show();
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own) && QTest::qWaitForWindowExposed(&browser));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return ownEdit.mapToGlobal(QPoint()).y() >= 700 &&
                       browserEdit.mapToGlobal(QPoint()).y() >= 700 && windows().findTopWindow(kOwnCaption) &&
                       windows().findTopWindow(QStringLiteral("数据查询"));
            },
            5000));

        FillComponent settings;
        const QPoint inOwn = ownEdit.mapToGlobal(QPoint(20, 12));
        QCOMPARE(pickAt(QStringLiteral("S1"), inOwn, settings, &own), cv::kPickOwnWindowText);
        QVERIFY(!settings.Targets[0].CanFill);
        const QPoint inBrowser = browserEdit.mapToGlobal(QPoint(20, 12));
        QCOMPARE(pickAt(QStringLiteral("S1"), inBrowser, settings, &own), cv::kPickNoTopWindowText);
        QVERIFY(!settings.Targets[0].CanFill);

        // The window manager's title bar above the zenity form, and the bare desktop.
        const QPoint titleBar = windows().findTopWindow(kZenityCaption)->origin + QPoint(60, -8);
        QCOMPARE(pickAt(QStringLiteral("S2"), titleBar, settings), cv::kPickNoTopWindowText);
        QCOMPARE(pickAt(QStringLiteral("S2"), QPoint(1270, 1010), settings), cv::kPickNoTopWindowText);
        QVERIFY(!settings.Targets[1].CanFill);
    }

    // Picked once, the forms are moved; filling finds each edit box again and the applications
    // themselves hold the texts: zenity hands them over when its OK button is pressed.
    void fillsAfterTheWindowsMoved()
    {
        FillComponent settings;
        // Name, sex, birth and identity number into zenity; ethnic group, address and issuing
        // authority into the Qt form.
        const QList<std::pair<int, QRect>> picks = {
            {1, zenityEdits[0]}, {2, zenityEdits[1]}, {4, zenityEdits[2]}, {6, zenityEdits[3]},
            {3, qtEdits[0]},     {5, qtEdits[1]},     {7, qtEdits[2]},
        };
        for (const auto& [target, edit] : picks) {
            pickAt(QStringLiteral("S%1").arg(target), edit.center(), settings);
            QVERIFY2(settings.Targets[target - 1].CanFill, qPrintable(QString::number(target)));
        }

        const cv::NativeWindow zenityWindow = windows().findTopWindow(kZenityCaption)->window;
        const QPoint before = windows().findTopWindow(kZenityCaption)->origin;
        pointer.moveWindow(zenityWindow, before + QPoint(120, 200));
        QVERIFY(
            QTest::qWaitFor([&] { return windows().findTopWindow(kZenityCaption)->origin != before; }, 5000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return editsOf(zenity.processId(), kZenityCaption).value(0).topLeft() !=
                       zenityEdits[0].topLeft();
            },
            5000));

        cv::TargetTexts texts;
        texts[0] = QStringLiteral("张三");
        texts[1] = QStringLiteral("男");
        texts[2] = QStringLiteral("汉");
        texts[3] = QStringLiteral("1980年05月01日");
        texts[4] = QStringLiteral("北京市东城区某街道1号");
        texts[5] = QStringLiteral("110101198005010018");
        texts[6] = QStringLiteral("北京市公安局东城分局");
        cv::FillAllTargets(texts, QStringLiteral("1980-05-01"), settings);

        QVERIFY(QTest::qWaitFor(
            [&] {
                const QMap<int, QString> qt = qtFormTexts();
                return qt.value(1) == texts[2] && qt.value(2) == texts[4] && qt.value(3) == texts[6];
            },
            5000));
        const std::optional<cv::TopWindow> z = windows().findTopWindow(kZenityCaption);
        const QPoint at = z->origin + QPoint(settings.Targets[5].X, settings.Targets[5].Y);
        QCOMPARE(windows().controlText(*z, at), std::optional<QString>(texts[5]));

        QVERIFY(pressButtonOf(zenity.processId(), kZenityCaption, QStringLiteral("OK")));
        QVERIFY(zenity.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(zenity.readAllStandardOutput()).trimmed(),
                 QStringLiteral("张三|男|1980-05-01|110101198005010018"));
    }

    // A frozen application costs one wait of about a second; the next fills skip it at once and
    // still reach the others, and it is filled again as soon as it answers.
    void frozenApplicationIsWaitedForOnce()
    {
        FillComponent settings;
        pickAt(QStringLiteral("S3"), qtEdits[0].center(), settings);
        pickAt(QStringLiteral("S5"), qtEdits[1].center(), settings);
        QVERIFY(settings.Targets[2].CanFill && settings.Targets[4].CanFill);
        // A third window, zenity again, that keeps answering.
        QProcess other;
        other.start(QStringLiteral("zenity"), {QStringLiteral("--forms"), QStringLiteral("--title=散客登记"),
                                               QStringLiteral("--add-entry=姓名")});
        QList<QRect> otherEdits;
        QVERIFY(QTest::qWaitFor(
            [&] { return windows().findTopWindow(QStringLiteral("散客登记")).has_value(); }, 20000));
        pointer.moveWindow(windows().findTopWindow(QStringLiteral("散客登记"))->window, QPoint(40, 600));
        QVERIFY(QTest::qWaitFor(
            [&] {
                otherEdits = editsOf(other.processId(), QStringLiteral("散客登记"));
                return otherEdits.size() == 1 && otherEdits[0].y() > 600;
            },
            20000));
        const QString picked = pickAt(QStringLiteral("S1"), otherEdits[0].center(), settings);
        QVERIFY2(settings.Targets[0].CanFill, qPrintable(picked));

        cv::TargetTexts texts;
        texts[0] = QStringLiteral("李四");
        texts[2] = QStringLiteral("回");
        texts[4] = QStringLiteral("天津市");
        ::kill(pid_t(qtForm.processId()), SIGSTOP);
        QElapsedTimer clock;
        clock.start();
        cv::FillAllTargets(texts, QString(), settings);
        const qint64 first = clock.restart();
        texts[0] = QStringLiteral("王五");
        cv::FillAllTargets(texts, QString(), settings);
        const qint64 second = clock.elapsed();
        qInfo("fills with a frozen target: %lld ms, then %lld ms", first, second);
        QVERIFY2(first < 2500, qPrintable(QString::number(first)));
        QVERIFY2(second < 500, qPrintable(QString::number(second)));
        const auto o = windows().findTopWindow(QStringLiteral("散客登记"));
        QCOMPARE(windows().controlText(*o, otherEdits[0].center()),
                 std::optional<QString>(QStringLiteral("王五")));

        ::kill(pid_t(qtForm.processId()), SIGCONT);
        texts[4] = QStringLiteral("河北省");
        QVERIFY(QTest::qWaitFor(
            [&] {
                cv::FillAllTargets(texts, QString(), settings);
                return qtFormTexts().value(2) == texts[4];
            },
            10000));
        other.kill();
        other.waitForFinished();
    }
};

QTEST_MAIN(TestAutoFillDesktop)
#include "tst_autofill_desktop.moc"
