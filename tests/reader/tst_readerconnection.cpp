/*
 * Runs the reading cycle against a reader simulated in files and a fake host, and checks how a
 * port is found, taken, released and given up. A test plugs the reader at a port, may queue forced
 * results for single SDT functions, and then drives the cycle by calling its search, click and
 * tick methods directly, so no event loop has to run. It then compares three things: the cycle's
 * own state, what the host was told, and the calls in the reader's log. Forced results are used up
 * in call order, so they are queued after the connection is made, and the log is cleared where
 * only later calls count.
 */
#include "Clock.h"
#include "FakeHost.h"
#include "ReadingCycle.h"
#include "VirtualReader.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace cv;
using namespace cv::test;

namespace {

// Ports the log names for a function, in call order.
QList<int> portsOf(const QStringList& log, const QString& function)
{
    // A log line such as "SDT_OpenPort 1003 144" gives 1003. QStringList::value() returns an empty
    // string for a missing part, so a short line cannot crash the test; a missing port becomes 0.
    QList<int> ports;
    for (const QString& line : log) {
        const QStringList parts = line.split(u' ');
        if (parts.value(0) == function)
            ports << parts.value(1).toInt();
    }
    return ports;
}

// The startup and click texts differ only in their last sentence. The line break is "\n\r", in
// that order, and is compared exactly.
const QString kStartupFailure =
    QStringLiteral("澜棱KQ905--第二代居民身份证验证终端连接失败！\n\r请检查原因后手动连接！");
const QString kClickFailure =
    QStringLiteral("澜棱KQ905--第二代居民身份证验证终端连接失败！\n\r请检查原因后重试！");
const QString kGone = QStringLiteral("警告！二代身份证验证机具断开连接或者出现故障，请检查！");

} // namespace

class TestReaderConnection : public QObject
{
    Q_OBJECT

private:
    // The cycle is built from the reader's environment, the host, the regions and the program
    // directory, so it is created last in init() and destroyed first in cleanup().
    std::unique_ptr<VirtualReader> reader;
    std::unique_ptr<QTemporaryDir> programDir;
    std::unique_ptr<FakeHost> host;
    RegionTable regions;
    std::unique_ptr<ReadingCycle> cycle;

private slots:
    void init()
    {
        // Comes first because the constructor sets VREADER_DIR, which must point to this test's
        // own state before a port is searched.
        reader = std::make_unique<VirtualReader>();
        programDir = std::make_unique<QTemporaryDir>();
        host = std::make_unique<FakeHost>();
        cycle = std::make_unique<ReadingCycle>(*host, regions, programDir->path());
    }
    void cleanup()
    {
        cycle.reset();
        // Must happen here and not be left to the next init(): assigning a new VirtualReader there
        // would set VREADER_DIR first and then destroy the old object, whose destructor unsets it
        // again.
        reader.reset();
    }

    void startupSearchTakesTheFirstUsbReaderWithoutSerialPorts()
    {
        reader->plug(1003);
        cycle->FormCreateConnect();

        QVERIFY(cycle->reading());
        QCOMPARE(cycle->port(), 1003);
        QCOMPARE(host->caption, QStringLiteral("停止读卡"));
        QCOMPARE(host->buttonsEnabled, true);
        QVERIFY(host->messages.isEmpty());
        QVERIFY(cycle->Timer1().isActive());
        QVERIFY(!cycle->tickInProgress());

        const QStringList log = reader->log();
        // The search stops at the first port that answers: 1001 and 1002 are opened in vain, 1003
        // is taken and 1004 is not tried.
        QCOMPARE(portsOf(log, "SDT_OpenPort"), (QList<int>{1001, 1002, 1003}));
        QCOMPARE(portsOf(log, "SDT_GetSAMStatus"), (QList<int>{1003, 1003}));
        // The port taken stays open for the ticks that follow, so a successful search closes
        // nothing.
        QVERIFY(portsOf(log, "SDT_ClosePort").isEmpty());
    }

    // Port 22 is outside the 32 ports tried at startup. The same reader is then found by the
    // button, whose search goes on to further ports.
    void readerOnManualPortIsFoundOnlyByTheButton()
    {
        reader->plug(22);
        cycle->FormCreateConnect();

        QVERIFY(!cycle->reading());
        QCOMPARE(cycle->port(), 0);
        QCOMPARE(host->messages.size(), 1);
        QCOMPARE(host->messages[0].text, kStartupFailure);
        QCOMPARE(host->messages[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(host->messages[0].icon, MessageIcon::Warning);
        QCOMPARE(host->buttonsEnabled, false);
        QVERIFY(!cycle->Timer1().isActive());
        QCOMPARE(portsOf(reader->log(), "SDT_OpenPort").size(), 32);
        QVERIFY(host->caption.isEmpty());

        reader->clearLog();
        cycle->SpeedButton1Click();
        QVERIFY(cycle->reading());
        QCOMPARE(cycle->port(), 22);
        QCOMPARE(host->caption, QStringLiteral("停止读卡"));
        QCOMPARE(host->status(), QStringLiteral("连接澜棱验证机具正确！请放卡"));
        QVERIFY(cycle->promptFlag());
        QCOMPARE(host->buttonsEnabled, true);
        QVERIFY(cycle->Timer1().isActive());
        const QList<int> opened = portsOf(reader->log(), "SDT_OpenPort");
        // The click first repeats the 32 ports of the startup search, then opens 21 and finds the
        // reader at 22, which makes 34. mid(32) leaves just the two extra ports.
        QCOMPARE(opened.size(), 16 + 16 + 2);
        QCOMPARE(opened.mid(32), (QList<int>{21, 22}));
    }

    void startClickWithoutReader()
    {
        reader->unplug();
        cycle->SpeedButton1Click();

        QVERIFY(!cycle->reading());
        QCOMPARE(host->messages.size(), 1);
        QCOMPARE(host->messages[0].text, kClickFailure);
        QCOMPARE(host->messages[0].caption, QStringLiteral("通讯出错"));
        QCOMPARE(host->messages[0].icon, MessageIcon::Warning);
        QVERIFY(host->caption.isEmpty()); // the caption stays as it was
        QCOMPARE(host->buttonsEnabled, false);
        // With no reader the click's search runs to its end: the 32 startup ports and four more,
        // against 34 opens when the reader sits at 22.
        QCOMPARE(portsOf(reader->log(), "SDT_OpenPort").size(), 36);
    }

    // The value of "sam" is written to the virtual reader's state and sets how its security module
    // answers. One good answer out of two queries is enough to take the port.
    void securityModuleDecidesWhetherThePortIsTaken_data()
    {
        QTest::addColumn<QString>("sam");
        QTest::addColumn<bool>("taken");
        QTest::newRow("answers") << "ok" << true;
        QTest::newRow("answers the second query only") << "second" << true;
        QTest::newRow("never answers") << "fail" << false;
    }
    void securityModuleDecidesWhetherThePortIsTaken()
    {
        QFETCH(QString, sam);
        QFETCH(bool, taken);
        reader->plug(5);
        reader->setText("sam", sam.toLatin1().constData());
        cycle->FormCreateConnect();

        QCOMPARE(cycle->reading(), taken);
        const QStringList log = reader->log();
        // Both queries are made in each case, even when the first one is answered.
        QCOMPARE(portsOf(log, "SDT_GetSAMStatus"), (QList<int>{5, 5}));
        // A port that opened but whose module stayed silent is closed again; a port taken is not.
        QCOMPARE(portsOf(log, "SDT_ClosePort"), taken ? QList<int>{} : QList<int>{5});
        QCOMPARE(host->messages.size(), taken ? 0 : 1);
    }

    // "pass" lets the call do its normal work once, while "1" makes it fail once. After a failed
    // close the port still counts as connected, so the timer, buttons and caption must stay as
    // they were while reading.
    void stopClickClosesThePort_data()
    {
        QTest::addColumn<QString>("closeResult");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("closed") << "pass" << true;
        QTest::newRow("close fails: reading goes on") << "1" << false;
    }
    void stopClickClosesThePort()
    {
        QFETCH(QString, closeResult);
        QFETCH(bool, stopped);
        reader->plug(1001);
        cycle->FormCreateConnect();
        QVERIFY(cycle->reading());
        reader->force("SDT_ClosePort", closeResult);

        cycle->SpeedButton1Click();
        QCOMPARE(cycle->reading(), !stopped);
        QCOMPARE(cycle->Timer1().isActive(), !stopped);
        QCOMPARE(host->buttonsEnabled, !stopped);
        QCOMPARE(host->caption, stopped ? QStringLiteral("开始读卡") : QStringLiteral("停止读卡"));
        if (stopped)
            QCOMPARE(host->status(), QStringLiteral("请连接澜棱二代身份证验证机具后点击“开始读卡”！"));
        // One close call is logged in both cases: a failed close is not retried.
        QCOMPARE(portsOf(reader->log(), "SDT_ClosePort"), (QList<int>{1001}));
    }

    // The reset is tried only when the status query fails, here with 0x60. Reset results 1 and 2
    // mean the reader is gone, and any other result tested counts as healthy. Only a successful
    // reset is followed by the wait of 1000. An empty reset column means that no reset may be
    // called.
    void checkAndResetSam_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reset");
        QTest::addColumn<bool>("healthy");
        QTest::addColumn<QList<int>>("waits");
        QTest::newRow("status answers") << "pass"
                                        << "" << true << QList<int>{};
        QTest::newRow("reset answers: a second to recover") << "0x60"
                                                            << "pass" << true << QList<int>{1000};
        QTest::newRow("reset fails to open: gone") << "0x60"
                                                   << "1" << false << QList<int>{};
        QTest::newRow("reset times out: gone") << "0x60"
                                               << "2" << false << QList<int>{};
        QTest::newRow("reset answers otherwise") << "0x60"
                                                 << "0x41" << true << QList<int>{};
    }
    void checkAndResetSam()
    {
        QFETCH(QString, status);
        QFETCH(QString, reset);
        QFETCH(bool, healthy);
        QFETCH(QList<int>, waits);
        reader->plug(1001);
        // Connecting comes before the forced results, because the search makes status queries of
        // its own and would use them up.
        QVERIFY(cycle->DetectReader(false));
        reader->clearLog();
        reader->force("SDT_GetSAMStatus", status);
        if (!reset.isEmpty())
            reader->force("SDT_ResetSAM", reset);

        QCOMPARE(cycle->CheckAndResetSAM(), healthy);
        QCOMPARE(host->waits, waits);
        QCOMPARE(portsOf(reader->log(), "SDT_ResetSAM").size(), reset.isEmpty() ? 0 : 1);
    }

    // Reader-gone answers of the card search are counted; only a found card resets the count.
    void deviceFailureAfterRepeatedReaderGoneResults_data()
    {
        // The limit is the number of reader-gone answers that ends the connection: the third on
        // ports 3 and 22, the fifteenth on port 1003.
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("limit");
        QTest::newRow("serial") << 3 << 3;
        QTest::newRow("usb") << 1003 << 15;
        QTest::newRow("manual port counts as serial") << 22 << 3;
    }
    void deviceFailureAfterRepeatedReaderGoneResults()
    {
        QFETCH(int, port);
        QFETCH(int, limit);
        reader->plug(port);
        // The button is used for all rows, since the startup search would not find port 22.
        cycle->SpeedButton1Click();
        QVERIFY(cycle->reading());

        // Each search answers "time-out", the security module does not answer and its reset fails:
        // the reader is gone. One search in the middle finds no card, which does not reset the count.
        QStringList finds(limit, QStringLiteral("2"));
        // For a limit of 3 the searches answer 2, 0x80, 2, 2. The status and reset lists need only
        // three entries, as the 0x80 search asks for neither.
        finds.insert(limit / 2, QStringLiteral("0x80"));
        reader->force("SDT_StartFindIDCard", finds.join(u' '));
        reader->force("SDT_GetSAMStatus", QStringList(limit, QStringLiteral("0x60")).join(u' '));
        reader->force("SDT_ResetSAM", QStringList(limit, QStringLiteral("2")).join(u' '));

        // Runs as many ticks as the limit, but one of them is the search without a card, so the
        // count ends one short: for a limit of 3 it goes 1, 1, 2.
        for (int tick = 1; tick < limit + 1; ++tick) {
            cycle->Timer1Timer();
            QVERIFY2(cycle->reading(), qPrintable(QStringLiteral("tick %1").arg(tick)));
            QVERIFY(cycle->Timer1().isActive());
            QCOMPARE(cycle->Timer1().interval(), 50);
            QCOMPARE(host->status(), QStringLiteral("请放卡！"));
        }
        QCOMPARE(cycle->deviceFailureCount(), limit - 1);
        // Cleared so that the checks below see only the beeps, waits and calls of the final tick.
        host->waits.clear();
        host->beeps = 0;
        reader->clearLog();

        cycle->Timer1Timer();
        QVERIFY(!cycle->reading());
        QCOMPARE(host->status(), kGone);
        QCOMPARE(host->beeps, 3);
        QCOMPARE(host->waits, (QList<int>{200, 200, 200}));
        QCOMPARE(host->caption, QStringLiteral("建立连接"));
        QVERIFY(!cycle->Timer1().isActive());
        QCOMPARE(cycle->Timer1().interval(), 50);
        // The flag is left up when the reader is lost, unlike after an ordinary tick; the next
        // start click takes it down again.
        QVERIFY(cycle->tickInProgress());
        QCOMPARE(host->buttonsEnabled, true); // a lost reader does not pass through the common ending
        QCOMPARE(portsOf(reader->log(), "SDT_ClosePort"), (QList<int>{port}));

        // The cycle stays stopped: a tick that still comes does no reader work.
        reader->clearLog();
        host->calls.clear();
        cycle->Timer1Timer();
        QVERIFY(reader->log().isEmpty());
        QCOMPARE(host->calls, QStringList{QStringLiteral("CheckHideAndClear")});

        // Connecting again starts afresh: one more lost answer is not the end of the new connection.
        cycle->SpeedButton1Click();
        QVERIFY(cycle->reading());
        QVERIFY(cycle->Timer1().isActive());
        QVERIFY(!cycle->tickInProgress());
        reader->force("SDT_StartFindIDCard", "2");
        reader->force("SDT_GetSAMStatus", "0x60");
        reader->force("SDT_ResetSAM", "2");
        cycle->Timer1Timer();
        QVERIFY(cycle->reading());
        QCOMPARE(cycle->deviceFailureCount(), 1);
    }

    void foundCardResetsTheCount()
    {
        reader->plug(7);
        cycle->FormCreateConnect();
        // The count goes 1, 2, 0, 1, 2. Port 7 has a limit of 3, so without the reset at the third
        // search the fourth tick would end the reading.
        reader->force("SDT_StartFindIDCard", "2 2 0x9F 2 2");
        reader->force("SDT_GetSAMStatus", "0x60 0x60 0x60 0x60");
        reader->force("SDT_ResetSAM", "1 1 1 1");
        // Selecting fails after the card was found, which shows that finding it is enough to reset
        // the count, even when it is never read.
        reader->force("SDT_SelectIDCard", "0x81");
        for (int tick = 0; tick < 5; ++tick)
            cycle->Timer1Timer();
        QVERIFY(cycle->reading());
        QCOMPARE(cycle->deviceFailureCount(), 2);
    }

    void lostReaderWhileExitingClosesTheWindow()
    {
        reader->plug(1);
        cycle->FormCreateConnect();
        cycle->setExiting(true);
        reader->unplug();
        // Three ticks are the limit for port 1. No results are forced here: the unplugged reader
        // fails by itself.
        for (int tick = 0; tick < 3; ++tick)
            cycle->Timer1Timer();
        QVERIFY(!cycle->reading());
        QVERIFY(host->calls.contains(QStringLiteral("closeMainWindow")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below supplies
// the meta-object code of the class declared in this source file.
QTEST_GUILESS_MAIN(TestReaderConnection)
#include "tst_readerconnection.moc"
