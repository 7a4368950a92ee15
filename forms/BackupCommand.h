#pragma once

#include "Backup.h"

#include <QString>

#include <functional>
#include <optional>

namespace cv {

// What emptying after a backup reports; on failure nothing was deleted and error says why.
struct EmptyingResult
{
    bool ok = false;
    QString error;
};

// EmptyBackedUpRecords on the calling thread.
EmptyingResult EmptyAfterBackup(const QString& source, const QString& target);

// What the backup command asks of the window that runs it. Each is a seam: the records browser
// gives its dialogs and message boxes, a test gives answers.
struct BackupHooks
{
    // Shows the save dialog with the proposed file name; the chosen path, or empty on cancel.
    std::function<QString(const QString& proposedName)> chooseTarget;
    // A notice: caption "提示信息", warning icon, OK.
    std::function<void(const QString& text)> notice;
    // The question after the copy: true for Yes.
    std::function<bool(const QString& text)> askYesNo;
    // Runs BackupCopy (the window runs it on a worker thread with a progress dialog).
    std::function<BackupCopyResult(const QString& source, const QString& target)> copy;
    // Deletes from the current database what the backup holds (the window runs it on a worker
    // thread with a progress dialog, cards read meanwhile being kept for later).
    std::function<EmptyingResult(const QString& source, const QString& target)> empty;
    // Free bytes of the file system that holds the folder; empty when it cannot be measured.
    std::function<std::optional<qint64>(const QString& folder)> freeBytes;
    // After the current database was emptied: the card panel, the list and the report preview.
    std::function<void()> emptied;
};

enum class BackupOutcome {
    Cancelled,   // the save dialog was cancelled
    Refused,     // a message said why nothing was copied
    CopyFailed,  // a message said why; nothing recorded
    Kept,        // copied and recorded; the current database kept
    Emptied,     // copied, recorded, and what the copy holds deleted
    EmptyFailed, // copied and recorded; a message said why emptying failed and deleted nothing
};

// The backup command ("备份") on the database cardlog.mdb and the settings file FillInfo.ini of
// programDir. Unset hooks take their plain defaults (BackupCopy and the emptying on the calling
// thread, the free space of the target's file system, no questions answered).
BackupOutcome RunBackup(const QString& programDir, BackupHooks hooks);

// The free bytes of the file system that holds path, as the backup measures them.
std::optional<qint64> FreeBytesAt(const QString& path);

inline const QString kBackupFailedText = QStringLiteral("数据库备份失败！");
inline const QString kPathNotStorableText =
    QStringLiteral("备份文件的路径中有设置文件不能保存的字符，请换一个文件名或文件夹！");
inline const QString kSpaceUnknownText =
    QStringLiteral("无法测定目标磁盘的剩余空间，不能确定空间是否足够。是否仍然备份？");
inline const QString kEmptyFailedText = QStringLiteral("清除原有数据失败，没有删除任何数据！");
inline const QString kSizeUnknownText = QStringLiteral("无法读取数据库文件的大小，不能备份！");

} // namespace cv
