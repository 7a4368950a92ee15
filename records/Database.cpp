#include "Database.h"

#include "KindColumns.h"
#include "SortKeys.h"
#include "Verifications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <functional>
#include <iterator>
#include <utility>

namespace cv {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");
// Another desk program, the sqlite3 shell or a backup may hold the file for a moment: wait for it
// rather than fail the card at once.
const QString kBusyTimeout = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);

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

// What the operator reads: the file, what is wrong in words, then the engine's own text.
QString failure(const QString& path, const QString& reason, const QString& engine = {})
{
    QString text = QStringLiteral("数据库 %1 无法使用：%2").arg(QDir::toNativeSeparators(path), reason);
    if (!engine.isEmpty())
        text += u'\n' + engine;
    return text;
}

const QString kNotADatabase =
    QStringLiteral("它不是验证数据库文件，或者已经损坏。请移走或改名后重新启动，程序会新建数据库。");
const QString kDamaged =
    QStringLiteral("数据库已经损坏（完整性检查未通过），程序没有写入它。请用备份恢复后重新启动。");
const QString kNoRegionTable = QStringLiteral("读不出地区表 AllID。");
const QString kCannotOpen = QStringLiteral("无法打开或创建数据库文件。");
const QString kCheckingProgress = QStringLiteral("正在检查数据库，请稍候……");
const QString kKeyingProgress = QStringLiteral("正在为数据查询准备排序（%1%），请稍候……");
const QString kIndexingProgress = QStringLiteral("正在为数据查询建立索引（%1/%2），请稍候……");
const QString kNotRegularFile =
    QStringLiteral("它不是普通文件（可能是管道、设备或文件夹）。请移走或改名后重新启动。");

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

void ensureIndexes(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    for (const char* statement : kCreateIndexes)
        query.exec(QString::fromLatin1(statement));
}

// True when the counter can be trusted.
bool ensureCitizenCounter(const QSqlDatabase& db)
{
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
        if (oneRow)
            return true;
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
    return ok;
}

} // namespace

bool PrepareSchema(const QSqlDatabase& db, const std::function<bool(const QString& progress)>& progress)
{
    const auto tell = [&progress](const QString& text) { return !progress || progress(text); };
    ensureIndexes(db);
    const bool counterTrusted = ensureCitizenCounter(db);
    // The card kinds' own fields; without them a resident card still records as always.
    EnsureKindColumns(db);
    // The browser's sort keys and counters; a file that cannot take them is still browsed.
    if (EnsureSortKeyColumns(db)) {
        int shown = -1;
        FillSortKeysInBatches(db, [&](qint64 done, qint64 total) {
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            if (percent == shown)
                return tell({});
            shown = percent;
            return tell(kKeyingProgress.arg(percent));
        });
        EnsureOrderIndexes(
            db, [&](int built, int total) { return tell(kIndexingProgress.arg(built).arg(total)); });
    }
    EnsureVerificationCounter(db);
    EnsureStoredQueries(db);
    return counterTrusted;
}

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
    if (m_checkThread) {
        // An exit does not wait for the check to read the rest of the file.
        m_check->cancel();
        m_checkThread->wait();
        m_checkThread.reset();
    }
    m_check = std::make_shared<CheckState>();
    m_searchSet = RegionTable();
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
    QString engine;
    QString reason;
    const bool opened = openFile(programDir, &reason, &engine);
    if (!opened && error)
        *error = failure(m_filePath, reason, engine);
    return opened;
}

bool Database::openFile(const QString& programDir, QString* reason, QString* error)
{
    close();
    m_filePath = QDir(programDir).filePath(kDatabaseFileName);
    *reason = kCannotOpen;

    const QFileInfo info(m_filePath);
    // Opening a FIFO of that name would wait for a writer for ever; a device would feed anything.
    if (info.exists() && !info.isFile()) {
        *reason = kNotRegularFile;
        return false;
    }
    // An empty file holds nothing to lose: it is what an interrupted first start leaves behind.
    bool fresh = !info.exists() || info.size() == 0;

    if (!fresh && !hasSqliteHeader(m_filePath)) {
        *reason = kNotADatabase;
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
    // until the region table has proved it usable and the file sound.
    if (!fresh) {
        int tables = -1;
        QString text;
        {
            QSqlQuery query(connection());
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && query.next())
                tables = query.value(0).toInt();
            else
                text = engineText(query.lastError());
        } // the query ends before the connection is removed
        if (tables < 0) {
            *reason = kNotADatabase;
            if (error)
                *error = text;
            close();
            return false;
        }
        fresh = tables == 0;
    }
    // The check reads the whole file (minutes at a million citizens with their photos): it runs
    // beside the program, and recording waits for it. A file the start-up has to change (made by
    // another program or an older version) is changed only after the check, on the same thread:
    // building indexes and keying rows also take minutes at that size, and the window shows at once.
    const bool writesNeeded = !fresh && startupWritesNeeded();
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
        *reason = kNoRegionTable;
        close();
        return false;
    }
    if (writesNeeded) {
        // Only what changes nothing in the file, until the check has found it sound.
        QSqlQuery query(connection());
        query.exec(QStringLiteral("PRAGMA synchronous = FULL"));
        query.exec(QStringLiteral("PRAGMA cache_size = -32768"));
        startBackground(true);
        return true;
    }
    if (!fresh)
        applyConnectionSettings();
    // Everything is in place already (or the file is new and empty): nothing here takes long.
    m_check->setCounterTrusted(PrepareSchema(connection()));
    if (fresh)
        m_check->set(Integrity::Sound, {});
    else
        startBackground(false);
    return true;
}

bool Database::startupWritesNeeded() const
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode")) || !query.next() ||
        query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return true;
    const bool allThere =
        query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('citizen_IDCardNum', "
                                  "'CardTime_IDCardNum', 'citizen_count_insert', 'citizen_count_delete', "
                                  "'citizen_count_update', 'CitizenCount', 'CheckOne', 'SeekOut')")) &&
        query.next() && query.value(0).toInt() == 8;
    if (!allThere)
        return true;
    if (!(query.exec(QStringLiteral("SELECT COUNT(*) FROM CitizenCount")) && query.next() &&
          query.value(0).toInt() == 1))
        return true;
    return !HasKindColumns(connection()) || !SortKeysInPlace(connection()) ||
           !VerificationCounterInPlace(connection());
}

void Database::startBackground(bool prepare)
{
    m_check->set(Integrity::Checking, {});
    m_check->setPreparing(prepare);
    // Told from the start: the thread may not have run yet when the window first asks.
    m_check->setProgress(prepare ? kCheckingProgress : QString());
    const QString path = m_filePath;
    const std::shared_ptr<CheckState> state = m_check;
    const QString name = QStringLiteral("%1-check").arg(m_connectionName);
    m_checkThread.reset(QThread::create([path, state, name, prepare] {
        QString findings;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, name);
            db.setDatabaseName(path);
            db.setConnectOptions(prepare ? kBusyTimeout
                                         : QStringLiteral("QSQLITE_OPEN_READONLY;") + kBusyTimeout);
            if (db.open()) {
                // A close that came first has nothing to interrupt: the check does not start.
                if (state->setHandle(db.driver()->handle())) {
                    findings = QuickCheck(db);
                    if (findings.isEmpty() && prepare && !state->cancelled()) {
                        QSqlQuery query(db);
                        query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
                        query.exec(QStringLiteral("PRAGMA synchronous = FULL"));
                        query.exec(QStringLiteral("PRAGMA cache_size = -32768"));
                        state->setCounterTrusted(PrepareSchema(db, [&state](const QString& text) {
                            if (!text.isEmpty())
                                state->setProgress(text);
                            return !state->cancelled();
                        }));
                    }
                }
                state->setHandle({});
            } else {
                findings = engineText(db.lastError());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        if (state->cancelled())
            return;
        state->setProgress({});
        state->setPreparing(false);
        state->set(findings.isEmpty() ? Integrity::Sound : Integrity::Damaged,
                   findings.isEmpty() ? QString() : failure(path, kDamaged, findings));
    }));
    m_checkThread->start(prepare ? QThread::NormalPriority : QThread::LowPriority);
}

Database::Integrity Database::integrity() const
{
    return m_check->integrity();
}

QString Database::damageText() const
{
    return m_check->text();
}

void Database::CheckState::set(Integrity integrity, const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_integrity = integrity;
    m_text = text;
}

Database::Integrity Database::CheckState::integrity() const
{
    std::lock_guard lock(m_mutex);
    return m_integrity;
}

QString Database::CheckState::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

bool Database::CheckState::setHandle(const QVariant& handle)
{
    std::lock_guard lock(m_mutex);
    m_handle = handle.isValid() ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
    return !m_cancelled;
}

void Database::CheckState::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_handle)
        sqlite3_interrupt(m_handle);
}

bool Database::CheckState::cancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void Database::CheckState::setProgress(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_progress = text;
}

QString Database::CheckState::progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

QString Database::startupProgress() const
{
    return m_check->progress();
}

bool Database::orderReady() const
{
    return !m_check->preparing();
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
    return CreateRecordTables(connection(), true, error);
}

bool InsertShippedRegionRows(QSqlQuery& query)
{
    if (!query.prepare(QStringLiteral("INSERT INTO AllID (BM, DQ) VALUES (?, ?)")))
        return false;
    for (const AllIdRow& row : ShippedAllIdRows()) {
        query.bindValue(0, row.BM);
        query.bindValue(1, row.DQ);
        if (!query.exec())
            return false;
    }
    return true;
}

bool CreateRecordTables(const QSqlDatabase& connection, bool regionRows, QString* error)
{
    QSqlDatabase db = connection;
    if (!db.transaction()) {
        if (error)
            *error = engineText(db.lastError());
        return false;
    }
    QSqlQuery query(db);
    bool ok = true;
    for (const char* statement : kCreateTables)
        ok = ok && query.exec(QString::fromLatin1(statement));

    if (ok && regionRows)
        ok = InsertShippedRegionRows(query);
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

qint64 Database::citizenCount() const
{
    QSqlQuery query(connection());
    query.setForwardOnly(true);
    if (m_check->counterTrusted() && query.exec(QStringLiteral("SELECT n FROM CitizenCount")) && query.next())
        return query.value(0).toLongLong();
    if (query.exec(QStringLiteral("SELECT COUNT(IDCardNum) AS idcount FROM citizen")) && query.next())
        return query.value(0).toLongLong();
    return -1;
}

QString QuickCheck(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The first few findings are enough to tell; a badly damaged file would give thousands.
    if (!query.exec(QStringLiteral("PRAGMA quick_check(5)")))
        return engineText(query.lastError());
    QStringList findings;
    while (query.next())
        findings << query.value(0).toString();
    if (query.lastError().isValid())
        findings << engineText(query.lastError());
    if (findings == QStringList{QStringLiteral("ok")})
        return {};
    return findings.isEmpty() ? QStringLiteral("quick_check gave no answer") : findings.join(u'\n');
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
