/*
 * Connects a desk to the PostgreSQL server, checks or creates the tables there, and turns errors
 * from Qt and libpq into Chinese text for the operator. A caller opens a connection under a Qt
 * name, passes its handle to the schema functions and closes it under the same name; Qt's registry
 * of named connections is what ties these calls together. One list of statements serves both
 * direct creation and the script for an administrator. Triggers in that list keep the per-desk
 * counts and announce changed verifications, so code that inserts or deletes rows does neither
 * itself.
 */
#include "Server.h"

#include "Database.h"
#include "Region.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QUuid>

#include <cstdlib>

namespace cv {

namespace {

// Column names are left unquoted, so the server folds them to lower case and the statements the
// program runs on a desk's file read the server's tables as they are.
const char* const kSchemaStatements[] = {
    "CREATE TABLE cv_schema (version integer NOT NULL, applied timestamptz NOT NULL DEFAULT now())",
    // One citizen per number whatever its letter case; the first desk that recorded it.
    "CREATE TABLE citizen ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " NumberKey text NOT NULL UNIQUE,"
    " IDCardNum text NOT NULL, Name text, sex text, Folk text, BirthDay text, Address text,"
    " NewAddress text, IssueOrgan text, AvailabilityBegin text, AvailabilityEnd text, Photo bytea,"
    " CardKind text, EnglishName text, Nationality text, PassNum text, IssueTimes text, RenewTimes text,"
    " CardVersion text, AcceptOrganCode text, EarlierNumLink text,"
    " NameSort bytea, sexSort bytea, FolkSort bytea, AddressSort bytea, NewAddressSort bytea,"
    " IssueOrganSort bytea,"
    " Desk text NOT NULL, Received timestamptz NOT NULL DEFAULT now())",
    // CardTime is the desk's own clock as it recorded the card; Received is the server's.
    "CREATE TABLE verification ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " EventKey uuid NOT NULL UNIQUE,"
    " NumberKey text NOT NULL, IDCardNum text NOT NULL, CardTime text NOT NULL,"
    " Desk text NOT NULL, Received timestamptz NOT NULL DEFAULT now())",
    "CREATE INDEX verification_number ON verification (NumberKey, CardTime)",
    "CREATE INDEX verification_desk ON verification (Desk, id)",
    "CREATE TABLE AllID (BM text, DQ text)",
    // The browser's orders: each sortable column's key with the row's id as the tie-breaker.
    "CREATE INDEX citizen_NameSort ON citizen (NameSort, id)",
    "CREATE INDEX citizen_sexSort ON citizen (sexSort, id)",
    "CREATE INDEX citizen_FolkSort ON citizen (FolkSort, id)",
    "CREATE INDEX citizen_BirthDay ON citizen (BirthDay, id)",
    "CREATE INDEX citizen_AddressSort ON citizen (AddressSort, id)",
    "CREATE INDEX citizen_NewAddressSort ON citizen (NewAddressSort, id)",
    "CREATE INDEX citizen_IssueOrganSort ON citizen (IssueOrganSort, id)",
    "CREATE INDEX citizen_AvailabilityBegin ON citizen (AvailabilityBegin, id)",
    "CREATE INDEX citizen_AvailabilityEnd ON citizen (AvailabilityEnd, id)",
    // Counts stay exact and cheap: each desk adds to its own row, and a count is the sum of a few
    // rows. The functions run with their owner's rights, so a desk needs none on the counters.
    "CREATE TABLE deskcount (Desk text PRIMARY KEY, citizens bigint NOT NULL DEFAULT 0,"
    " verifications bigint NOT NULL DEFAULT 0)",
    "CREATE FUNCTION cv_count_citizen() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
    " SET search_path = pg_catalog, public AS $$ BEGIN"
    " IF TG_OP = 'INSERT' THEN"
    "  INSERT INTO deskcount AS d (Desk, citizens) SELECT Desk, count(*) FROM added GROUP BY Desk"
    "  ON CONFLICT (Desk) DO UPDATE SET citizens = d.citizens + EXCLUDED.citizens;"
    " ELSE"
    "  UPDATE deskcount AS d SET citizens = d.citizens - g.n"
    "  FROM (SELECT Desk, count(*) AS n FROM removed GROUP BY Desk) AS g WHERE d.Desk = g.Desk;"
    " END IF; RETURN NULL; END $$",
    "CREATE FUNCTION cv_count_verification() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER"
    " SET search_path = pg_catalog, public AS $$ BEGIN"
    " IF TG_OP = 'INSERT' THEN"
    "  INSERT INTO deskcount AS d (Desk, verifications) SELECT Desk, count(*) FROM added GROUP BY Desk"
    "  ON CONFLICT (Desk) DO UPDATE SET verifications = d.verifications + EXCLUDED.verifications;"
    " ELSE"
    "  UPDATE deskcount AS d SET verifications = d.verifications - g.n"
    "  FROM (SELECT Desk, count(*) AS n FROM removed GROUP BY Desk) AS g WHERE d.Desk = g.Desk;"
    " END IF;"
    // Open browsers of every desk learn of new records at commit.
    " PERFORM pg_notify('cardverify_records', TG_OP); RETURN NULL; END $$",
    "CREATE TRIGGER citizen_counted AFTER INSERT ON citizen REFERENCING NEW TABLE AS added"
    " FOR EACH STATEMENT EXECUTE FUNCTION cv_count_citizen()",
    "CREATE TRIGGER citizen_uncounted AFTER DELETE ON citizen REFERENCING OLD TABLE AS removed"
    " FOR EACH STATEMENT EXECUTE FUNCTION cv_count_citizen()",
    "CREATE TRIGGER verification_counted AFTER INSERT ON verification REFERENCING NEW TABLE AS added"
    " FOR EACH STATEMENT EXECUTE FUNCTION cv_count_verification()",
    "CREATE TRIGGER verification_uncounted AFTER DELETE ON verification REFERENCING OLD TABLE AS removed"
    " FOR EACH STATEMENT EXECUTE FUNCTION cv_count_verification()",
    "INSERT INTO cv_schema (version) VALUES (1)",
};

// Doubling is standard SQL's escape for a quote: a'b becomes 'a''b'. A null or empty text becomes
// '', so the script stores an empty string and not NULL. Backslashes pass unchanged, which relies
// on standard_conforming_strings being on, PostgreSQL's default.
QString sqlLiteral(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Trimming before the search keeps a leading line break from yielding an empty first line;
// trimming again drops a carriage return left before the break. "\nFATAL: x\r\nHINT: y" gives
// "FATAL: x".
QString firstLine(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qsizetype end = trimmed.indexOf(QLatin1Char('\n'));
    return (end < 0 ? trimmed : trimmed.left(end)).trimmed();
}

// libpq's own messages in the words the descriptions below look for, whatever the desk's language:
// the text domain is bound on its first message, so this must come before any connection.
void englishClientMessages()
{
    // The static's initializer runs once per process, even when several threads open connections
    // together. A directory without message catalogues leaves libpq with its built-in English
    // texts.
    static const bool once = [] {
        // A value the user has already set is kept; libpq may then speak another language, and
        // DescribeServerError can only go by the SQLSTATE or fall back to its general text.
        if (qEnvironmentVariableIsEmpty("PGLOCALEDIR"))
            qputenv("PGLOCALEDIR", "/nonexistent");
        return true;
    }();
    (void)once;
}

const QRegularExpression kServiceName(QStringLiteral("^[A-Za-z0-9_.-]+$"));

} // namespace

// The order matters when statements are added: a table comes before its indexes and triggers, and
// a trigger function before the triggers that name it.
QStringList ServerSchemaStatements()
{
    QStringList statements;
    for (const char* statement : kSchemaStatements)
        statements << QString::fromUtf8(statement);
    return statements;
}

// Unlike EnsureServerSchema, the script does not look for existing tables. Where they exist, the
// first CREATE TABLE fails, PostgreSQL refuses the rest of the transaction, and the closing COMMIT
// acts as a rollback, so the old tables stay as they were.
QString ServerSchemaScript()
{
    QString script = QStringLiteral("BEGIN;\n");
    for (const QString& statement : ServerSchemaStatements())
        script += statement + QStringLiteral(";\n");
    const QList<AllIdRow> rows = ShippedAllIdRows();
    // The two-argument arg() fills both places in one pass. With two chained calls, a "%2" inside
    // the first value would be replaced by the second.
    for (const AllIdRow& row : rows)
        script += QStringLiteral("INSERT INTO AllID (BM, DQ) VALUES (%1, %2);\n")
                      .arg(sqlLiteral(row.BM), sqlLiteral(row.DQ));
    script += QStringLiteral("COMMIT;\n");
    return script;
}

// The name must not be in use in Qt, since addDatabase replaces a connection of the same name. On
// true the caller owns the connection and must close it with CloseServerConnection; on false
// nothing stays registered under the name.
bool OpenServerConnection(const ServerSettings& settings, const QString& connectionName, QString* error)
{
    englishClientMessages();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        if (error)
            *error = QStringLiteral("缺少 PostgreSQL 数据库驱动（Qt 的 QPSQL 插件），无法连接服务器");
        return false;
    }
    QStringList options;
    if (!settings.service.isEmpty()) {
        // The service name goes into libpq's option string: only a plain name may.
        if (!kServiceName.match(settings.service).hasMatch()) {
            if (error)
                *error = QStringLiteral("服务名只能由字母、数字、“_”、“.”和“-”组成");
            return false;
        }
        options << QStringLiteral("service=") + settings.service;
    }
    // A mode outside the known list is not passed on, so the service file or libpq's default
    // decides.
    if (kServerSslModes.contains(settings.sslMode))
        options << QStringLiteral("sslmode=") + settings.sslMode;
    // A cut network is noticed within seconds rather than the system's minutes.
    options << QStringLiteral("connect_timeout=5") << QStringLiteral("keepalives=1")
            << QStringLiteral("keepalives_idle=10") << QStringLiteral("keepalives_interval=5")
            << QStringLiteral("keepalives_count=3") << QStringLiteral("tcp_user_timeout=20000")
            << QStringLiteral("application_name=cardverify");

    {
        // The handle lives in its own block because removeDatabase, called by
        // CloseServerConnection below, needs all copies of the handle gone; otherwise Qt warns
        // that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        // With a service, the host, port, database and user stay unset: values given explicitly
        // would take precedence over those in the service file.
        if (settings.service.isEmpty()) {
            db.setHostName(settings.host);
            db.setPort(settings.port);
            db.setDatabaseName(settings.database);
            db.setUserName(settings.user);
        }
        db.setConnectOptions(options.join(QLatin1Char(';')));
        if (!db.open()) {
            if (error)
                *error = DescribeServerError(db.lastError());
        } else {
            // These settings belong to the session, so they hold for whatever the caller later
            // runs on this connection. The limit is in milliseconds, thus 30 seconds per
            // statement, and time spent waiting for a lock counts towards it.
            QSqlQuery session(db);
            // A statement never hangs the desk's sending for long; the server keeps what it took.
            session.exec(QStringLiteral("SET statement_timeout = 30000"));
            session.exec(QStringLiteral("SET client_encoding = 'UTF8'"));
            return true;
        }
    }
    CloseServerConnection(connectionName);
    return false;
}

// Queries and handle copies made by the caller must be destroyed first, which is why callers in
// these files keep them in an inner block.
void CloseServerConnection(const QString& connectionName)
{
    {
        // The false keeps Qt from opening a closed connection just to close it again. An unknown
        // name gives an invalid handle, which is skipped.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

// Writes *version only when a version was read: Missing and Unknown leave the caller's value as it
// was. Both pointers may be null.
ServerSchemaState ReadServerSchema(const QSqlDatabase& db, int* version, QString* error)
{
    QSqlQuery query(db);
    // to_regclass gives NULL for an absent table where a plain SELECT from it would raise an
    // error, so absence can be told from a real failure.
    if (!query.exec(QStringLiteral("SELECT to_regclass('cv_schema') IS NOT NULL")) || !query.next()) {
        if (error)
            *error = DescribeServerError(query.lastError());
        return ServerSchemaState::Unknown;
    }
    if (!query.value(0).toBool())
        return ServerSchemaState::Missing;
    // The highest row counts, so the table may hold one row per version applied. With no rows
    // max() is NULL, which reads as 0 and so as Older.
    if (!query.exec(QStringLiteral("SELECT max(version) FROM cv_schema")) || !query.next()) {
        if (error)
            *error = DescribeServerError(query.lastError());
        return ServerSchemaState::Unknown;
    }
    const int found = query.value(0).toInt();
    if (version)
        *version = found;
    if (found == kServerSchemaVersion)
        return ServerSchemaState::Current;
    return found > kServerSchemaVersion ? ServerSchemaState::Newer : ServerSchemaState::Older;
}

namespace {

// Meant for Newer and Older only: a state other than Newer gets the text for older tables.
QString versionText(ServerSchemaState state, int version)
{
    if (state == ServerSchemaState::Newer)
        return QStringLiteral("服务器上的数据表是较新的版本（%1），本程序只认版本%2：请升级本程序")
            .arg(version)
            .arg(kServerSchemaVersion);
    return QStringLiteral("服务器上的数据表是较旧的版本（%1），本程序需要版本%2：请管理员升级服务器的数据表")
        .arg(version)
        .arg(kServerSchemaVersion);
}

} // namespace

// The first look needs no transaction, so the usual case, tables present and current, costs two
// queries and takes no lock. Tables of another version are reported and left alone; only Missing
// leads to creation.
bool EnsureServerSchema(const QSqlDatabase& db, QString* error)
{
    int version = 0;
    ServerSchemaState state = ReadServerSchema(db, &version, error);
    if (state == ServerSchemaState::Current)
        return true;
    if (state == ServerSchemaState::Unknown)
        return false;
    if (state != ServerSchemaState::Missing) {
        if (error)
            *error = versionText(state, version);
        return false;
    }

    // The copy is a second handle on the same connection, not a new connection, so the transaction
    // below runs on the caller's session.
    QSqlDatabase conn = db;
    QSqlQuery query(conn);
    bool ok = query.exec(QStringLiteral("BEGIN"));
    // Two desks starting at once: one creates, the other waits here and then finds the tables.
    ok = ok && query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7204101)"));
    // Asked again under the lock, because another desk may have created the tables since the first
    // look. The lock belongs to the transaction and goes with its COMMIT or ROLLBACK.
    ok = ok && query.exec(QStringLiteral("SELECT to_regclass('cv_schema') IS NULL")) && query.next();
    const bool create = ok && query.value(0).toBool();
    if (create) {
        for (const QString& statement : ServerSchemaStatements()) {
            ok = query.exec(statement);
            if (!ok)
                break;
        }
        // The region rows go through the same query and so the same transaction: if they fail, the
        // tables are rolled back too, and a later call finds them Missing and starts afresh.
        ok = ok && InsertShippedRegionRows(query);
    }
    // Taken before the query object is used again, since COMMIT would overwrite the error of the
    // statement that failed.
    const QSqlError failure = query.lastError();
    // If desks A and B start together, A creates and returns true. B gets the lock after A's
    // commit, finds the tables and has create false; it commits its empty transaction and calls
    // this function again to check the version A wrote.
    if (ok && query.exec(QStringLiteral("COMMIT")))
        return create || EnsureServerSchema(db, error);
    QSqlQuery(conn).exec(QStringLiteral("ROLLBACK"));
    if (error) {
        // An invalid failure means the steps before went through and COMMIT itself failed, so the
        // query's present error is the cause.
        const QString cause = DescribeServerError(failure.isValid() ? failure : query.lastError());
        *error = QStringLiteral(
                     "服务器上还没有本程序的数据表，且无法创建（%1）：请管理员用“cardtool server init”创建")
                     .arg(cause);
    }
    return false;
}

// Runs only SELECTs and session settings, so a test leaves no tables behind. The connection is
// closed again on each path that opened it.
ServerTest TestServerConnection(const ServerSettings& settings)
{
    ServerTest result;
    // A random name lets a test run beside other connections, or beside another test, without
    // replacing one of them in Qt's registry.
    const QString name =
        QStringLiteral("cardverify-server-test-") + QUuid::createUuid().toString(QUuid::Id128);
    QString error;
    if (!OpenServerConnection(settings, name, &error)) {
        result.text = error;
        return result;
    }
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        int version = 0;
        switch (ReadServerSchema(db, &version, &error)) {
        case ServerSchemaState::Current:
            result.ok = true;
            result.text = QStringLiteral("连接成功，服务器的数据表是本程序的版本（%1）").arg(version);
            break;
        // Missing tables still count as a success, because EnsureServerSchema can create them
        // later; whether the role may do so is not tried here.
        case ServerSchemaState::Missing:
            result.ok = true;
            result.text = QStringLiteral("连接成功；服务器上还没有本程序的数据表，首次上传时创建"
                                         "（账户无权创建时请管理员运行“cardtool server init”）");
            break;
        case ServerSchemaState::Older:
        case ServerSchemaState::Newer:
            result.text = versionText(ReadServerSchema(db, &version, nullptr), version);
            break;
        case ServerSchemaState::Unknown:
            result.text = error;
            break;
        }
    }
    CloseServerConnection(name);
    return result;
}

// The first matching branch wins, so their order is part of the result. Matching goes by
// lower-cased English text because a failed connection attempt brings no SQLSTATE; where a code is
// tested too, it also catches messages in the server's own language.
QString DescribeServerError(const QSqlError& error)
{
    // The database's own text is preferred; Qt's combined text serves when the driver left that
    // empty.
    const QString raw = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    const QString text = raw.toLower();
    const QString code = error.nativeErrorCode();
    auto has = [&text](const char* words) { return text.contains(QLatin1String(words)); };

    QString what;
    // Authentication comes before the TLS test because a refusal that names pg_hba.conf can also
    // mention SSL, and would otherwise be described as a failed encryption.
    if (has("password authentication failed") || has("no password supplied") ||
        has("authentication failed") || has("pg_hba.conf") || (has("role") && has("does not exist")) ||
        code.startsWith(QLatin1String("28")))
        what = QStringLiteral("身份验证失败：用户名不对，密码文件中没有正确的密码，或服务器不允许本机登录");
    else if ((has("database") && has("does not exist")) || code == QLatin1String("3D000"))
        what = QStringLiteral("服务器上没有这个数据库");
    else if (has("could not translate host name") || has("name or service not known") ||
             has("temporary failure in name resolution"))
        what = QStringLiteral("找不到服务器主机（主机名不对或无法解析）");
    else if (has("connection refused") ||
             (has("no such file or directory") && (has("socket") || has("connection to server"))))
        what = QStringLiteral("服务器拒绝连接：地址或端口不对，或服务器没有运行");
    else if (has("no route to host") || has("network is unreachable") || has("timeout expired") ||
             has("timed out") || has("host is unreachable"))
        what = QStringLiteral("网络不通，无法到达服务器");
    else if (has("ssl") || has("certificate"))
        what = QStringLiteral("加密连接（TLS）失败");
    else if (has("permission denied") || code == QLatin1String("42501"))
        what = QStringLiteral("服务器拒绝：本机的账户权限不足");
    else if (has("no space left") || has("could not extend") || code == QLatin1String("53100"))
        what = QStringLiteral("服务器磁盘已满");
    else if (has("server closed the connection") || has("terminating connection") ||
             has("no connection to the server") || has("connection to server was lost") ||
             has("could not receive data") || has("could not send data") || has("the database system is"))
        what = QStringLiteral("与服务器的连接已断开");
    else if (has("canceling statement due to statement timeout"))
        what = QStringLiteral("服务器响应超时");
    else
        what = QStringLiteral("服务器出错");
    // Only the first line is added, since libpq often appends hints on further lines. A refused
    // connection thus reads as the Chinese cause with the original words in brackets; without any
    // text the brackets are left out.
    const QString detail = firstLine(raw);
    return detail.isEmpty() ? what : what + QStringLiteral("（") + detail + QStringLiteral("）");
}

// Looks at the handle first, then the SQLSTATE class, Qt's error type and last the text, so a
// closed handle gives true whatever the error says.
bool IsConnectionLost(const QSqlError& error, const QSqlDatabase& db)
{
    if (!db.isOpen())
        return true;
    const QString code = error.nativeErrorCode();
    // Connection exceptions, operator intervention (a shutdown or a killed backend), and the
    // server out of resources, which passes once it has room again.
    if (code.startsWith(QLatin1String("08")) || code.startsWith(QLatin1String("57")) ||
        code.startsWith(QLatin1String("53")))
        return true;
    if (error.type() == QSqlError::ConnectionError)
        return true;
    // The text counts only without a SQLSTATE, as when libpq itself finds the connection broken.
    // An error with a code came from the server and has been judged by its class above.
    const QString text = error.text().toLower();
    return code.isEmpty() && (text.contains(QLatin1String("server closed the connection")) ||
                              text.contains(QLatin1String("no connection to the server")) ||
                              text.contains(QLatin1String("connection to server was lost")) ||
                              text.contains(QLatin1String("terminating connection")) ||
                              text.contains(QLatin1String("could not receive data")) ||
                              text.contains(QLatin1String("could not send data")));
}

// Must give the same key wherever a number is stored or looked up, because NumberKey is unique in
// citizen and joins it to verification: "12x" and "12X" both give "12X" and so mean one citizen.
QString ServerNumberKey(const QString& number)
{
    return number.toUpper();
}

} // namespace cv
