#include "Database.h"

#include "SortKeys.h"
#include "Verifications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <iterator>
#include <utility>

namespace cv {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");
// Another desk program, the sqlite3 shell or a backup may hold the file for a moment: wait for it
// rather than fail the card at once.
const QString kBusyTimeout = QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");

const char* const kCreateTables[] = {
    "CREATE TABLE citizen (IDCardNum TEXT COLLATE NOCASE, Name TEXT, sex TEXT, Folk TEXT, BirthDay TEXT, "
    "Address TEXT, NewAddress TEXT, IssueOrgan TEXT, AvailabilityBegin TEXT, AvailabilityEnd TEXT, "
    "Photo BLOB)",
    "CREATE TABLE CardTime (ID INTEGER PRIMARY KEY AUTOINCREMENT, IDCardNum VARCHAR(36) COLLATE NOCASE, "
    "CardTime TEXT)",
    "CREATE TABLE AllID (BM TEXT COLLATE NOCASE, DQ TEXT)",
};

// IF NOT EXISTS: a file made by another program gets them too. The unique index may fail on a file
// that already holds a number twice; lookups still work without it.
const char* const kCreateIndexes[] = {
    "CREATE UNIQUE INDEX IF NOT EXISTS citizen_IDCardNum ON citizen (IDCardNum COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS CardTime_IDCardNum ON CardTime (IDCardNum COLLATE NOCASE, CardTime)",
};

// The size warning needs the number of citizens for every new one; a COUNT over the table grows with
// it, so triggers keep the number in a one-row table. They count what COUNT(IDCardNum) counts.
const char* const kCounterTriggers[] = {
    "CREATE TRIGGER citizen_count_insert AFTER INSERT ON citizen WHEN NEW.IDCardNum IS NOT NULL "
    "BEGIN UPDATE CitizenCount SET n = n + 1; END",
    "CREATE TRIGGER citizen_count_delete AFTER DELETE ON citizen WHEN OLD.IDCardNum IS NOT NULL "
    "BEGIN UPDATE CitizenCount SET n = n - 1; END",
    "CREATE TRIGGER citizen_count_update AFTER UPDATE OF IDCardNum ON citizen "
    "WHEN (OLD.IDCardNum IS NULL) <> (NEW.IDCardNum IS NULL) "
    "BEGIN UPDATE CitizenCount SET n = n + CASE WHEN NEW.IDCardNum IS NULL THEN -1 ELSE 1 END; END",
};

const QString kCheckOne = QStringLiteral("CheckOne");
const QString kSeekOut = QStringLiteral("SeekOut");
const QString kCreateCheckOne = QStringLiteral(
    "CREATE VIEW CheckOne AS SELECT IDCardNum, MAX(CardTime) AS CheckTime FROM CardTime GROUP BY IDCardNum");
const QString kCreateSeekOut = QStringLiteral(
    "CREATE VIEW SeekOut AS SELECT citizen.IDCardNum AS IDCardNum, Name, sex, Folk, BirthDay, Address, "
    "NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd, CheckTime, Photo FROM citizen "
    "LEFT JOIN CheckOne ON citizen.IDCardNum = CheckOne.IDCardNum ORDER BY citizen.IDCardNum");

QString engineText(const QSqlError& error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

bool hasSqliteHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(16) == QByteArray("SQLite format 3\0", 16);
}

// The file exists before the engine writes a byte into it, readable by the user only; the engine
// gives its -wal and -shm files the same mode.
bool createPrivateFile(const QString& path, QString* error)
{
    QFile file(path);
    const QFileDevice::Permissions userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const bool ok = file.exists() ? file.setPermissions(userOnly)
                                  : file.open(QIODevice::WriteOnly | QIODevice::NewOnly, userOnly);
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

} // namespace

Database::Database(const QString& connectionName) : m_connectionName(connectionName) {}

Database::~Database()
{
    close();
}

QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool Database::isOpen() const
{
    return QSqlDatabase::contains(m_connectionName) && connection().isOpen();
}

void Database::close()
{
    m_searchSet = RegionTable();
    m_counterTrusted = false;
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    connection().close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool Database::openConnection(bool readOnly, QString* error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, m_connectionName);
    db.setDatabaseName(m_filePath);
    db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;") + kBusyTimeout : kBusyTimeout);
    if (db.open())
        return true;
    if (error)
        *error = engineText(db.lastError());
    return false;
}

bool Database::open(const QString& programDir, QString* error)
{
    close();
    m_filePath = QDir(programDir).filePath(kDatabaseFileName);

    const QFileInfo info(m_filePath);
    // An empty file holds nothing to lose: it is what an interrupted first start leaves behind.
    bool fresh = !info.exists() || (info.isFile() && info.size() == 0);

    if (!fresh && !hasSqliteHeader(m_filePath)) {
        // Let the engine name the fault, through a read-only connection that cannot change the file.
        QString text;
        if (openConnection(true, &text)) {
            QSqlQuery query(connection());
            if (!query.exec(QStringLiteral("select * from  AllID")))
                text = engineText(query.lastError());
        } // the query ends before the connection is removed
        close();
        if (error)
            *error = text.isEmpty() ? QStringLiteral("file is not a database") : text;
        return false;
    }

    if (!info.exists() && !createPrivateFile(m_filePath, error))
        return false;
    if (!openConnection(false, error)) {
        close();
        return false;
    }

    // A database without any table is one whose creation was cut short; anything else is only read
    // until the region table has proved it usable.
    if (!fresh) {
        QSqlQuery query(connection());
        fresh = query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && query.next() &&
                query.value(0).toInt() == 0;
    }
    if (fresh) {
        if (!createPrivateFile(m_filePath, error)) {
            close();
            return false;
        }
        applyConnectionSettings();
        if (!createSchema(error)) {
            close();
            return false;
        }
    }
    if (!loadSearchSet(error)) {
        close();
        return false;
    }
    if (!fresh)
        applyConnectionSettings();

    ensureIndexes();
    ensureCitizenCounter();
    // The browser's sort keys and counters; a file that cannot take them is still browsed.
    if (EnsureSortKeys(connection()))
        FillSortKeys(connection());
    EnsureVerificationCounter(connection());
    EnsureStoredQueries(connection());
    return true;
}

void Database::applyConnectionSettings()
{
    // WAL lets readers (the browser, a backup, the sqlite3 shell) go on while a card is recorded;
    // FULL makes every committed verification survive a crash or a power loss.
    QSqlQuery query(connection());
    query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous = FULL"));
    query.exec(QStringLiteral("PRAGMA cache_size = -32768"));
}

bool Database::createSchema(QString* error)
{
    QSqlDatabase db = connection();
    if (!db.transaction()) {
        if (error)
            *error = engineText(db.lastError());
        return false;
    }
    QSqlQuery query(db);
    bool ok = true;
    for (const char* statement : kCreateTables)
        ok = ok && query.exec(QString::fromLatin1(statement));

    if (ok) {
        ok = query.prepare(QStringLiteral("INSERT INTO AllID (BM, DQ) VALUES (?, ?)"));
        const QList<AllIdRow> rows = ShippedAllIdRows();
        for (qsizetype i = 0; ok && i < rows.size(); ++i) {
            query.bindValue(0, rows.at(i).BM);
            query.bindValue(1, rows.at(i).DQ);
            ok = query.exec();
        }
    }
    if (ok && db.commit())
        return true;
    if (error)
        *error = engineText(query.lastError().isValid() ? query.lastError() : db.lastError());
    query.finish();
    db.rollback();
    return false;
}

bool Database::loadSearchSet(QString* error)
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select * from  AllID"))) {
        if (error)
            *error = engineText(query.lastError());
        return false;
    }
    const QSqlRecord columns = query.record();
    const int bm = columns.indexOf(QStringLiteral("BM"));
    const int dq = columns.indexOf(QStringLiteral("DQ"));
    if (bm < 0 || dq < 0) {
        if (error)
            *error = QStringLiteral("no such column: %1").arg(bm < 0 ? "BM" : "DQ");
        return false;
    }
    RegionTable table;
    while (query.next())
        table.insert(query.value(bm).toString(), query.value(dq).toString());
    if (query.lastError().isValid()) {
        if (error)
            *error = engineText(query.lastError());
        return false;
    }
    m_searchSet = table;
    return true;
}

void Database::ensureIndexes()
{
    QSqlQuery query(connection());
    for (const char* statement : kCreateIndexes)
        query.exec(QString::fromLatin1(statement));
}

void Database::ensureCitizenCounter()
{
    QSqlDatabase db = connection();
    {
        // Triggers and the one counter row in place: the number is right, whoever wrote the file,
        // since every writer of the file fires the triggers.
        QSqlQuery query(db);
        const bool triggersThere =
            query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                      "('citizen_count_insert', 'citizen_count_delete', "
                                      "'citizen_count_update')")) &&
            query.next() && query.value(0).toInt() == int(std::size(kCounterTriggers));
        const bool oneRow = triggersThere &&
                            query.exec(QStringLiteral("SELECT COUNT(*) FROM CitizenCount")) && query.next() &&
                            query.value(0).toInt() == 1;
        if (oneRow) {
            m_counterTrusted = true;
            return;
        }
    }

    // Missing or written without the triggers: count once, and keep counting from here.
    QSqlQuery query(db);
    bool ok = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
    const QStringList statements = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS CitizenCount (n INTEGER NOT NULL)"),
        QStringLiteral("DROP TRIGGER IF EXISTS citizen_count_insert"),
        QStringLiteral("DROP TRIGGER IF EXISTS citizen_count_delete"),
        QStringLiteral("DROP TRIGGER IF EXISTS citizen_count_update"),
        QString::fromLatin1(kCounterTriggers[0]),
        QString::fromLatin1(kCounterTriggers[1]),
        QString::fromLatin1(kCounterTriggers[2]),
        QStringLiteral("DELETE FROM CitizenCount"),
        QStringLiteral("INSERT INTO CitizenCount (n) SELECT COUNT(IDCardNum) FROM citizen"),
        QStringLiteral("COMMIT"),
    };
    for (const QString& statement : statements)
        ok = ok && query.exec(statement);
    if (!ok)
        query.exec(QStringLiteral("ROLLBACK"));
    m_counterTrusted = ok;
}

qint64 Database::citizenCount() const
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (m_counterTrusted && query.exec(QStringLiteral("SELECT n FROM CitizenCount")) && query.next())
        return query.value(0).toLongLong();
    if (query.exec(QStringLiteral("SELECT COUNT(IDCardNum) AS idcount FROM citizen")) && query.next())
        return query.value(0).toLongLong();
    return -1;
}

QStringList EnsureStoredQueries(const QSqlDatabase& db)
{
    const QStringList names = db.tables(QSql::Tables) + db.tables(QSql::Views);
    QStringList created;
    // CheckOne first: SeekOut reads it.
    for (const auto& [name, statement] :
         {std::pair{kCheckOne, kCreateCheckOne}, std::pair{kSeekOut, kCreateSeekOut}}) {
        if (names.contains(name, Qt::CaseInsensitive))
            continue;
        QSqlQuery query(db);
        if (query.exec(statement))
            created.append(name);
    }
    return created;
}

} // namespace cv
