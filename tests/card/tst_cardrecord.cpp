/*
 * Builds card text blocks with CardBlock, decodes them into a strInfo with DecodeCardText, and
 * checks the stored fields and the error flag that comes back. Where the display matters, the same
 * strInfo and flag go on to ShowDecodedCard, which can still raise the flag, and
 * CardDataErrorMessage then turns the stored fields into the message for the user. The order
 * counts: decode first, then show, then ask for the message. Smaller tests call the date, sex,
 * management and new-address helpers and the GBK conversion directly. The slots share no state,
 * since the blocks and records are local to them.
 */
#include "CardBlock.h"
#include "CardRecord.h"
#include "Gbk.h"

#include <QTest>

using namespace cv;
using cv::test::CardBlock;

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot with the same name before that suffix, which then runs once per row, so the two must be
// renamed together and the column names must match the QFETCH variables.
class TestCardRecord : public QObject
{
    Q_OBJECT

private slots:
    void decodesEveryField()
    {
        strInfo info;
        // Filled before the decode, so that the last check can tell a field left alone from one
        // that was cleared.
        info.NewAddress = QStringLiteral("kept");
        const bool error = DecodeCardText(CardBlock::sample().bytes(), info);
        QVERIFY(!error);
        QCOMPARE(info.Name, QStringLiteral("张三"));
        QCOMPARE(info.SexCode, QStringLiteral("1"));
        QCOMPARE(info.NationCode, QStringLiteral("01"));
        QCOMPARE(info.BirthDate, QStringLiteral("1980-05-01"));
        QCOMPARE(info.Address, QStringLiteral("北京市东城区某街道1号"));
        QCOMPARE(info.IDNumber, QStringLiteral("110101198005010018"));
        QCOMPARE(info.IssueOrgan, QStringLiteral("北京市公安局东城分局"));
        QCOMPARE(info.ValidFrom, QStringLiteral("2010-01-01"));
        QCOMPARE(info.ValidTo, QStringLiteral("2030-01-01"));
        QCOMPARE(info.NewAddress, QStringLiteral("kept")); // a read leaves fields it does not decode
    }

    void decodesEdgeCards()
    {
        // Fifteen characters fill the name field to its last byte, leaving no padding to mark the
        // end. The decoder therefore has to stop at the field's width, or the sex code that
        // follows would run into the name.
        const QString fifteen = QStringLiteral("欧阳上官司马诸葛东方慕容令狐公");
        QCOMPARE(fifteen.size(), 15);
        // The other edge values sit in the same block: nation code 60, a birth date of eight
        // spaces, and an end date holding the word for long-term in place of eight digits.
        const QByteArray block = CardBlock::sample()
                                     .set(0, 15, fifteen)
                                     .set(32, 2, QStringLiteral("60"))
                                     .set(36, 8, QString(8, u' '))
                                     .set(204, 8, QStringLiteral("长期"))
                                     .bytes();
        strInfo info;
        bool error = DecodeCardText(block, info);
        QVERIFY(error); // the birth date came empty
        QCOMPARE(info.Name, fifteen);
        // The blank birth date trims to nothing, and formatting nothing still writes the two
        // separators. A test for an empty BirthDate would therefore miss this case; the flag is
        // what reports it.
        QCOMPARE(info.BirthDate, QStringLiteral("--"));
        QCOMPARE(info.ValidTo, QStringLiteral("长期"));

        // The flag is already true here, yet the display texts are still produced, so a card with
        // a data error can be shown with whatever was read.
        const CardDisplay shown = ShowDecodedCard(info, NationNames(), error);
        // The two dashes land where the year goes, month and day are empty, and the three unit
        // characters are written regardless.
        QCOMPARE(shown.esBirth, QStringLiteral("--年月日"));
        QCOMPARE(shown.esEnd, QStringLiteral("长期"));
        QCOMPARE(shown.esFolk, QString(QChar(0xE26F)) + QStringLiteral("家人"));
        // The code-60 name leaves the program as the user-defined GBK pair.
        QCOMPARE(gbk::encode(shown.esFolk), QByteArray("\xF8\xDC\xBC\xD2\xC8\xCB"));
        // In the GBK user-defined area the row starting at F8A1 maps to U+E234. DC lies 0x3B
        // places after A1, and 0xE234 + 0x3B = 0xE26F, so the pair and the private-use character
        // convert both ways.
        QCOMPARE(gbk::decode(QByteArray("\xF8\xDC")), QString(QChar(0xE26F)));
    }

    void trimsOnlyTheEnds_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces") << QStringLiteral("  李 四  ") << QStringLiteral("李 四");
        // QStringLiteral takes its length from the array, not from the first NUL, so the embedded
        // NULs really reach the block. Building these texts from a plain char pointer would cut
        // them off and the row would test nothing.
        QTest::newRow("NULs and controls")
            << QStringLiteral("\u0000\u0009李四\u0000\u001F") << QStringLiteral("李四");
        QTest::newRow("inner NUL kept") << QStringLiteral("李\u0000四") << QStringLiteral("李\u0000四");
        // QString's comparison treats null and empty as equal, so this row accepts either one.
        QTest::newRow("all blank") << QStringLiteral("\u0000 \u0000") << QString();
    }
    void trimsOnlyTheEnds()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        const QByteArray block = CardBlock::sample().set(0, 15, raw).bytes();
        strInfo info;
        // The returned flag is ignored because it differs between rows: the all-blank name is an
        // empty field and so an error, while the others are not.
        DecodeCardText(block, info);
        QCOMPARE(info.Name, expected);
    }

    void emptyFieldSetsCardDataError_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("characters");
        // Offsets count bytes and lengths count UTF-16 units of two bytes, so the fields lie end
        // to end: the name takes 0 + 15 * 2 = 30, where the sex code starts, and the end date
        // closes the block's text at 204 + 8 * 2 = 220. A changed length shifts every offset after
        // it.
        const struct
        {
            const char* name;
            int offset, characters;
        } fields[] = {{"name", 0, 15},        {"sex", 30, 1},      {"nation", 32, 2},
                      {"birth", 36, 8},       {"address", 52, 35}, {"number", 122, 18},
                      {"authority", 158, 15}, {"from", 188, 8},    {"to", 204, 8}};
        for (const auto& field : fields)
            QTest::newRow(field.name) << field.offset << field.characters;
    }
    void emptyFieldSetsCardDataError()
    {
        QFETCH(int, offset);
        QFETCH(int, characters);
        strInfo info;
        // Only one field of the sound sample is emptied per row, so a true result can come from
        // that field alone.
        QVERIFY(DecodeCardText(CardBlock::sample().set(offset, characters, {}).bytes(), info));
    }

    // Every slot of the table: the named codes show their name, an unnamed slot or a code outside
    // 1..100 is a card data error.
    void nationCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        // The order is the code: entry 0 is code 1 and entry 55 is code 56. Inserting or moving a
        // name shifts the expected result of the codes after it.
        static const char16_t* const named[] = {
            u"汉族",       u"蒙古族",   u"回族",     u"藏族",   u"维吾尔族", u"苗族",     u"彝族",
            u"壮族",       u"布依族",   u"朝鲜族",   u"满族",   u"侗族",     u"瑶族",     u"白族",
            u"土家族",     u"哈尼族",   u"哈萨克族", u"傣族",   u"黎族",     u"傈僳族",   u"佤族",
            u"畲族",       u"高山族",   u"拉祜族",   u"水族",   u"东乡族",   u"纳西族",   u"景颇族",
            u"柯尔克孜族", u"土族",     u"达斡尔族", u"仫佬族", u"羌族",     u"布朗族",   u"撒拉族",
            u"毛南族",     u"仡佬族",   u"锡伯族",   u"阿昌族", u"普米族",   u"塔吉克族", u"怒族",
            u"乌孜别克族", u"俄罗斯族", u"鄂温克族", u"德昂族", u"保安族",   u"裕固族",   u"京族",
            u"塔塔尔族",   u"独龙族",   u"鄂伦春族", u"赫哲族", u"门巴族",   u"珞巴族",   u"基诺族"};
        for (int code = 1; code <= 100; ++code) {
            // Stays empty for codes without a name, such as 57, 58 or 61 to 96, and an empty name
            // is how a row says that an error is expected.
            QString name;
            if (code <= 56)
                name = QString::fromUtf16(named[code - 1]);
            else if (code == 59)
                name = QStringLiteral("穿青人");
            else if (code == 60)
                name = QString(QChar(0xE26F)) + QStringLiteral("家人");
            else if (code == 97)
                name = QStringLiteral("其他");
            else if (code == 98)
                name = QStringLiteral("外国血统");
            // Width 2 with a zero fill gives "01" for 1, the form the card holds, while 100 comes
            // out with three characters.
            const QString text = QStringLiteral("%1").arg(code, 2, 10, QLatin1Char('0'));
            // The qPrintable pointer lives only until the end of this statement; that is enough
            // because newRow copies the tag.
            QTest::newRow(qPrintable(text)) << text << name;
        }
        QTest::newRow("00") << QStringLiteral("00") << QString();
        QTest::newRow("101") << QStringLiteral("101") << QString();
        QTest::newRow("letter") << QStringLiteral("0A") << QString();
        QTest::newRow("empty") << QStringLiteral("") << QString();
    }
    void nationCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QString looked;
        // A slot without a name counts as a failed lookup whether lookup returns false or returns
        // true with an empty text, so both are folded into one condition.
        QCOMPARE(NationNames().lookup(code, looked) && !looked.isEmpty(), !name.isEmpty());
        if (code.size() > 2)
            return; // the card's field holds two characters
        strInfo info;
        bool cardDataError = DecodeCardText(CardBlock::sample().set(32, 2, code).bytes(), info);
        // Decoding objects only to a missing code. An unknown one such as "00" or "0A" passes this
        // step with the flag still false.
        QCOMPARE(cardDataError, code.isEmpty());
        // The name is looked up here, and a failed lookup raises the flag through the argument,
        // which is why it is not const. For "57" it goes from false before the call to true after
        // it.
        const CardDisplay shown = ShowDecodedCard(info, NationNames(), cardDataError);
        QCOMPARE(shown.esFolk, name);
        QCOMPARE(cardDataError, name.isEmpty());
        QCOMPARE(CardDataErrorMessage(info, NationNames()).isEmpty(), !name.isEmpty());
    }

    // Fields that are there but hold what no sound card holds are a card data error with a message
    // that names the field; the check character alone is left to the check remark.
    void damagedFieldsSetCardDataError_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("characters");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // empty: no card data error
        const QString birth = QStringLiteral("卡数据有错：出生日期无效，请检查！");
        const QString from = QStringLiteral("卡数据有错：有效期起始日期无效，请检查！");
        const QString to = QStringLiteral("卡数据有错：有效期截止日期无效，请检查！");
        const QString sex = QStringLiteral("卡数据有错：性别代码无效，请检查！");
        const QString number = QStringLiteral("卡数据有错：公民身份号码无效，请检查！");
        // The texts are plain char literals; Qt Test converts them from UTF-8 to QString as they
        // enter the row, which matches the column type.
        QTest::newRow("birth month 13") << 36 << 8 << "20231399" << birth;
        // 1981 is not divisible by 4, so 29 February does not exist; the 1980 row below uses the
        // same day in a leap year and passes.
        QTest::newRow("birth 29 Feb of a common year") << 36 << 8 << "19810229" << birth;
        QTest::newRow("birth short") << 36 << 8 << "198005" << birth;
        QTest::newRow("birth 29 Feb of a leap year") << 36 << 8 << "19800229" << QString();
        QTest::newRow("from letters") << 188 << 8 << "abcdefgh" << from;
        // The long-term word is accepted as an end date only, so the same text gives an error at
        // offset 188 and none at 204.
        QTest::newRow("from long-term") << 188 << 8 << "长期" << from;
        QTest::newRow("to letters") << 204 << 8 << "abcdefgh" << to;
        QTest::newRow("to day 32") << 204 << 8 << "20300132" << to;
        QTest::newRow("to long-term") << 204 << 8 << "长期" << QString();
        QTest::newRow("sex 9") << 30 << 1 << "9" << sex;
        QTest::newRow("sex 0") << 30 << 1 << "0" << sex;
        QTest::newRow("sex 2") << 30 << 1 << "2" << QString();
        // The accepted forms are 15 digits, or 17 digits followed by a digit, X or x. The rows up
        // to "number 17 digits" each break the length or put another character among the digits.
        QTest::newRow("number path") << 122 << 18 << "../../../etc/x" << number;
        QTest::newRow("number dots") << 122 << 18 << ".." << number;
        QTest::newRow("number 1") << 122 << 18 << "1" << number;
        QTest::newRow("number letter inside") << 122 << 18 << "1101011980A5010018" << number;
        QTest::newRow("number X inside") << 122 << 18 << "11010119800501X018" << number;
        QTest::newRow("number 17 digits") << 122 << 18 << "11010119800501001" << number;
        QTest::newRow("number final X") << 122 << 18 << "11010119800501002X" << QString();
        QTest::newRow("number final x") << 122 << 18 << "11010119800501002x" << QString();
        // The first 17 digits give a weighted sum of 136, and 136 mod 11 = 4 calls for 8, not 9.
        // The number is still accepted, since only its form matters here.
        QTest::newRow("number wrong check character") << 122 << 18 << "110101198005010019" << QString();
        QTest::newRow("number 15 digits") << 122 << 18 << "110101800501001" << QString();
    }
    void damagedFieldsSetCardDataError()
    {
        QFETCH(int, offset);
        QFETCH(int, characters);
        QFETCH(QString, text);
        QFETCH(QString, message);
        strInfo info;
        bool error = DecodeCardText(CardBlock::sample().set(offset, characters, text).bytes(), info);
        // Unlike an unknown nation code, these faults are found while decoding, so the flag is
        // already final here. The second check shows that ShowDecodedCard neither clears it nor
        // raises it for a card with a good nation code.
        QCOMPARE(error, !message.isEmpty());
        ShowDecodedCard(info, NationNames(), error);
        QCOMPARE(error, !message.isEmpty());
        QCOMPARE(CardDataErrorMessage(info, NationNames()), message);
    }

    // A surrogate without its partner becomes U+FFFD and takes nothing after it along; a pair stays.
    void loneSurrogatesReplaced_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        const char16_t high = 0xD83D, low = 0xDE00, bad = 0xFFFD;
        const auto text = [](std::initializer_list<char16_t> units) {
            QString result;
            for (const char16_t unit : units)
                result.append(QChar(unit));
            return result;
        };
        QTest::newRow("high before a character") << text({high, u'北', u'京'}) << text({bad, u'北', u'京'});
        QTest::newRow("low alone") << text({u'北', low, u'京'}) << text({u'北', bad, u'京'});
        QTest::newRow("high at the end") << text({u'北', u'京', high}) << text({u'北', u'京', bad});
        // The first high is followed by another high, so it alone is replaced; the second must
        // still find its low partner.
        QTest::newRow("two highs") << text({high, high, low}) << text({bad, high, low});
        QTest::newRow("pair kept") << text({u'北', high, low}) << text({u'北', high, low});
    }
    void loneSurrogatesReplaced()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        strInfo info;
        DecodeCardText(CardBlock::sample().set(52, 35, raw).bytes(), info);
        QCOMPARE(info.Address, expected);
    }

    void smallTexts()
    {
        QCOMPARE(FormatCardDate(QStringLiteral("19800501")), QStringLiteral("1980-05-01"));
        // The text is cut into pieces of four, two and two characters. With five characters the
        // month gets the single "5" and the day nothing, but both separators remain.
        QCOMPARE(FormatCardDate(QStringLiteral("19805")), QStringLiteral("1980-5-"));
        QCOMPARE(FormatCardDate(QString()), QStringLiteral("--"));
        QCOMPARE(BirthText(QStringLiteral("1980-05-01")), QStringLiteral("1980年05月01日"));
        QCOMPARE(SexText(QStringLiteral("1")), QStringLiteral("男"));
        QCOMPARE(SexText(QStringLiteral("2")), QStringLiteral("女"));
        QCOMPARE(SexText(QStringLiteral("9")), QString());
    }

    void managementTexts()
    {
        // The 28 bytes split into 4, 8 and 16, and each byte gives two hex digits, hence texts of
        // 8, 16 and 32 characters. Zero bytes are printed as digits, not treated as blank.
        QByteArray bytes(28, '\0');
        strInfo info;
        DecodeManagement(bytes, info);
        QCOMPARE(info.CardIIN, QString(8, u'0'));
        QCOMPARE(info.CardSN, QString(16, u'0'));
        QCOMPARE(info.CardDN, QString(32, u'0'));

        // Byte 0 is 0x0A to show that a leading zero digit is kept. The others run from F1 to FF
        // and start again at F0 when i is 16, so a shifted split shows up at once. They are also
        // negative where char is signed, which would spoil the digits if they were widened without
        // a mask.
        for (int i = 0; i < 28; ++i)
            bytes[i] = static_cast<char>(i == 0 ? 0x0A : 0xF0 + i % 16);
        DecodeManagement(bytes, info);
        QCOMPARE(info.CardIIN, QStringLiteral("0AF1F2F3"));
        QCOMPARE(info.CardSN, QStringLiteral("F4F5F6F7F8F9FAFB"));
        QCOMPARE(info.CardDN, QStringLiteral("FCFDFEFFF0F1F2F3F4F5F6F7F8F9FAFB"));
    }

    void newAddress()
    {
        const QByteArray block = CardBlock().set(0, 35, QStringLiteral("上海市浦东新区新路8号")).bytes();
        // The new address has a block of its own: 35 characters of two bytes, 70 bytes in all. One
        // made of zero bytes yields an empty text.
        QCOMPARE(NewAddressText(block.left(70)), QStringLiteral("上海市浦东新区新路8号"));
        QCOMPARE(NewAddressText(QByteArray(70, '\0')), QString());
    }

    void noGbkFormOnlyReplacedInOutput()
    {
        const QString emoji = QString::fromUtf16(u"王\U0001F600");
        // The emoji is a surrogate pair, two QChars, yet it becomes one question mark rather than
        // two.
        QCOMPARE(gbk::decode(gbk::encode(emoji)), QStringLiteral("王?"));
        strInfo info;
        DecodeCardText(CardBlock::sample().set(0, 15, emoji).bytes(), info);
        QCOMPARE(info.Name, emoji); // kept as is inside the program
    }
};

// Needs no GUI application, so the tests run without a display. Because the Q_OBJECT class is
// defined in a .cpp file, its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestCardRecord)
#include "tst_cardrecord.moc"
