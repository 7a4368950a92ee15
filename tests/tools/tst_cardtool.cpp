/*
 * Runs the cardtool program as a child process and compares its exit code, standard output and
 * standard error with literal text, so a change of wording, tabs or line order shows up as a
 * failure. Each test goes through one helper that starts the program, feeds it input and waits for
 * its end. The check tests pass numbers as arguments or on standard input. The show tests first
 * write a card file into a temporary folder shared by the whole test object, then pass its path.
 */
#include "CardBlock.h"
#include "KindBlocks.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using cv::test::CardBlock;

namespace {

struct Run
{
    // The program's own exit status, or -1 when it did not start, crashed or ran past 30 seconds;
    // -1 matches neither the 0 nor the 1 that the tests compare with.
    int exitCode;
    QString out;
    QString err;
};

Run cardtool(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    // The macro has to expand to a plain string literal, since QStringLiteral works on its
    // argument at compile time.
    process.start(QStringLiteral(CARDTOOL_PATH), arguments);
    process.write(input);
    // Gives the child an end of input once the written bytes are delivered. Without it, a cardtool
    // reading numbers from standard input would wait for more until the 30 seconds ran out.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, {}, QStringLiteral("cardtool did not finish normally")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class TestCardtool : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Returns the path to put on the command line. A failed write ends the whole test program
    // through qFatal, because QVERIFY does not fit a function that returns a value. The local
    // QFile closes on return, so the bytes are flushed before cardtool opens the file; an existing
    // file of that name is overwritten.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write test file");
        return file.fileName();
    }

private slots:
    // One valid number, two with a wrong check character, one of 16 characters and one with month
    // 13. For 110103198005010013 the weighted sum of the first 17 digits is 144, and 144 mod 11 is
    // 1, which calls for check digit 0 instead of 3. The region is printed beside each remark, and
    // remarks leave the exit code at 0.
    void checksNumbers()
    {
        // Numbers born in the past, so that the result does not depend on the day the test runs.
        const Run run = cardtool({QStringLiteral("check"), QStringLiteral("440305199912319876"),
                                  QStringLiteral("110103198005010013"), QStringLiteral("51010719880808123X"),
                                  QStringLiteral("5101071988080812"), QStringLiteral("130102197513150027")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("440305199912319876\t广东省深圳市南山区\t\n"
                                         "110103198005010013\t北京市崇文区\t----身份证检验码错误\n"
                                         "51010719880808123X\t四川省成都市武侯区\t----身份证检验码错误\n"
                                         "5101071988080812\t四川省成都市武侯区\t----身份证号码格式错\n"
                                         "130102197513150027\t河北省石家庄市长安区\t----身份证号码时间错\n"));
    }

    // With no numbers after "check", they are read from standard input, one per line. The empty
    // second line goes to standard error with its line number and turns the exit code to 1, yet
    // the third line is still processed.
    void readsStandardInputAndRejectsEmptyLines()
    {
        const Run run = cardtool({QStringLiteral("check")}, "530102196611110049\n\n11010519800229001A\n");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QStringLiteral("530102196611110049\t云南省昆明市五华区\t\n"
                                         "11010519800229001A\t北京市朝阳区\t----身份证检验码错误\n"));
        QCOMPARE(run.err, QStringLiteral("cardtool: line 2: empty identity number\n"));
    }

    void showsACardFile()
    {
        // 256 bytes of text plus 1024 filler bytes make the 1280 that cardtool accepts. The
        // two-character end of validity is padded with spaces to its width of 8, and the output
        // must show it without them.
        const QByteArray card =
            CardBlock::sample().set(32, 2, QStringLiteral("60")).set(204, 8, QStringLiteral("长期")).bytes() +
            QByteArray(1024, '\x55');
        const QString path = writeFile(QStringLiteral("card.id2"), card);

        Run run = cardtool({QStringLiteral("show"), path});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("姓名\t张三\n性别\t男\n民族\t\uE26F家人\n出生\t1980年05月01日\n"
                                         "住址\t北京市东城区某街道1号\n公民身份号码\t110101198005010018\n"
                                         "签发机关\t北京市公安局东城分局\n有效期限\t2010-01-01 - 长期\n"
                                         "户口所在地\t北京市东城区\n"));

        run = cardtool({QStringLiteral("show"), QStringLiteral("--json"), path});
        QCOMPARE(run.exitCode, 0);
        const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(json.value("birthDate").toString(), QStringLiteral("1980-05-01"));
        QCOMPARE(json.value("validTo").toString(), QStringLiteral("长期"));
        QCOMPARE(json.value("region").toString(), QStringLiteral("北京市东城区"));
        QCOMPARE(json.value("checkRemark").toString(), QString());
        QCOMPARE(json.value("cardDataError").toBool(), false);
    }

    // Each number as the card its form belongs to: its own checks and its own region line.
    void checksNumbersOfEachKind()
    {
        // The last two numbers differ in their final digit alone: 8 passes and 7 earns the remark,
        // while both give the same region line.
        const Run run = cardtool({QStringLiteral("check"), QStringLiteral("830000197810272320"),
                                  QStringLiteral("820000199003150026"), QStringLiteral("931586198001010028"),
                                  QStringLiteral("CAN310080010118"), QStringLiteral("CAN310080010117")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("830000197810272320\t台湾地区\t\n"
                                         "820000199003150026\t澳门特别行政区\t----身份证检验码错误\n"
                                         "931586198001010028\t上海市，巴基斯坦\t\n"
                                         "CAN310080010118\t上海市，加拿大\t\n"
                                         "CAN310080010117\t上海市，加拿大\t----身份证检验码错误\n"));
    }

    // A card file of another kind is shown with its kind's captions and fields.
    void showsACardFileOfEachKind_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("shown");
        using namespace cv::test::kinds;
        QTest::newRow("J") << permit().bytes()
                           << QStringLiteral(
                                  "证件类型\t港澳台居民居住证\n姓名\t陈大文\n性别\t女\n出生\t1978年10月27日\n"
                                  "住址\t广东省深圳市福田区某路8号\n公民身份号码\t810000197810272327\n"
                                  "签发机关\t深圳市公安局\n有效期限\t2024-01-01 - 2029-01-01\n"
                                  "通行证号码\tH12345678\n签发次数\t01\n居民所属地区\t香港特别行政区\n");
        QTest::newRow("I") << foreigner2017().bytes()
                           << QStringLiteral("证件类型\t外国人永久居留身份证（2017版）\n姓名\t马丁\n"
                                             "英文姓名\tMARTIN, JOHN PAUL\n性别\t男\n出生\t1980年01月01日\n"
                                             "证件号码\tCAN310080010118\n有效期限\t2017-06-01 - 2027-06-01\n"
                                             "国籍\t加拿大/CAN\n证件版本\t01\n受理机关代码\t3100\n"
                                             "受理省份及国籍\t上海市，加拿大\n");
        // A damaged card says which field is wrong.
        QTest::newRow("Y, bad sex")
            << foreigner2023().set(30, 1, QStringLiteral("0")).bytes()
            << QStringLiteral("证件类型\t外国人永久居留身份证（2023版）\n姓名\t汗穆罕\n"
                              "英文姓名\tKHAN, MUHAMMAD ABDULLAH BIN RAHMAN SALEEM AHMD\n"
                              "性别\t\n出生\t1980年01月01日\n证件号码\t931586198001010028\n"
                              "有效期限\t2023-12-01 - 2033-12-01\n国籍\t巴基斯坦/PAK\n"
                              "换证次数\t02\n旧证号码关联\tA7K\n受理省份及国籍\t上海市，巴基斯坦\n"
                              "卡数据有错：性别代码无效，请检查！\n");
    }
    void showsACardFileOfEachKind()
    {
        // The three rows reuse one file name, each run replacing the last. Even the row with the
        // invalid sex code expects exit code 0: the fault is told in the output's last line, and
        // the sex caption keeps an empty value.
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        const QString path = writeFile(QStringLiteral("kind.id2"), text + QByteArray(1024, '\x55'));
        const Run run = cardtool({QStringLiteral("show"), path});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, shown);

        const Run json = cardtool({QStringLiteral("show"), QStringLiteral("--json"), path});
        const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
        // The first letter of the row's tag is the expected kind, so "Y, bad sex" stands for "Y";
        // a new row's tag has to begin with its kind letter.
        QCOMPARE(object.value("kind").toString(), QString::fromLatin1(QTest::currentDataTag()).left(1));
    }

    void reportsBadFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("message");
        // Size -1 means that the file is not created at all, unlike 0, which makes an empty one.
        // The sizes 256 and 1281 are a text block alone and one byte too many.
        QTest::newRow("missing") << QStringLiteral("missing.id2") << -1 << QStringLiteral("No such file");
        QTest::newRow("short") << QStringLiteral("short.id2") << 256 << QStringLiteral("1280 bytes");
        QTest::newRow("long") << QStringLiteral("long.id2") << 1281 << QStringLiteral("1280 bytes");
        QTest::newRow("empty") << QStringLiteral("empty.id2") << 0 << QStringLiteral("1280 bytes");
    }
    void reportsBadFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(QString, message);
        const QString path = size < 0 ? dir.filePath(name) : writeFile(name, QByteArray(size, ' '));
        const Run run = cardtool({QStringLiteral("show"), path});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // Exactly one line of error text, and nothing on standard output.
        QCOMPARE(run.err.count(u'\n'), 1);
        QVERIFY(run.out.isEmpty());
    }
};

// Needs no display, as only a QCoreApplication is created; that is enough for QProcess.
QTEST_GUILESS_MAIN(TestCardtool)
#include "tst_cardtool.moc"
