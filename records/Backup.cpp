#include "Backup.h"

#include "CitizenListModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace cv {

namespace {

const QString kMdb = QStringLiteral(".MDB");
const QString kDriver = QStringLiteral("QSQLITE");

QString engineText(const QSqlError& error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A file that says it keeps a write-ahead log: opened read-only, the engine would create the log
// and its index beside it. The header is read through the engine's own file layer, which keeps a
// descriptor open while this process holds locks on the file: a file of ours opened and closed on
// the live database would drop them.
bool headerSaysWal(const QString& path)
{
    const QByteArray uri =
        (QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1")).toUtf8();
    sqlite3* db = nullptr;
    bool wal = false;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_file* file = nullptr;
        char header[20] = {};
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
            file->pMethods && file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK) {
            wal = std::memcmp(header, "SQLite format 3\0", 16) == 0 && (header[18] == 2 || header[19] == 2);
        }
    }
    sqlite3_close_v2(db);
    return wal;
}

// A URI that opens the file for reading only and never creates a file beside it. A database in WAL
// mode whose log is gone (closed cleanly, or copied alone) is read as immutable: everything it holds
// is in the file. One whose log is there is read through it, as the log may hold committed rows.
QString readOnlyUri(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const bool logPresent =
        QFile::exists(absolute + QStringLiteral("-wal")) && QFile::exists(absolute + QStringLiteral("-shm"));
    const bool immutable = headerSaysWal(absolute) && !logPresent;
    return QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded) +
           (immutable ? QStringLiteral("?immutable=1") : QStringLiteral("?mode=ro"));
}

// Removes a file the copy made, with whatever the engine left beside it.
void removeWithCompanions(const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

class SqliteHandle
{
public:
    SqliteHandle() = default;
    ~SqliteHandle() { sqlite3_close_v2(m_db); }
    SqliteHandle(const SqliteHandle&) = delete;
    SqliteHandle& operator=(const SqliteHandle&) = delete;

    bool open(const QString& path, int flags)
    {
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr);
        if (rc == SQLITE_OK)
            sqlite3_busy_timeout(m_db, 5000);
        return rc == SQLITE_OK;
    }
    sqlite3* get() const { return m_db; }
    QString errorText() const
    {
        return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
    }

    // The rows of a statement's first column, as text.
    bool rows(const char* sql, QStringList* out) const
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return false;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            out->append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        sqlite3_finalize(statement);
        return rc == SQLITE_DONE;
    }

private:
    sqlite3* m_db = nullptr;
};

// The page copy in one step: a stepwise copy starts again after every write of another connection
// and, with cards being recorded, may never end. The read transaction of the one step is the
// snapshot the copy holds.
QString copyPages(const QString& source, const QString& temp)
{
    SqliteHandle from;
    if (!from.open(source, SQLITE_OPEN_READONLY))
        return QStringLiteral("无法打开数据库：") + from.errorText();
    SqliteHandle to;
    if (!to.open(temp, SQLITE_OPEN_READWRITE))
        return QStringLiteral("无法打开备份文件：") + to.errorText();

    // Nothing in the new file needs protecting until it is complete; it is synced once at the end.
    sqlite3_exec(to.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);

    sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!backup)
        return QStringLiteral("无法复制数据库：") + to.errorText();
    QElapsedTimer waited;
    waited.start();
    int rc;
    // The source's read lock is refused only for a moment (while another connection recovers the
    // log); the busy handler does not cover it, so wait here.
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (waited.elapsed() > 10000)
            break;
        sqlite3_sleep(50);
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return QStringLiteral("无法复制数据库：") + QString::fromUtf8(sqlite3_errstr(rc));
    return {};
}

// The page copy keeps the source's mark of a write-ahead log; a fresh connection switches the copy
// to the rollback journal, which removes the log again, and checks what was written.
QString settleAndCheck(const QString& temp)
{
    SqliteHandle copy;
    if (!copy.open(temp, SQLITE_OPEN_READWRITE))
        return QStringLiteral("无法检查备份文件：") + copy.errorText();
    // No sync here: the disk writes the copy back while it is checked, and syncFile waits for it.
    // Exclusive locking keeps the log's index in memory: no -shm file, which some file systems (network
    // shares) cannot map.
    QStringList mode;
    sqlite3_exec(copy.get(), "PRAGMA locking_mode = EXCLUSIVE; PRAGMA synchronous = OFF", nullptr, nullptr,
                 nullptr);
    if (!copy.rows("PRAGMA journal_mode = DELETE", &mode) || mode != QStringList{QStringLiteral("delete")})
        return QStringLiteral("无法设置备份文件的日志方式：") + copy.errorText();
    // No memory map: every page the check touched through it would stay in the process's resident
    // memory until the end, up to the map's size (2 GB on a large file). Read through the small page
    // cache instead, the file's pages being in the system's cache after the copy.
    // The quick check reads every page and checks every b-tree, its free list and each record's
    // form: what a copy that went wrong on the way to the disk would break. The full check adds the
    // comparison of every index with its table, which at a million citizens costs as much time as
    // the copy itself and finds only what was already wrong in the database being copied.
    QStringList problems;
    if (!copy.rows("PRAGMA quick_check", &problems))
        return QStringLiteral("无法检查备份文件：") + copy.errorText();
    if (problems != QStringList{QStringLiteral("ok")})
        return QStringLiteral("备份文件检查未通过：") + problems.mid(0, 3).join(QLatin1Char('\n'));
    return {};
}

// Makes the file's content durable before it gets its name, and the name after.
QString syncFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return QStringLiteral("无法写入备份文件：") + file.errorString();
#if defined(Q_OS_UNIX)
    if (::fsync(file.handle()) != 0)
        return QStringLiteral("无法写入备份文件：") + systemText(errno);
#elif defined(Q_OS_WIN)
    if (::_commit(file.handle()) != 0)
        return QStringLiteral("无法写入备份文件：") + systemText(errno);
#endif
    return {};
}

void syncFolder(const QString& folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

// Gives the file its final name, failing rather than replacing a file of that name.
QString renameNoReplace(const QString& from, const QString& to)
{
#ifdef Q_OS_UNIX
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return {};
    // Some file systems (network ones) cannot rename without replacing; a hard link can.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return systemText(errno);
#endif
    if (::link(a.constData(), b.constData()) != 0)
        return systemText(errno);
    ::unlink(a.constData()); // the copy has its name; a left-over second name does no harm
    return {};
#else
    // MoveFile never replaces an existing file.
    QFile file(from);
    return file.rename(to) ? QString() : file.errorString();
#endif
}

// Where a copy is being made, kept in the data folder while it runs, so that the next start can
// remove what a copy cut short by a crash left in its target folder (a hidden partial copy that
// holds personal data). One small file per copy, never a file of the database engine.
const QString kCopyMarkerPrefix = QStringLiteral("cardlog.copying-");
const QByteArray kCopyMarkerMagic = QByteArrayLiteral("cardverify backup copy");

// The temporary files of a copy to target: hidden, beside it, named after it with QTemporaryFile's
// six random letters and digits, and what the engine may have left beside them.
QString temporaryTemplate(const QFileInfo& target)
{
    return target.absoluteDir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".XXXXXX"));
}

QRegularExpression temporaryPattern(const QFileInfo& target)
{
    return QRegularExpression(QStringLiteral("^") +
                              QRegularExpression::escape(QStringLiteral(".") + target.fileName() + u'.') +
                              QStringLiteral("[A-Za-z0-9]{6}(-journal|-wal|-shm)?$"));
}

// A marker naming target, written durably before the first byte of the copy; its path, or empty.
QString writeCopyMarker(const QString& dataDir, const QString& target)
{
    QTemporaryFile marker(QDir(dataDir).filePath(kCopyMarkerPrefix + QStringLiteral("XXXXXX")));
    marker.setAutoRemove(false);
    if (!marker.open())
        return {};
    const QByteArray text = kCopyMarkerMagic + '\n' + QFileInfo(target).absoluteFilePath().toUtf8() + '\n';
    bool ok = marker.write(text) == text.size() && marker.flush();
#ifdef Q_OS_UNIX
    ok = ok && ::fsync(marker.handle()) == 0;
#endif
    const QString path = marker.fileName();
    marker.close();
    if (!ok) {
        QFile::remove(path);
        return {};
    }
    syncFolder(dataDir);
    return path;
}

} // namespace

int RemoveUnfinishedBackups(const QString& dataDir)
{
    int removed = 0;
    const QDir data(dataDir);
    for (const QFileInfo& marker :
         data.entryInfoList({kCopyMarkerPrefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(marker.filePath());
        QList<QByteArray> lines;
        // Only our own small marker is read: a name that someone else's file happens to match is left.
        if (!marker.isFile() || marker.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly))
            continue;
        lines = file.readAll().split('\n');
        file.close();
        if (lines.value(0) != kCopyMarkerMagic)
            continue;
        const QFileInfo target(QString::fromUtf8(lines.value(1)));
        if (target.fileName().isEmpty())
            continue;
        // A removable disk that is not plugged in: its left-over is removed when it is back.
        if (!target.absoluteDir().exists())
            continue;
        bool all = true;
        const QRegularExpression leftOver = temporaryPattern(target);
        const QDir folder = target.absoluteDir();
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!leftOver.match(name).hasMatch())
                continue;
            if (QFile::remove(folder.filePath(name)))
                ++removed;
            else
                all = false;
        }
        if (all)
            QFile::remove(marker.filePath());
    }
    return removed;
}

QString ProposedBackupName(const QDateTime& moment)
{
    return moment.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString BackupTargetPath(const QString& chosen)
{
    const QString name = QFileInfo(chosen).fileName();
    QString upper = name.toUpper();
    if (!upper.contains(kMdb, Qt::CaseInsensitive))
        upper += kMdb;
    return chosen.left(chosen.size() - name.size()) + upper;
}

QString ViewerPath(const QString& path)
{
    if (path.isEmpty() || QFileInfo(path).fileName().contains(kMdb, Qt::CaseInsensitive))
        return path;
    return path + kMdb;
}

bool IsDatabaseItself(const QString& target, const QString& databasePath)
{
    const QFileInfo targetInfo(target);
    const QFileInfo databaseInfo(databasePath);
    const QString databaseReal = databaseInfo.canonicalFilePath();
    const QString targetFolder = QFileInfo(targetInfo.absolutePath()).canonicalFilePath();
    const QString databaseFolder = QFileInfo(databaseInfo.absolutePath()).canonicalFilePath();

    if (targetInfo.exists() && !databaseReal.isEmpty() && targetInfo.canonicalFilePath() == databaseReal)
        return true;
    if (targetFolder.isEmpty() || databaseFolder.isEmpty()) {
        return targetInfo.absoluteFilePath().compare(databaseInfo.absoluteFilePath(), Qt::CaseInsensitive) ==
               0;
    }
    // Through a link to the database, or under another letter case beside it (which, on a file
    // system that ignores case, is the same file).
    if (!databaseReal.isEmpty() && QDir(targetFolder).filePath(targetInfo.fileName()) == databaseReal)
        return true;
    return targetFolder == databaseFolder &&
           targetInfo.fileName().compare(databaseInfo.fileName(), Qt::CaseInsensitive) == 0;
}

BackupCopyResult BackupCopy(const QString& source, const QString& target)
{
    return WriteBackupFile(QFileInfo(source).absolutePath(), target,
                           [&source](const QString& temp) { return copyPages(source, temp); });
}

BackupCopyResult WriteBackupFile(const QString& dataDir, const QString& target,
                                 const std::function<QString(const QString& temp)>& fill)
{
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() || targetInfo.isSymLink())
        return {false, kTargetExistsText};

    const QString marker = writeCopyMarker(dataDir, target);
    if (marker.isEmpty())
        return {false,
                QStringLiteral("无法在 %1 中记录正在进行的备份").arg(QDir::toNativeSeparators(dataDir))};

    // In the target's folder, so that the final rename stays on one file system; hidden, and only
    // the user may read it, as the database itself.
    QTemporaryFile made(temporaryTemplate(targetInfo));
    made.setAutoRemove(false);
    if (!made.open()) {
        QFile::remove(marker);
        return {false, QStringLiteral("无法在 %1 中创建文件：%2")
                           .arg(QDir::toNativeSeparators(targetInfo.absolutePath()), made.errorString())};
    }
    const QString temp = made.fileName();
    made.close();

    QString error = fill(temp);
    if (error.isEmpty())
        error = settleAndCheck(temp);
    if (error.isEmpty())
        error = syncFile(temp);
    if (error.isEmpty()) {
        if (const QString renameError = renameNoReplace(temp, target); !renameError.isEmpty()) {
            error = QFileInfo::exists(target) ? kTargetExistsText
                                              : QStringLiteral("无法将备份文件命名为 %1：%2")
                                                    .arg(QDir::toNativeSeparators(target), renameError);
        }
    }
    if (!error.isEmpty()) {
        removeWithCompanions(temp);
        QFile::remove(marker);
        return {false, error};
    }
    syncFolder(targetInfo.absolutePath());
    QFile::remove(marker);
    return {true, {}};
}

bool EmptyBackedUpRecords(const QString& databasePath, const QString& backupPath, QString* error)
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("BackupEmptying-%1").arg(counter++);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, name);
        db.setDatabaseName(databasePath);
        // URIs only for the ATTACH below; the database's own name is a plain path.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        QSqlQuery query(db);
        QSqlError failure;
        auto run = [&](const QString& sql) {
            if (query.exec(sql))
                return true;
            failure = query.lastError();
            return false;
        };
        ok = db.open();
        if (!ok)
            failure = db.lastError();
        if (ok) {
            // Read-only: the backup is only looked at, never created or changed.
            query.prepare(QStringLiteral("ATTACH DATABASE ? AS backup"));
            query.addBindValue(readOnlyUri(backupPath));
            ok = query.exec();
            if (!ok)
                failure = query.lastError();
        }
        if (ok) {
            // A write lock from the start: nothing can be recorded between the two deletions.
            ok = run(QStringLiteral("BEGIN IMMEDIATE")) &&
                 run(QStringLiteral("DELETE FROM CardTime WHERE EXISTS (SELECT 1 FROM backup.CardTime b "
                                    "WHERE b.ID = CardTime.ID AND b.IDCardNum IS CardTime.IDCardNum "
                                    "AND b.CardTime IS CardTime.CardTime)")) &&
                 run(QStringLiteral("DELETE FROM citizen WHERE IDCardNum IN (SELECT IDCardNum FROM "
                                    "backup.citizen) AND NOT EXISTS (SELECT 1 FROM CardTime t WHERE "
                                    "t.IDCardNum = citizen.IDCardNum)")) &&
                 run(QStringLiteral("COMMIT"));
            if (!ok)
                query.exec(QStringLiteral("ROLLBACK"));
            query.exec(QStringLiteral("DETACH DATABASE backup"));
        }
        if (!ok && error) {
            // Another program (the sqlite3 shell, a backup tool) writing to the file.
            const bool busy = failure.nativeErrorCode() == QLatin1String("5") ||
                              failure.nativeErrorCode() == QLatin1String("6");
            *error = busy ? QStringLiteral("数据库正被其他程序写入（%1）").arg(engineText(failure))
                          : engineText(failure);
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

ReadOnlyDatabase::ReadOnlyDatabase()
{
    static std::atomic<int> counter{0};
    m_connectionName = kViewerConnectionName + QStringLiteral("-%1").arg(counter++);
}

ReadOnlyDatabase::~ReadOnlyDatabase()
{
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

QSqlDatabase ReadOnlyDatabase::connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

QString ReadOnlyDatabase::connectOptions() const
{
    return QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
}

bool ReadOnlyDatabase::open(const QString& path, QString* error)
{
    m_path = path;
    m_databaseName = readOnlyUri(path);
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? connection()
                          : QSqlDatabase::addDatabase(kDriver, m_connectionName);
    db.close();
    db.setDatabaseName(m_databaseName);
    db.setConnectOptions(connectOptions());
    if (!db.open()) {
        if (error)
            *error = engineText(db.lastError());
        return false;
    }
    // Opening reads nothing yet; a file that is no database shows when its schema is read.
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && query.next())
        return true;
    if (error)
        *error = engineText(query.lastError());
    query.finish();
    db.close();
    return false;
}

bool IsLiveDatabaseFile(const QString& path, const QString& databasePath)
{
    if (databasePath.isEmpty())
        return false;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (IsDatabaseItself(path, databasePath + QLatin1String(suffix)))
            return true;
    }
    return false;
}

namespace {

// What keeps a database that opened from being viewed: a table the browser reads that is not
// there, or lacks columns. Empty when it can be viewed.
QString viewableProblem(const QSqlDatabase& db, const QString& shownPath)
{
    const QList<std::pair<QString, QStringList>> tables = {
        {QStringLiteral("citizen"),
         CitizenListModel::fieldNames().mid(0, CitizenListModel::kResidentColumnCount)},
        {QStringLiteral("CardTime"),
         {QStringLiteral("ID"), QStringLiteral("IDCardNum"), QStringLiteral("CardTime")}},
    };
    for (const auto& [table, needed] : tables) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            return kViewUnreadableText.arg(shownPath, engineText(query.lastError()));
        QStringList present;
        while (query.next())
            present.append(query.value(1).toString().toLower());
        if (present.isEmpty())
            return kViewNoTableText.arg(shownPath, table);
        QStringList missing;
        for (const QString& column : needed) {
            if (!present.contains(column.toLower()))
                missing.append(column);
        }
        if (!missing.isEmpty())
            return kViewMissingColumnsText.arg(shownPath, table, missing.join(QStringLiteral("、")));
    }
    return {};
}

} // namespace

ViewOpening OpenForViewing(const QString& chosen, const QString& databasePath)
{
    ViewOpening result;
    const QFileInfo info(chosen);
    const QString shownPath = QDir::toNativeSeparators(chosen);
    if (chosen.isEmpty()) {
        result.message = kNothingChosenText;
    } else if (!info.exists()) {
        result.message = kNoSuchFileText;
    } else if (info.isDir()) {
        result.message = kViewFolderText.arg(shownPath);
    } else if (!info.isFile()) {
        // Never opened: a pipe would wait for a writer for ever.
        result.message = kViewNotRegularText.arg(shownPath);
    } else if (IsLiveDatabaseFile(chosen, databasePath)) {
        result.message = kViewLiveDatabaseText.arg(shownPath);
    } else {
        auto database = std::make_unique<ReadOnlyDatabase>();
        QString error;
        if (!database->open(chosen, &error))
            result.message = kConnectFailedText;
        else if (const QString problem = viewableProblem(database->connection(), shownPath);
                 !problem.isEmpty())
            result.message = problem;
        else
            result.database = std::move(database);
    }
    return result;
}

} // namespace cv
