/*
 * Checks ID numbers against the remarks CheckIDNumber returns, an empty remark meaning that
 * nothing is wrong, and checks the full 18-character form that DeriveIDNumber builds. The birth
 * date is compared with the current day, so the tests pin Clock to a fixed moment before they run
 * and release it afterwards.
 */
#include "Clock.h"
#include "IdNumber.h"

#include <QTest>

using namespace cv;

class TestIdNumber : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row as well as every plain test. One second before midnight makes
    // sure that a birth date equal to today passes, whatever the time of day.
    void init() { Clock::setFixed(QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59))); }
    // Runs even when a check has failed and returned early, so a pinned time does not leak into
    // the next test.
    void cleanup() { Clock::reset(); }

    void checkRemarks_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("remark");
        const QString checkDigit = QStringLiteral("----身份证检验码错误");
        const QString format = QStringLiteral("----身份证号码格式错");
        const QString sum = QStringLiteral("----身份证号码校验码计算出错");
        const QString date = QStringLiteral("----身份证号码时间错");
        const QString range = QStringLiteral("----身份证号码出生日期有错误");

        // The weighted sum of the first 17 digits is 185, and 185 mod 11 = 9 stands for check
        // character 3.
        QTest::newRow("sound, leap day") << QStringLiteral("110105198002290013") << QString();
        // Here the sum is 57 and 57 mod 11 = 2, which stands for X. The date is also the earliest
        // accepted one, as the 1900-01-01 row shows.
        QTest::newRow("sound, X, 1900-01-02") << QStringLiteral("11010119000102001X") << QString();
        QTest::newRow("born today") << QStringLiteral("440305202612161231") << QString();
        QTest::newRow("last character changed") << QStringLiteral("110105198002290014") << checkDigit;
        // The comparison is exact and the derived character is a capital X, so a small x gets the
        // check remark, although the card decoder accepts it.
        QTest::newRow("lower-case x") << QStringLiteral("11010119000102001x") << checkDigit;
        // A sound 15-digit number still gets the check remark: its derived form has 18 characters
        // and cannot equal the input.
        QTest::newRow("15 characters, sound") << QStringLiteral("110105800229001") << checkDigit;
        QTest::newRow("17 characters") << QStringLiteral("11010519800229001") << checkDigit;
        QTest::newRow("16 characters") << QStringLiteral("1101051980022900") << format;
        QTest::newRow("empty") << QString() << format;
        QTest::newRow("19 characters") << QStringLiteral("1101051980022900130") << format;
        QTest::newRow("1900-01-01") << QStringLiteral("110101190001010014") << range;
        // The check character is right for these digits (225 mod 11 = 5 stands for 7), so only the
        // date can cause the remark.
        QTest::newRow("born tomorrow") << QStringLiteral("440305202612171237") << range;
        QTest::newRow("month 13") << QStringLiteral("110101198013010018") << date;
        QTest::newRow("31 April") << QStringLiteral("110101198004310019") << date;
        QTest::newRow("30 February") << QStringLiteral("11010119800230001X") << date;
        QTest::newRow("15 characters, bad date") << QStringLiteral("110105801329001") << date;
        // The letter would spoil the sum as well, but the date remark wins, so the date is tested
        // before the sum. Letters outside the date, as in the next two rows, get the sum remark.
        QTest::newRow("letter at 9") << QStringLiteral("11010519A002290013") << date;
        QTest::newRow("letter at 16") << QStringLiteral("110105198002290A13") << sum;
        QTest::newRow("letter at 1") << QStringLiteral("A10105198002290013") << sum;
    }
    void checkRemarks()
    {
        QFETCH(QString, number);
        QFETCH(QString, remark);
        QCOMPARE(CheckIDNumber(number), remark);
    }

    void derivesNumbers_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("derived");
        QTest::newRow("18, last ignored")
            << QStringLiteral("11010519800229001Z") << QStringLiteral("110105198002290013");
        // 19 goes in after the sixth digit and the check character is added at the end: 110105 +
        // 19 + 800229001 + 3.
        QTest::newRow("15 gains 19 and a check")
            << QStringLiteral("110105800229001") << QStringLiteral("110105198002290013");
        // An unusable length yields the text "0", not an empty string, so callers have to compare
        // with that.
        QTest::newRow("failure code") << QStringLiteral("1101") << QStringLiteral("0");
    }
    void derivesNumbers()
    {
        QFETCH(QString, number);
        QFETCH(QString, derived);
        QCOMPARE(DeriveIDNumber(number), derived);
    }

    void todayFollowsTheClock()
    {
        // The same number is checked on two days, so a date remembered from the first call would
        // fail the second check.
        const QString bornToday = QStringLiteral("440305202612161231");
        Clock::setFixed(QDateTime(QDate(2026, 12, 15), QTime(12, 0)));
        QCOMPARE(CheckIDNumber(bornToday), QStringLiteral("----身份证号码出生日期有错误"));
        Clock::setFixed(QDateTime(QDate(2026, 12, 16), QTime(0, 0)));
        QCOMPARE(CheckIDNumber(bornToday), QString());
    }
};

QTEST_GUILESS_MAIN(TestIdNumber)
#include "tst_idnumber.moc"
