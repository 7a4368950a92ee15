/*
 * Tests the path from an ID number to a region name: a RegionTable is filled with codes and
 * scrambled names, and LookupRegion joins the names found for the number's first six characters.
 * The scrambling is tested in both directions, along with the hex reader HexPairValue. Lookups of
 * real codes use one table filled before the first test, while the tests for letter case and
 * duplicates build small tables of their own.
 */
#include "Gbk.h"
#include "Region.h"

#include <QTest>

using namespace cv;

class TestRegion : public QObject
{
    Q_OBJECT

    RegionTable shipped;

private slots:
    void initTestCase()
    {
        for (const AllIdRow& row : ShippedAllIdRows())
            shipped.insert(row.BM, row.DQ);
        // If the count is off, initTestCase fails and Qt Test skips the remaining tests, so they
        // never run on a partial table.
        QCOMPARE(shipped.size(), 6761);
    }

    void hexPairValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("value");
        // Positions count from 1, so position 4 of "12345" reads "45".
        QTest::newRow("pair") << QStringLiteral("1A") << 1 << 0x1A;
        QTest::newRow("inside") << QStringLiteral("12345") << 4 << 0x45;
        QTest::newRow("FF") << QStringLiteral("FF") << 1 << 0xFF;
        // A lone last digit counts as the low half, giving 0x0A and not 0xA0.
        QTest::newRow("last character alone") << QStringLiteral("12A") << 3 << 0x0A;
        QTest::newRow("past the end") << QStringLiteral("12") << 3 << 0;
        // Small letters go through the formula for capitals: 'a' - 'A' + 10 = 42 and 43 for 'b'.
        // 16 * 42 + 43 = 715, and the low byte of that is 0xCB. The row pins this result, so
        // accepting small letters would change it.
        QTest::newRow("lower case is not hex") << QStringLiteral("ab") << 1 << ((16 * 42 + 43) & 0xFF);
    }
    void hexPairValue()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(int, value);
        QCOMPARE(int(HexPairValue(text, position)), value);
    }

    void decodesScrambledNames()
    {
        // 110000 is 0x1ADB0: key 0xB0 & 127 = 0x30; "北京市" in GBK is B1B1 BEA9 CAD0.
        const QString dq = QStringLiteral("81818E99FAE0");
        // Each GBK byte is XORed with the key: B1 ^ 30 = 81, BE ^ 30 = 8E, A9 ^ 30 = 99, CA ^ 30 =
        // FA and D0 ^ 30 = E0. The same step undoes itself, so decoding needs only the code and
        // the text.
        QCOMPARE(EncodeRegionName(QStringLiteral("110000"), QStringLiteral("北京市")), dq);
        const QByteArray name = QByteArray::fromHex("B1B1BEA9CAD0");
        QCOMPARE(DecodeRegionName(QStringLiteral("110000"), dq), name);
        QCOMPARE(
            DecodeRegionName(QStringLiteral("110000"), QStringLiteral(" \t") + dq + QStringLiteral("  \r\n")),
            name);
        // A thirteenth hex digit has no partner and is dropped instead of adding a seventh byte.
        QCOMPARE(DecodeRegionName(QStringLiteral("110000"), dq + QStringLiteral("8")), name);
        QCOMPARE(DecodeRegionName(QStringLiteral("110000"), QString()), QByteArray());
    }

    void composesRegionTexts_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("region");
        QTest::newRow("province only") << QStringLiteral("460000199001010000") << QStringLiteral("海南省");
        QTest::newRow("province and city")
            << QStringLiteral("130100199001010000") << QStringLiteral("河北省石家庄市");
        QTest::newRow("full") << QStringLiteral("440305199912319876") << QStringLiteral("广东省深圳市南山区");
        // 130181 would have 130100 as its city, but county digits from 81 to 99 leave that name
        // out, so the county follows the province directly.
        QTest::newRow("county 81-99 skips the city")
            << QStringLiteral("130181199001010000") << QStringLiteral("河北省辛集市");
        QTest::newRow("county-level city")
            << QStringLiteral("469001199001010000") << QStringLiteral("海南省省直辖县级行政区划五指山市");
        // The city entry for 110100 is the filler 市辖区, which is left out between province and
        // county. It appears only when the number asks for 110100 itself, as in the row further
        // down.
        QTest::newRow("retired code")
            << QStringLiteral("110103198005010013") << QStringLiteral("北京市崇文区");
        QTest::newRow("县 left out") << QStringLiteral("110228199001010000")
                                     << QStringLiteral("北京市密云县");
        QTest::newRow("市辖区 kept when it is the code")
            << QStringLiteral("110100199001010000") << QStringLiteral("北京市市辖区");
        // 99 falls in the range that skips the city and 440399 has no name of its own, so only the
        // province remains.
        QTest::newRow("unknown county") << QStringLiteral("440399199001010000") << QStringLiteral("广东省");
        QTest::newRow("unknown everything") << QStringLiteral("000101") << QString();
        QTest::newRow("15 characters")
            << QStringLiteral("440305991231987") << QStringLiteral("广东省深圳市南山区");
        QTest::newRow("too short") << QStringLiteral("44030") << QString();
        // Characters 3 to 6 must be digits, otherwise the result is empty and not even the
        // province is given. Letters in the first two are allowed, which the next test relies on.
        QTest::newRow("non-digit at 3-6") << QStringLiteral("4403A5199912319876") << QString();
    }
    void composesRegionTexts()
    {
        QFETCH(QString, number);
        QFETCH(QString, region);
        QCOMPARE(LookupRegion(shipped, number), region);
    }

    void keysIgnoreLetterCaseAndCityDigits00()
    {
        RegionTable table;
        // Each name is scrambled with the code of its own row, in the same spelling, because the
        // key comes from the code.
        table.insert(QStringLiteral("ab0000"),
                     EncodeRegionName(QStringLiteral("ab0000"), QStringLiteral("甲省")));
        table.insert(QStringLiteral("AB0100"),
                     EncodeRegionName(QStringLiteral("AB0100"), QStringLiteral("乙市")));
        table.insert(QStringLiteral("AB0012"),
                     EncodeRegionName(QStringLiteral("AB0012"), QStringLiteral("丙县")));
        QCOMPARE(LookupRegion(table, QStringLiteral("Ab0100")), QStringLiteral("甲省乙市"));
        // City digits 00 with a county of its own: province and county.
        QCOMPARE(LookupRegion(table, QStringLiteral("aB0012")), QStringLiteral("甲省丙县"));
    }

    // A foreign AllID that holds a code twice: the first row answers, whatever the case of the codes.
    void duplicateCodesKeepTheFirstRow()
    {
        RegionTable table;
        table.insert(QStringLiteral("ab0000"),
                     EncodeRegionName(QStringLiteral("ab0000"), QStringLiteral("甲省")));
        table.insert(QStringLiteral("AB0000"),
                     EncodeRegionName(QStringLiteral("AB0000"), QStringLiteral("乙省")));
        // The second insert differs only in letter case and adds no row; it must not overwrite the
        // first name either, which the lookup below confirms.
        QCOMPARE(table.size(), 1);
        QCOMPARE(LookupRegion(table, QStringLiteral("AB0000")), QStringLiteral("甲省"));
    }
};

QTEST_GUILESS_MAIN(TestRegion)
#include "tst_region.moc"
