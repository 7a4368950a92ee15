#include "CardBlock.h"
#include "CardRecord.h"
#include "Gbk.h"

#include <QTest>

using namespace cv;
using cv::test::CardBlock;

class TestCardRecord : public QObject
{
    Q_OBJECT

private slots:
    void decodesEveryField()
    {
        strInfo info;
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
        const QString fifteen = QStringLiteral("欧阳上官司马诸葛东方慕容令狐公");
        QCOMPARE(fifteen.size(), 15);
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
        QCOMPARE(info.BirthDate, QStringLiteral("--"));
        QCOMPARE(info.ValidTo, QStringLiteral("长期"));

        const CardDisplay shown = ShowDecodedCard(info, NationNames(), error);
        QCOMPARE(shown.esBirth, QStringLiteral("--年月日"));
        QCOMPARE(shown.esEnd, QStringLiteral("长期"));
        QCOMPARE(shown.esFolk, QString(QChar(0xE26F)) + QStringLiteral("家人"));
        // The code-60 name leaves the program as the user-defined GBK pair.
        QCOMPARE(gbk::encode(shown.esFolk), QByteArray("\xF8\xDC\xBC\xD2\xC8\xCB"));
        QCOMPARE(gbk::decode(QByteArray("\xF8\xDC")), QString(QChar(0xE26F)));
    }

    void trimsOnlyTheEnds_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces") << QStringLiteral("  李 四  ") << QStringLiteral("李 四");
        QTest::newRow("NULs and controls")
            << QStringLiteral("\u0000\u0009李四\u0000\u001F") << QStringLiteral("李四");
        QTest::newRow("inner NUL kept") << QStringLiteral("李\u0000四") << QStringLiteral("李\u0000四");
        QTest::newRow("all blank") << QStringLiteral("\u0000 \u0000") << QString();
    }
    void trimsOnlyTheEnds()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        const QByteArray block = CardBlock::sample().set(0, 15, raw).bytes();
        strInfo info;
        DecodeCardText(block, info);
        QCOMPARE(info.Name, expected);
    }

    void emptyFieldSetsCardDataError_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("characters");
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
        QVERIFY(DecodeCardText(CardBlock::sample().set(offset, characters, {}).bytes(), info));
    }

    void nationCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("error");
        QTest::newRow("01") << QStringLiteral("01") << QStringLiteral("汉族") << false;
        QTest::newRow("05") << QStringLiteral("05") << QStringLiteral("维吾尔族") << false;
        QTest::newRow("57 empty slot") << QStringLiteral("57") << QString() << false;
        QTest::newRow("98") << QStringLiteral("98") << QStringLiteral("外国血统") << false;
        QTest::newRow("00") << QStringLiteral("00") << QString() << true;
        QTest::newRow("letter") << QStringLiteral("0A") << QString() << true;
        QTest::newRow("empty") << QStringLiteral("") << QString() << true;
    }
    void nationCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(bool, error);
        strInfo info;
        bool cardDataError = DecodeCardText(CardBlock::sample().set(32, 2, code).bytes(), info);
        QCOMPARE(cardDataError, code.isEmpty());
        const CardDisplay shown = ShowDecodedCard(info, NationNames(), cardDataError);
        QCOMPARE(shown.esFolk, name);
        QCOMPARE(cardDataError, error);
    }

    void smallTexts()
    {
        QCOMPARE(FormatCardDate(QStringLiteral("19800501")), QStringLiteral("1980-05-01"));
        QCOMPARE(FormatCardDate(QStringLiteral("19805")), QStringLiteral("1980-5-"));
        QCOMPARE(FormatCardDate(QString()), QStringLiteral("--"));
        QCOMPARE(BirthText(QStringLiteral("1980-05-01")), QStringLiteral("1980年05月01日"));
        QCOMPARE(SexText(QStringLiteral("1")), QStringLiteral("男"));
        QCOMPARE(SexText(QStringLiteral("2")), QStringLiteral("女"));
        QCOMPARE(SexText(QStringLiteral("9")), QString());
    }

    void managementTexts()
    {
        QByteArray bytes(28, '\0');
        strInfo info;
        DecodeManagement(bytes, info);
        QCOMPARE(info.CardIIN, QString(8, u'0'));
        QCOMPARE(info.CardSN, QString(16, u'0'));
        QCOMPARE(info.CardDN, QString(32, u'0'));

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
        QCOMPARE(NewAddressText(block.left(70)), QStringLiteral("上海市浦东新区新路8号"));
        QCOMPARE(NewAddressText(QByteArray(70, '\0')), QString());
    }

    void noGbkFormOnlyReplacedInOutput()
    {
        const QString emoji = QString::fromUtf16(u"王\U0001F600");
        QCOMPARE(gbk::decode(gbk::encode(emoji)), QStringLiteral("王?"));
        strInfo info;
        DecodeCardText(CardBlock::sample().set(0, 15, emoji).bytes(), info);
        QCOMPARE(info.Name, emoji); // kept as is inside the program
    }
};

QTEST_GUILESS_MAIN(TestCardRecord)
#include "tst_cardrecord.moc"
