// cardtool: checks identity numbers and decodes saved card files from the command line, and
// creates a shared server's tables.

#include "CardKinds.h"
#include "CardRecord.h"
#include "IdNumber.h"
#include "Region.h"
#include "Server.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QTextStream>

#include <cstdio>

using namespace cv;

namespace {

constexpr qint64 kCardFileSize = kTextBlockSize + kPhotoBlockSize;

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

void fail(const QString& message)
{
    QTextStream(stderr) << "cardtool: " << message << Qt::endl;
}

int usage()
{
    QTextStream(stderr)
        << "usage: cardtool check [NUMBER...]   (numbers from standard input when none given)\n"
           "       cardtool show [--json] FILE.id2\n"
           "       cardtool allid                  (region table rows: BM, DQ)\n"
           "       cardtool server init [--print-sql] [--host H] [--port P] [--database D] [--user U]\n"
           "                            [--sslmode M] [--service S]\n";
    return 2;
}

RegionTable shippedRegions()
{
    RegionTable table;
    for (const AllIdRow& row : ShippedAllIdRows())
        table.insert(row.BM, row.DQ);
    return table;
}

int check(const QStringList& arguments)
{
    const RegionTable regions = shippedRegions();
    int status = 0;
    int lineNumber = 0;
    const auto checkOne = [&](const QString& raw, const QString& where) {
        const QString number = raw.trimmed();
        if (number.isEmpty()) {
            fail(where + QStringLiteral(": empty identity number"));
            status = 1;
            return;
        }
        // A number alone tells its card by its form: the permit's region code, the foreigner cards'.
        const CardKind kind = NumberKind(number);
        out() << number << '\t' << CardRegionText(kind, number, regions) << '\t'
              << CheckCardNumber(kind, number, regions) << Qt::endl;
    };

    if (!arguments.isEmpty()) {
        for (const QString& number : arguments)
            checkOne(number, QStringLiteral("argument %1").arg(++lineNumber));
        return status;
    }
    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line))
        checkOne(line, QStringLiteral("line %1").arg(++lineNumber));
    return status;
}

int show(const QStringList& arguments)
{
    const bool json = arguments.contains(QStringLiteral("--json"));
    QStringList files = arguments;
    files.removeAll(QStringLiteral("--json"));
    if (files.size() != 1)
        return usage();

    QFile file(files.first());
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
        return 1;
    }
    const QByteArray raw = file.read(kCardFileSize + 1);
    if (raw.size() != kCardFileSize) {
        fail(QStringLiteral("%1: a card file holds %2 bytes (text and photo), this one %3")
                 .arg(file.fileName())
                 .arg(kCardFileSize)
                 .arg(file.size()));
        return 1;
    }

    strInfo info;
    bool cardDataError = DecodeCardText(raw.left(kTextBlockSize), info);
    const CardDisplay shown = ShowDecodedCard(info, NationNames(), cardDataError);
    const RegionTable regions = shippedRegions();
    const QString region = CardRegionText(info.Kind, info.IDNumber, regions);
    const QString remark = CheckCardNumber(info.Kind, info.IDNumber, regions);
    const QString error = cardDataError ? CardDataErrorMessage(info, NationNames()) : QString();
    const bool resident = info.Kind == CardKind::Resident;

    // Each kind's own fields after the shared ones, with their captions.
    QList<std::pair<QString, QString>> own;
    switch (info.Kind) {
    case CardKind::HkMacaoTaiwan:
        own = {{QStringLiteral("通行证号码"), shown.esPassNo},
               {QStringLiteral("签发次数"), shown.esIssueTimes}};
        break;
    case CardKind::Foreigner2017:
        own = {{QStringLiteral("国籍"), shown.esNation},
               {QStringLiteral("证件版本"), shown.esCardVer},
               {QStringLiteral("受理机关代码"), shown.esOrganCode}};
        break;
    case CardKind::Foreigner2023:
        own = {{QStringLiteral("国籍"), shown.esNation},
               {QStringLiteral("换证次数"), shown.esRenewTimes},
               {QStringLiteral("旧证号码关联"), shown.esOldNoLink}};
        break;
    case CardKind::Resident:
        break;
    }
    const bool permit = info.Kind == CardKind::HkMacaoTaiwan;

    if (json) {
        QJsonObject object{
            {"name", shown.esName},          {"sexCode", info.SexCode},        {"sex", shown.esSex},
            {"nationCode", info.NationCode}, {"nation", shown.esFolk},         {"birthDate", info.BirthDate},
            {"address", shown.esAddr},       {"idNumber", shown.esID},         {"issueOrgan", shown.esIssue},
            {"validFrom", shown.esBegin},    {"validTo", shown.esEnd},         {"region", region},
            {"checkRemark", remark},         {"cardDataError", cardDataError},
        };
        if (!resident) {
            const KindFields& k = info.KindData;
            object.insert("kind", CardKindLetter(info.Kind));
            object.insert("englishName", k.EnglishName);
            object.insert("chineseName", k.ChineseName);
            object.insert("nationalityCode", k.Nationality);
            object.insert("nationality", shown.esNation);
            object.insert("passNumber", k.PassNumber);
            object.insert("issueCount", k.IssueCount);
            object.insert("renewalCount", k.RenewalCount);
            object.insert("cardVersion", k.CardVersion);
            object.insert("authorityCode", k.AuthorityCode);
            object.insert("earlierNumberLink", k.EarlierNumberLink);
            object.insert("cardDataErrorText", error);
        }
        out() << QJsonDocument(object).toJson(QJsonDocument::Indented);
    } else if (resident) {
        out() << "姓名\t" << shown.esName << '\n'
              << "性别\t" << shown.esSex << '\n'
              << "民族\t" << shown.esFolk << '\n'
              << "出生\t" << shown.esBirth << '\n'
              << "住址\t" << shown.esAddr << '\n'
              << "公民身份号码\t" << shown.esID << '\n'
              << "签发机关\t" << shown.esIssue << '\n'
              << "有效期限\t" << shown.esBegin << " - " << shown.esEnd << '\n'
              << "户口所在地\t" << region << remark << '\n';
        if (cardDataError)
            out() << kCardDataErrorText << '\n';
        out().flush();
    } else {
        out() << "证件类型\t" << CardKindName(info.Kind) << '\n' << "姓名\t" << shown.esName << '\n';
        if (!permit)
            out() << "英文姓名\t" << shown.esEnName << '\n';
        out() << "性别\t" << shown.esSex << '\n' << "出生\t" << shown.esBirth << '\n';
        if (permit)
            out() << "住址\t" << shown.esAddr << '\n';
        out() << (permit ? "公民身份号码\t" : "证件号码\t") << shown.esID << '\n';
        if (permit)
            out() << "签发机关\t" << shown.esIssue << '\n';
        out() << "有效期限\t" << shown.esBegin << " - " << shown.esEnd << '\n';
        for (const auto& [caption, text] : own)
            out() << caption << '\t' << text << '\n';
        out() << CardRegionCaption(info.Kind).chopped(1) << '\t' << region << remark << '\n';
        if (cardDataError)
            out() << error << '\n';
        out().flush();
    }
    return 0;
}

int allid()
{
    for (const AllIdRow& row : ShippedAllIdRows())
        out() << row.BM << '\t' << row.DQ << '\n';
    out().flush();
    return 0;
}

// Creates the shared server's tables (or prints the script that does), for an administrator whose
// desks' role may not create them. The password comes from ~/.pgpass or the service file.
int server(QStringList arguments)
{
    if (arguments.isEmpty() || arguments.takeFirst() != u"init")
        return usage();
    ServerSettings settings;
    settings.sslMode = QStringLiteral("prefer");
    bool printSql = false;
    while (!arguments.isEmpty()) {
        const QString option = arguments.takeFirst();
        if (option == u"--print-sql") {
            printSql = true;
            continue;
        }
        if (arguments.isEmpty())
            return usage();
        const QString value = arguments.takeFirst();
        if (option == u"--host")
            settings.host = value;
        else if (option == u"--port")
            settings.port = value.toInt();
        else if (option == u"--database")
            settings.database = value;
        else if (option == u"--user")
            settings.user = value;
        else if (option == u"--sslmode" && kServerSslModes.contains(value))
            settings.sslMode = value;
        else if (option == u"--service")
            settings.service = value;
        else
            return usage();
    }
    if (printSql) {
        out() << ServerSchemaScript();
        out().flush();
        return 0;
    }
    const QString connection = QStringLiteral("cardtool-server");
    QString error;
    if (!OpenServerConnection(settings, connection, &error)) {
        fail(error);
        return 1;
    }
    int status = 0;
    {
        const QSqlDatabase db = QSqlDatabase::database(connection, false);
        int version = 0;
        const ServerSchemaState before = ReadServerSchema(db, &version, nullptr);
        if (!EnsureServerSchema(db, &error)) {
            fail(error);
            status = 1;
        } else if (before == ServerSchemaState::Current) {
            out() << QStringLiteral("服务器的数据表已是版本%1，未作改动").arg(version) << '\n';
        } else {
            out() << QStringLiteral("已创建服务器的数据表（版本%1）").arg(kServerSchemaVersion) << '\n';
        }
    }
    out().flush();
    CloseServerConnection(connection);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    const QString command = arguments.takeFirst();
    if (command == u"check")
        return check(arguments);
    if (command == u"show")
        return show(arguments);
    if (command == u"allid" && arguments.isEmpty())
        return allid();
    if (command == u"server")
        return server(arguments);
    return usage();
}
