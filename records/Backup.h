#pragma once

#include "Captions.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <functional>

#include <memory>

namespace cv {

// The name under which the save dialog proposes a new backup: the moment written yyyyMMddHHmmss.
QString ProposedBackupName(const QDateTime& moment);

// The file a backup writes for the path chosen in the save dialog: the folder exactly as chosen
// (file names are case-sensitive here, so capitals would name another folder), the file name in
// capitals, and ".MDB" appended when the file name holds no ".mdb" in any letter case.
QString BackupTargetPath(const QString& chosen);

// The file that viewing opens for a listed or hand-picked path: the path exactly as it is, with
// ".MDB" appended only when its file name holds no ".mdb" in any letter case.
QString ViewerPath(const QString& path);

// Whether target names the database itself: the same file on disk, or a file called cardlog.mdb in
// any letter case in the database's own folder.
bool IsDatabaseItself(const QString& target, const QString& databasePath);

// What BackupCopy reports; error says why the copy failed.
struct BackupCopyResult
{
    bool ok = false;
    QString error;
};

// Writes a consistent copy of the database at source into the new file target, which must not
// exist. Reads through a read-only connection of its own in one step, so that a card recorded
// meanwhile neither waits long nor restarts the copy, and the copy holds every verification
// committed before it began, also those still in the write-ahead log. The copy is made under a
// temporary name in target's folder, switched to the rollback journal (so that it opens read-only
// with no file beside it), checked, synced, and only then given target's name, never replacing a
// file that appeared there meanwhile. On failure no file is left under either name; while it runs, a
// small marker in source's folder says where it writes, for RemoveUnfinishedBackups.
// Blocks; safe to run on a worker thread.
BackupCopyResult BackupCopy(const QString& source, const QString& target);

// The same steps with the content written by `fill` into the new, empty temporary file it is given
// (an empty text when it succeeded, else why not): checked, synced and named as a copy is, with the
// marker in dataDir while it runs.
BackupCopyResult WriteBackupFile(const QString& dataDir, const QString& target,
                                 const std::function<QString(const QString& temp)>& fill);

// Removes what a copy cut short by a crash or a kill left in its target folder (a hidden partial
// copy, with personal data), as BackupCopy records it in the database's folder dataDir while it
// runs. For the start, before any backup. Returns the number of files removed.
int RemoveUnfinishedBackups(const QString& dataDir);

// Deletes from the database at databasePath the verifications and citizens that the backup at
// backupPath holds, in one transaction: a verification when the backup holds the same row, a citizen
// when the backup holds that number and no verification of it is left. What was recorded after the
// backup was taken stays. Returns false, deleting nothing, with why in *error (the engine's text,
// and what it means when another program holds the write lock). Blocks; safe on a worker thread.
bool EmptyBackedUpRecords(const QString& databasePath, const QString& backupPath, QString* error);

// Another database file opened for reading only, as the records browser views a backup. The file
// is never changed: no journal, -wal or -shm file is created beside it and no schema is added.
// Each instance has a connection of its own, so a new one can be opened before the one it replaces
// is dropped.
class ReadOnlyDatabase
{
public:
    ReadOnlyDatabase();
    ~ReadOnlyDatabase();
    ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
    ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

    // Opens the file and makes sure it is a database by reading its schema. False with the
    // engine's text in *error otherwise.
    bool open(const QString& path, QString* error);

    QString path() const { return m_path; }
    QString connectionName() const { return m_connectionName; }
    QSqlDatabase connection() const;

    // What a further connection to the same file (e.g. on a worker thread) needs:
    // QSqlDatabase::setDatabaseName and setConnectOptions with these.
    QString databaseName() const { return m_databaseName; }
    QString connectOptions() const;

private:
    QString m_connectionName;
    QString m_path;
    QString m_databaseName;
};

// Viewing a chosen file: the connection, or the message to show when there is none.
struct ViewOpening
{
    std::unique_ptr<ReadOnlyDatabase> database;
    QString message;
};

// Whether path names the database at databasePath or a file the engine keeps beside it while it
// is in use (-wal, -shm, -journal). Nothing but the engine may open these while the program runs:
// a file opened and closed anywhere in the process drops every lock the engine holds on it.
bool IsLiveDatabaseFile(const QString& path, const QString& databasePath);

// The checks of "查看" in their order: nothing chosen, no such file, a folder or no regular file
// (never opened), the current database at databasePath or one of its files, not a database, and
// a database without the tables and columns the browser reads.
ViewOpening OpenForViewing(const QString& chosen, const QString& databasePath = {});

inline const QString kViewerConnectionName = QStringLiteral("SeeDcon");
inline const QString kDatabaseFileFilter = QStringLiteral("数据库文件(*.mdb)");
inline const QString kBackupDialogTitle = QStringLiteral("数据库备份");
inline const QString kTargetExistsText = QStringLiteral("文件已存在，请重新操作，存储为其他文件！");
inline const QString kSelfCopyText = QStringLiteral("不能够自身拷贝！");
inline const QString kNoSpaceText = QStringLiteral("目标磁盘空间不足，不能备份！");
inline const QString kEmptyQuestionText =
    QStringLiteral("数据备份完毕，是否清除原有数据？\n\r(清除后不能恢复，只能够查看)");
inline const QString kNothingChosenText = QStringLiteral("没有选择数据库文件，不能查看！");
inline const QString kNoSuchFileText = QStringLiteral("文件不存在，不能查看！");
inline const QString kConnectFailedText = QStringLiteral("数据库连接失败，不能查看！");
// Why a chosen file cannot be viewed, naming it (%1).
inline const QString kViewFolderText = QStringLiteral("“%1”是文件夹，不是数据库文件，不能查看！");
inline const QString kViewNotRegularText = QStringLiteral("“%1”不是普通文件（可能是管道或设备），不能查看！");
inline const QString kViewLiveDatabaseText =
    QStringLiteral("“%1”是程序正在使用的当前数据库，不能作为备份查看！当前的数据请按“缺省”查看。");
// %2: the table.
inline const QString kViewNoTableText = QStringLiteral("“%1”中没有验证记录表 %2，不是验证数据库，不能查看！");
// %2: the table, %3: the columns it lacks.
inline const QString kViewMissingColumnsText = QStringLiteral("“%1”的表 %2 缺少列 %3，不能查看！");
// %2: the engine's words.
inline const QString kViewUnreadableText = QStringLiteral("“%1”中的表无法读取，不能查看！\n%2");

} // namespace cv
