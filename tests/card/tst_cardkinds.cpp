/*
 * Checks how a raw card block becomes a record, display texts and fault messages for the resident
 * card and three other kinds, and how card numbers and nationality codes are judged by themselves.
 * A block goes through DecodeCardText into a strInfo, whose Kind and KindData steer
 * ShowDecodedCard and CardDataErrorMessage. The number and nationality tests skip the block and
 * pass plain strings to the checking functions. Tests share only the fixed clock, so the rows do
 * not depend on one another.
 */
#include "CardBlock.h"
#include "CardKinds.h"
#include "CardRecord.h"
#include "Clock.h"
#include "KindBlocks.h"
#include "Nationality.h"
#include "Region.h"

#include <QTest>

using namespace cv;
using cv::test::CardBlock;
using namespace cv::test::kinds;

// Q_DECLARE_METATYPE lets these two types travel through QVariant, which the test table columns
// and QFETCH rely on. It has to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(cv::CardKind)
Q_DECLARE_METATYPE(cv::KindFields)

namespace {

// Fills the table from the shipped rows rather than from invented ones, so the region names
// expected in numberChecks depend on the shipped data.
RegionTable shippedRegions()
{
    RegionTable table;
    for (const AllIdRow& row : ShippedAllIdRows())
        table.insert(row.BM, row.DQ);
    return table;
}

} // namespace

// QtTest runs a test slot once per row of the slot with the same name plus _data. The two test
// case slots bracket the whole run, so the clock is already fixed when the first row is made.
class TestCardKinds : public QObject
{
    Q_OBJECT

private slots:
    // A fixed today keeps the date checks repeatable. The number 810000202406020017 carries the
    // birth date 2024-06-02, one day after this date, and must be refused as not yet born.
    void initTestCase() { Clock::setFixed(QDateTime(QDate(2024, 6, 1), QTime(12, 0))); }
    void cleanupTestCase() { Clock::reset(); }

    // A row holds a block, the kind it must be recognised as, the eight texts shared by the kinds
    // and the kind's own fields. Texts a layout does not supply are expected empty, so a value
    // taken from the wrong place shows up as a difference.
    void decodesEachKind_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<CardKind>("kind");
        QTest::addColumn<QStringList>("fields"); // name, sex, birth, address, number, authority, from, to
        QTest::addColumn<KindFields>("own");

        // Only the two fields a permit has of its own are set. The comparison covers the whole
        // KindFields, so the other members must come out empty.
        KindFields j;
        j.PassNumber = QStringLiteral("H12345678");
        j.IssueCount = QStringLiteral("01");
        QTest::newRow("J") << permit().bytes() << CardKind::HkMacaoTaiwan
                           << QStringList{"陈大文",
                                          "2",
                                          "1978-10-27",
                                          "广东省深圳市福田区某路8号",
                                          "810000197810272327",
                                          "深圳市公安局",
                                          "2024-01-01",
                                          "2029-01-01"}
                           << j;

        KindFields i;
        i.EnglishName = QStringLiteral("MARTIN, JOHN PAUL");
        i.ChineseName = QStringLiteral("马丁");
        i.Nationality = QStringLiteral("CAN");
        i.CardVersion = QStringLiteral("01");
        i.AuthorityCode = QStringLiteral("3100");
        // Address and authority are empty because this layout supplies neither; the four-digit
        // authority code goes to KindFields instead. In the number CAN310080010118 the birth date
        // has a two-digit year, 800101, while the expected date has the full year.
        const QStringList iFields{"马丁", "1",          "1980-01-01", "", "CAN310080010118",
                                  "",     "2017-06-01", "2027-06-01"};
        QTest::newRow("I") << foreigner2017().bytes() << CardKind::Foreigner2017 << iFields << i;

        // Without a Chinese name the English one goes where the name goes.
        KindFields iBare = i;
        // The English name stays in the kind's own fields too, so for this card it is expected
        // twice: as EnglishName and as the general name.
        iBare.ChineseName.clear();
        QStringList bareFields = iFields;
        bareFields[0] = QStringLiteral("MARTIN, JOHN PAUL");
        QTest::newRow("I without Chinese name")
            << foreigner2017(QString()).bytes() << CardKind::Foreigner2017 << bareFields << iBare;

        // The card gives the nationality in letters, PAK, while its number holds the numeric code
        // 586 for the same country. The two are read separately, and the record keeps the letters.
        KindFields y;
        y.EnglishName = kLongEnglishName;
        y.ChineseName = QStringLiteral("汗穆罕");
        y.Nationality = QStringLiteral("PAK");
        y.RenewalCount = QStringLiteral("02");
        y.EarlierNumberLink = QStringLiteral("A7K");
        const QStringList yFields{"汗穆罕", "2",          "1980-01-01", "", "931586198001010028",
                                  "",       "2023-12-01", "2033-12-01"};
        QTest::newRow("Y, English name in two parts")
            << foreigner2023().bytes() << CardKind::Foreigner2023 << yFields << y;
        // A space at the break is the name's own and stays.
        const QString breakName = QStringLiteral("ABCDEFGHIJ ABCDEFGHIJ ABCDEFGHIJ ABC DEF");
        // The space before DEF is the 37th character. Trimming the parts before joining them would
        // give ABCDEF and lose it.
        KindFields yBreak = y;
        yBreak.EnglishName = breakName;
        QTest::newRow("Y, space at the break")
            << foreigner2023(breakName).bytes() << CardKind::Foreigner2023 << yFields << yBreak;

        // Another letter, or none: the resident card as ever.
        const QStringList resident{"张三",
                                   "1",
                                   "1980-05-01",
                                   "北京市东城区某街道1号",
                                   "110101198005010018",
                                   "北京市公安局东城分局",
                                   "2010-01-01",
                                   "2030-01-01"};
        // Offsets passed to set count bytes, lengths count two-byte characters: the name at 0 with
        // 15 characters ends where the sex code begins, at 30. The kind letter is the single
        // character at 248, left as the sample has it in this row.
        QTest::newRow("blank") << CardBlock::sample().bytes() << CardKind::Resident << resident
                               << KindFields{};
        QTest::newRow("letter X") << CardBlock::sample().set(248, 1, QStringLiteral("X")).bytes()
                                  << CardKind::Resident << resident << KindFields{};
        // Marked J, the resident layout parses as a permit (the number check then names its region).
        QTest::newRow("resident layout marked J")
            << CardBlock::sample().set(248, 1, QStringLiteral("J")).bytes() << CardKind::HkMacaoTaiwan
            << resident << KindFields{};
        // The letter is compared with its case, so j does not select the permit layout.
        QTest::newRow("lower-case j") << CardBlock::sample().set(248, 1, QStringLiteral("j")).bytes()
                                      << CardKind::Resident << resident << KindFields{};
        // The character 0x014A has the low byte 0x4A, which is J. Looking at the first byte alone
        // would take this resident card for a permit; both bytes must be compared.
        QTest::newRow("J in another code page")
            << CardBlock::sample().set(248, 1, QString(QChar(0x014A))).bytes() << CardKind::Resident
            << resident << KindFields{};
    }
    // Decodes into a new record per row and compares the kind found from the block alone with the
    // one stored in the record, so the two ways of telling it cannot drift apart.
    void decodesEachKind()
    {
        QFETCH(QByteArray, block);
        QFETCH(CardKind, kind);
        QFETCH(QStringList, fields);
        QFETCH(KindFields, own);

        strInfo info;
        // DecodeCardText returns true for a fault, not for success. On a failure the text from
        // CardDataFault says what was wrong with the block.
        const bool error = DecodeCardText(block, info);
        QVERIFY2(!error, qPrintable(CardDataFault(info)));
        QCOMPARE(CardKindOf(block), kind);
        QCOMPARE(info.Kind, kind);
        const QStringList got{info.Name,     info.SexCode,    info.BirthDate, info.Address,
                              info.IDNumber, info.IssueOrgan, info.ValidFrom, info.ValidTo};
        QCOMPARE(got, fields);
        QCOMPARE(info.KindData, own);
        // The other layouts have no ethnic group, so a code here would mean that the resident
        // layout had been applied to them.
        if (kind != CardKind::Resident)
            QCOMPARE(info.NationCode, QString());
    }

    // A card of one kind read after another: nothing of the first stays, on the record or on screen.
    void nothingLeaksIntoTheNextCard()
    {
        // One record is reused on purpose. The permit fills address, authority and pass number,
        // which the 2017 card does not supply, so leftovers would be visible after the second
        // decoding.
        strInfo info;
        QVERIFY(!DecodeCardText(permit().bytes(), info));
        QVERIFY(!DecodeCardText(foreigner2017().bytes(), info));
        QCOMPARE(info.Address, QString());
        QCOMPARE(info.IssueOrgan, QString());
        QCOMPARE(info.KindData.PassNumber, QString());

        // The resident card comes last because it has no fields of its own: whatever the 2017 card
        // put into KindData must be gone, and with it the nationality and English name on the
        // display.
        QVERIFY(!DecodeCardText(CardBlock::sample().bytes(), info));
        QCOMPARE(info.KindData, KindFields{});
        bool error = false;
        const CardDisplay shown = ShowDecodedCard(info, NationNames(), error);
        QVERIFY(!error);
        QCOMPARE(shown.kind, CardKind::Resident);
        QCOMPARE(shown.esNation, QString());
        QCOMPARE(shown.esEnName, QString());
    }

    // The display: no ethnic group and no error for the other kinds; the nationality by name and code.
    void showsTheKindsFields()
    {
        strInfo info;
        DecodeCardText(foreigner2017().bytes(), info);
        bool error = false;
        // An empty ethnic group would otherwise look like a missing code. For these kinds the
        // error flag must stay false and the message below must be empty.
        CardDisplay shown = ShowDecodedCard(info, NationNames(), error);
        QVERIFY(!error);
        QCOMPARE(shown.esFolk, QString());
        QCOMPARE(shown.esNation, QStringLiteral("加拿大/CAN"));
        QCOMPARE(shown.esEnName, QStringLiteral("MARTIN, JOHN PAUL"));
        QCOMPARE(shown.esCardVer, QStringLiteral("01"));
        QCOMPARE(shown.esOrganCode, QStringLiteral("3100"));
        QCOMPARE(shown.esBirth, QStringLiteral("1980年01月01日"));
        QCOMPARE(CardDataErrorMessage(info, NationNames()), QString());

        // Three capital letters are enough for the nationality field to be accepted, even when no
        // country has that code. A digit among them is a fault, as the C4N row of the next test
        // shows.
        DecodeCardText(foreigner2023().set(242, 3, QStringLiteral("QQQ")).bytes(), info);
        shown = ShowDecodedCard(info, NationNames(), error);
        QVERIFY(!error);
        QCOMPARE(shown.esNation, QStringLiteral("QQQ")); // unknown: the code itself
        QCOMPARE(shown.esRenewTimes, QStringLiteral("02"));
        QCOMPARE(shown.esOldNoLink, QStringLiteral("A7K"));

        DecodeCardText(permit().bytes(), info);
        shown = ShowDecodedCard(info, NationNames(), error);
        QVERIFY(!error);
        QCOMPARE(shown.esPassNo, QStringLiteral("H12345678"));
        QCOMPARE(shown.esIssueTimes, QStringLiteral("01"));
        QCOMPARE(shown.esNation, QString());
    }

    // Rows start from a good block and spoil one thing, so the message can be traced to it. A
    // value that is present but malformed is named in the message; a required value that is
    // missing gives the general text.
    void faultsNameTheField_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("message");
        const auto fault = [](const char* what) {
            return QStringLiteral("卡数据有错：%1无效，请检查！").arg(QString::fromUtf8(what));
        };
        // Month 13 makes 19781327 eight digits but no date, so counting digits is not enough.
        QTest::newRow("J birth date")
            << permit().set(36, 8, QStringLiteral("19781327")).bytes() << fault("出生日期");
        // The word for long-term is refused as the end of a permit's validity; a date is required
        // there.
        QTest::newRow("J long-term validity")
            << permit().set(204, 8, QStringLiteral("长期")).bytes() << fault("有效期截止日期");
        QTest::newRow("J sex") << permit().set(30, 1, QStringLiteral("9")).bytes() << fault("性别代码");
        // The old 15-digit form is no valid number on a permit, although numberKind below still
        // accepts it as a resident number.
        QTest::newRow("J 15-digit number")
            << permit(QStringLiteral("810000781027232")).bytes() << fault("公民身份号码");
        QTest::newRow("J without address") << permit().set(52, 35, QString()).bytes() << kCardDataErrorText;
        QTest::newRow("I validity start")
            << foreigner2017().set(188, 8, QStringLiteral("2017060A")).bytes() << fault("有效期起始日期");
        QTest::newRow("I number form")
            << foreigner2017().set(122, 15, QStringLiteral("CA1310080010118")).bytes() << fault("证件号码");
        QTest::newRow("I nationality")
            << foreigner2017().set(152, 3, QStringLiteral("C4N")).bytes() << fault("国籍代码");
        // Either name alone would do, as the row without a Chinese name in decodesEachKind shows.
        // Both have to be emptied to get the fault.
        QTest::newRow("I without any name")
            << foreigner2017(QString()).set(0, 60, QString()).bytes() << kCardDataErrorText;
        // This number has 16 digits where the layout needs 18.
        QTest::newRow("Y number form")
            << foreigner2023().set(122, 18, QStringLiteral("9315861980010100")).bytes() << fault("证件号码");
        QTest::newRow("Y without nationality")
            << foreigner2023().set(242, 3, QString()).bytes() << kCardDataErrorText;
        // A resident layout with a kind letter is read by the kind's layout, and its faults are named.
        QTest::newRow("resident layout marked I")
            << CardBlock::sample().set(248, 1, QStringLiteral("I")).bytes() << kCardDataErrorText;
    }
    void faultsNameTheField()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, message);
        strInfo info;
        // The record stays usable after a fault: the message is worked out from it afterwards,
        // without the block.
        QVERIFY(DecodeCardText(block, info));
        bool error = false;
        ShowDecodedCard(info, NationNames(), error);
        QCOMPARE(CardDataErrorMessage(info, NationNames()), message);
    }

    // An empty remark means that the number passes. The region is expected separately, since a
    // number with a fault can still name its region.
    void numberChecks_data()
    {
        QTest::addColumn<CardKind>("kind");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QString>("region");
        const QString checkChar = QStringLiteral("----身份证检验码错误");
        const QString form = QStringLiteral("----身份证号码格式错");
        const QString date = QStringLiteral("----身份证号码时间错");
        const QString late = QStringLiteral("----身份证号码出生日期有错误");
        const CardKind j = CardKind::HkMacaoTaiwan, i = CardKind::Foreigner2017, y = CardKind::Foreigner2023;

        QTest::newRow("J Hong Kong") << j << "810000197810272327"
                                     << ""
                                     << "香港特别行政区";
        QTest::newRow("J Macao") << j << "820000199003150025"
                                 << ""
                                 << "澳门特别行政区";
        QTest::newRow("J Taiwan") << j << "830000197810272320"
                                  << ""
                                  << "台湾地区";
        // For the first 17 digits the weighted sum is 236, and 236 mod 11 is 5, which stands for
        // the check character 7. Ending in 8, the number is refused, but its region is still
        // named.
        QTest::newRow("J check character") << j << "810000197810272328" << checkChar << "香港特别行政区";
        // This is a good resident number with a correct check character. It fails only because a
        // permit needs one of the special region codes, and no region text is given for it.
        QTest::newRow("J resident region") << j << "110101198005010018" << kRegionCodeRemark << "";
        QTest::newRow("J 15 characters") << j << "810000781027232" << form << "香港特别行政区";
        QTest::newRow("J born tomorrow") << j << "810000202406020017" << late << "香港特别行政区";

        // The number splits into 9, province 31, country 586, birth date 19800101, sequence 002
        // and check character 8. Province and country together make the region text.
        QTest::newRow("Y Shanghai, Pakistan") << y << "931586198001010028"
                                              << ""
                                              << "上海市，巴基斯坦";
        // The birth date 2000-02-29 exists because 2000 is a leap year, so it must pass.
        QTest::newRow("Y Beijing, Canada") << y << "911124200002290047"
                                           << ""
                                           << "北京市，加拿大";
        QTest::newRow("Y check character") << y << "931586198001010027" << checkChar << "上海市，巴基斯坦";
        // Changing the first digit also makes the check character wrong. The format remark is
        // expected, so the form has to be tested before the check character.
        QTest::newRow("Y not 9") << y << "831586198001010028" << form << "上海市，巴基斯坦";
        QTest::newRow("Y day 30 of February") << y << "931586198002300028" << date << "上海市，巴基斯坦";
        // Province 99 does not exist; nationality 999 is no country: the code itself is shown.
        QTest::newRow("Y province") << y << "999586198001010026" << kRegionCodeRemark << "巴基斯坦";
        // The check character 1 is correct for these digits, which leaves the unknown country as
        // the only fault.
        QTest::newRow("Y nationality")
            << y << "931999198001010021" << kNationalityCodeRemark << "上海市，999";

        // With A as 10 up to Z as 35 and the weights 7, 3, 1 repeating, the first 14 characters
        // add up to 198, whose last digit is the check character 8.
        QTest::newRow("I Shanghai, Canada") << i << "CAN310080010118"
                                            << ""
                                            << "上海市，加拿大";
        QTest::newRow("I Beijing, USA") << i << "USA110075061520"
                                        << ""
                                        << "北京市，美国";
        QTest::newRow("I check character") << i << "CAN310080010117" << checkChar << "上海市，加拿大";
        QTest::newRow("I 18 characters") << i << "CAN310080010118000" << form << "上海市，加拿大";
        QTest::newRow("I lower-case letters") << i << "can310080010118" << form << "上海市，can";
        // The sum is now 211, so the final 8 is wrong as well as the month. The date remark must
        // win, which fixes the order of these two checks.
        QTest::newRow("I month 13") << i << "CAN310080130118" << date << "上海市，加拿大";
        // The check character is right for these letters, but they name no country.
        QTest::newRow("I nationality") << i << "QQQ310080010117" << kNationalityCodeRemark << "上海市，QQQ";

        // The resident card's number is checked exactly as ever.
        QTest::newRow("resident") << CardKind::Resident << "110101198005010018"
                                  << ""
                                  << "北京市东城区";
        QTest::newRow("resident check character")
            << CardKind::Resident << "110101198005010019" << checkChar << "北京市东城区";
    }
    void numberChecks()
    {
        QFETCH(CardKind, kind);
        QFETCH(QString, number);
        QFETCH(QString, remark);
        QFETCH(QString, region);
        // The test function runs once per row; static keeps the region table from being built
        // again for every one.
        static const RegionTable regions = shippedRegions();
        QCOMPARE(CheckCardNumber(kind, number, regions), remark);
        QCOMPARE(CardRegionText(kind, number, regions), region);
    }

    // The kind is told from the number alone, without a block or its letter: by length, leading
    // digits or leading letters.
    void numberKind_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<CardKind>("kind");
        QTest::newRow("resident") << "110101198005010018" << CardKind::Resident;
        QTest::newRow("resident, 15") << "110101800501001" << CardKind::Resident;
        QTest::newRow("permit") << "830000197810272320" << CardKind::HkMacaoTaiwan;
        QTest::newRow("2023 card") << "931586198001010028" << CardKind::Foreigner2023;
        QTest::newRow("2017 card") << "CAN310080010118" << CardKind::Foreigner2017;
    }
    void numberKind()
    {
        QFETCH(QString, number);
        QFETCH(CardKind, kind);
        QCOMPARE(NumberKind(number), kind);
    }

    void nationalityNames_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("alpha-3") << "CAN"
                                 << "加拿大";
        QTest::newRow("numeric") << "586"
                                 << "巴基斯坦";
        // The leading zeros belong to the code. Turned into an integer and back, 004 would become
        // 4, so codes have to be handled as text.
        QTest::newRow("numeric with leading zero") << "004"
                                                   << "阿富汗";
        QTest::newRow("unknown alpha-3") << "ZZZ"
                                         << "ZZZ";
        QTest::newRow("unknown numeric") << "999"
                                         << "999";
    }
    void nationalityNames()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QCOMPARE(NationalityName(code), name);
    }

    // What an operator types to search by nationality becomes the code the card gives.
    void nationalityCodes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("code");
        QTest::newRow("Chinese name") << "加拿大"
                                      << "CAN";
        QTest::newRow("name with spaces") << " 巴基斯坦 "
                                          << "PAK";
        QTest::newRow("alpha-3 in lower case") << "can"
                                               << "CAN";
        QTest::newRow("numeric") << "586"
                                 << "PAK";
        // Text that matches no country comes back with its case unchanged, unlike can, which
        // becomes CAN.
        QTest::newRow("unknown text stays") << "Atlantis"
                                            << "Atlantis";
        QTest::newRow("empty") << ""
                               << "";
    }
    void nationalityCodes()
    {
        QFETCH(QString, typed);
        QFETCH(QString, code);
        QCOMPARE(NationalityCode(typed), code);
    }
};

// No window is opened, since the display is checked as the plain texts of a CardDisplay, so the
// test needs no GUI application or screen.
QTEST_GUILESS_MAIN(TestCardKinds)
#include "tst_cardkinds.moc"
