#pragma once

#include "Backup.h"
#include "SettingsFile.h"

#include <QString>

#include <functional>

namespace cv {

// "备份" of the shared server: the same backup file a desk writes of its own database, so that
// "查看" and every desk read it. Its content is one consistent snapshot of the server (one
// REPEATABLE READ transaction): every citizen with photo and sort keys, every verification (its row
// number is the server's, which the emptying below goes by) and the region table. Written under a
// temporary name, checked, synced and named as a desk's copy is; on failure no file is left. The
// server is read a page at a time, so memory stays flat at any size. `progress` is told the rows
// written and the total and stops the copy when it returns false. Blocks: run it on a worker thread.
BackupCopyResult ServerBackupCopy(const ServerSettings& settings, const QString& dataDir,
                                  const QString& target,
                                  const std::function<bool(qint64 done, qint64 total)>& progress = {});

// Deletes on the server what the backup at backupPath holds, in one transaction: each verification
// with the same row number, number and time, then each citizen of the backup that has no
// verification left. Desks keep recording into their own files meanwhile; their sending waits for
// the transaction. False, deleting nothing, with why in *error; a role that may not delete gets
// kServerEmptyingRefusedText.
bool EmptyServerBackedUpRecords(const ServerSettings& settings, const QString& backupPath, QString* error);

inline const QString kServerEmptyingRefusedText = QStringLiteral(
    "本机登录服务器的账户无权删除记录：只有获准删除的账户才能清除服务器上已备份的数据，未删除任何记录");

} // namespace cv
