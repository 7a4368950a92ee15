#include "CardBlock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using cv::test::CardBlock;

namespace {

struct Run
{
    int exitCode;
    QString out;
    QString err;
};

Run cardtool(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(QStringLiteral(CARDTOOL_PATH), arguments);
    process.write(input);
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

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write test file");
        return file.fileName();
    }

private slots:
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

    void reportsBadFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("message");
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
        QCOMPARE(run.err.count(u'\n'), 1);
        QVERIFY(run.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCardtool)
#include "tst_cardtool.moc"
