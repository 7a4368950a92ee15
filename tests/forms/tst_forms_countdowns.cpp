#include "Countdowns.h"

#include <QTest>

using cv::Countdowns;

class TestCountdowns : public QObject
{
    Q_OBJECT

    const QDateTime t0{QDate(2024, 3, 1), QTime(9, 0, 0)};

private slots:
    // Strictly more than the delay must have passed: with 5 s the window stays at 5.000 s and
    // goes at 5.001 s; with 0 it goes at the first moment after the card.
    void hideDueAfterDelay_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<bool>("due");
        QTest::newRow("5 s, at 4.999") << 5 << 4999 << false;
        QTest::newRow("5 s, at 5.000") << 5 << 5000 << false;
        QTest::newRow("5 s, at 5.001") << 5 << 5001 << true;
        QTest::newRow("0 s, same moment") << 0 << 0 << false;
        QTest::newRow("0 s, 1 ms later") << 0 << 1 << true;
    }
    void hideDueAfterDelay()
    {
        QFETCH(int, delay);
        QFETCH(int, elapsedMs);
        QFETCH(bool, due);
        Countdowns c;
        c.setHideDelay(delay);
        c.setClearDelay(delay);
        c.armAfterCard(true, t0);
        const Countdowns::Due d = c.check(true, delay, true, delay, t0.addMSecs(elapsedMs));
        QCOMPARE(d.hide, due);
        QCOMPARE(d.clear, due);
        QCOMPARE(c.hideArmed(), !due);
    }

    void secondCardRestartsTheCountdown()
    {
        Countdowns c;
        c.setHideDelay(5);
        c.armAfterCard(true, t0);
        c.armAfterCard(true, t0.addSecs(3));
        QVERIFY(!c.check(true, 5, false, 15, t0.addMSecs(5500)).hide);
        QVERIFY(c.check(true, 5, false, 15, t0.addMSecs(8001)).hide);
        // Once run out, nothing more falls due until the next card.
        QVERIFY(!c.check(true, 5, false, 15, t0.addSecs(60)).hide);
    }

    // A due countdown takes the delay of the settings for the next card.
    void runOutRefreshesTheDelayInEffect()
    {
        Countdowns c;
        c.setHideDelay(5);
        c.setClearDelay(15);
        c.armAfterCard(true, t0);
        const auto d = c.check(true, 30, true, 40, t0.addSecs(16));
        QVERIFY(d.hide && d.clear);
        QCOMPARE(c.hideDelay(), 30);
        QCOMPARE(c.clearDelay(), 40);
    }

    // Hiding off: a card arms only the clear countdown, and neither action happens while its switch
    // is off, the countdown staying armed for when it is switched on.
    void switchesOff()
    {
        Countdowns c;
        c.armAfterCard(false, t0);
        QVERIFY(!c.hideArmed());
        QVERIFY(c.clearArmed());
        const auto off = c.check(true, 0, false, 0, t0.addSecs(10));
        QVERIFY(!off.hide && !off.clear);
        QVERIFY(c.clearArmed());
        QVERIFY(c.check(false, 0, true, 0, t0.addSecs(10)).clear);
    }
};

QTEST_GUILESS_MAIN(TestCountdowns)
#include "tst_forms_countdowns.moc"
