// The desktop without a reachable accessibility bus: the program must neither end nor hang, must
// say once why other programs' edit boxes cannot be reached, and must type nothing anywhere.
#include "AutoFill.h"
#include "TargetPicking.h"
#include "WindowSystem.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

class TestAutoFillNoBus : public QObject
{
    Q_OBJECT

    QProcess zenity;

private slots:
    void initTestCase()
    {
        // Where the accessibility library would look first: a bus that is not there.
        qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/at-spi/bus");
        zenity.start(QStringLiteral("zenity"), {QStringLiteral("--forms"), QStringLiteral("--title=入住登记"),
                                                QStringLiteral("--add-entry=姓名")});
        QVERIFY(zenity.waitForStarted());
    }
    void cleanupTestCase()
    {
        zenity.kill();
        zenity.waitForFinished();
    }

    void saysWhyOnceAndFillsNothing()
    {
        cv::WindowSystem& windows = cv::ActiveWindowSystem();
        QVERIFY(QTest::qWaitFor([&] { return windows.findTopWindow(QStringLiteral("入住登记")).has_value(); },
                                20000));
        const cv::TopWindow form = *windows.findTopWindow(QStringLiteral("入住登记"));
        const QPoint inside = form.origin + QPoint(150, 60);

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^auto-fill: .*accessibility bus")));
        const QString reason = windows.unavailableReason();
        QVERIFY(reason.contains(QStringLiteral("辅助功能总线")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^auto-fill")));

        // The window is still seen, but nothing inside it.
        const cv::PointedControl hit = windows.controlAt(inside);
        QVERIFY(hit.found);
        QCOMPARE(hit.window, form.window);
        QCOMPARE(hit.topWindow, cv::NativeWindow(0));
        cv::FillComponent settings;
        QCOMPARE(cv::PickTarget(QStringLiteral("S1"), hit,
                                {0, QStringLiteral("澜棱第二代居民身份证验证软件")},
                                windows.unavailableReason(), settings),
                 cv::kPickNoTopWindowText + QStringLiteral("\r\n") + reason);

        settings.Targets[0].ProgramName = form.caption;
        settings.Targets[0].CanFill = true;
        settings.Targets[0].X = 150;
        settings.Targets[0].Y = 60;
        QVERIFY(!cv::FillTarget(1, QStringLiteral("张三"), settings));
        QCOMPARE(windows.controlText(form, inside), std::nullopt);
    }
};

QTEST_MAIN(TestAutoFillNoBus)
#include "tst_autofill_nobus.moc"
