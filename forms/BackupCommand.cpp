#include "BackupCommand.h"

#include "Clock.h"
#include "Database.h"
#include "SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace cv {

std::optional<qint64> FreeBytesAt(const QString& path)
{
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    return storage.bytesAvailable();
}

EmptyingResult EmptyAfterBackup(const QString& source, const QString& target)
{
    EmptyingResult result;
    result.ok = EmptyBackedUpRecords(source, target, &result.error);
    return result;
}

BackupOutcome RunBackup(const QString& programDir, BackupHooks hooks)
{
    if (!hooks.chooseTarget)
        return BackupOutcome::Cancelled;
    if (!hooks.notice)
        hooks.notice = [](const QString&) {};
    if (!hooks.askYesNo)
        hooks.askYesNo = [](const QString&) { return false; };
    if (!hooks.copy)
        hooks.copy = BackupCopy;
    if (!hooks.empty)
        hooks.empty = EmptyAfterBackup;
    if (!hooks.freeBytes)
        hooks.freeBytes = FreeBytesAt;

    // The moment of the last dialog names the proposed file and dates the entry in the list.
    QDateTime moment;
    QString target;
    for (;;) {
        moment = Clock::now();
        const QString chosen = hooks.chooseTarget(ProposedBackupName(moment));
        if (chosen.isEmpty())
            return BackupOutcome::Cancelled;
        target = BackupTargetPath(chosen);
        const QFileInfo info(target);
        if (!info.exists() && !info.isSymLink())
            break;
        hooks.notice(kTargetExistsText);
    }

    const QString source = QDir(programDir).filePath(kDatabaseFileName);
    if (IsDatabaseItself(target, source)) {
        hooks.notice(kSelfCopyText);
        return BackupOutcome::Refused;
    }
    // The list of backups would otherwise name a file that is not there.
    if (!SettingsFileCanHold(target)) {
        hooks.notice(kPathNotStorableText);
        return BackupOutcome::Refused;
    }

    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isFile()) {
        hooks.notice(kSizeUnknownText);
        return BackupOutcome::Refused;
    }
    const std::optional<qint64> free = hooks.freeBytes(QFileInfo(target).absolutePath());
    if (!free) {
        // Not measured is not too little: the operator may know the disk has room.
        if (!hooks.askYesNo(kSpaceUnknownText))
            return BackupOutcome::Refused;
    } else if (sourceInfo.size() >= *free) {
        hooks.notice(kNoSpaceText);
        return BackupOutcome::Refused;
    }

    const BackupCopyResult copied = hooks.copy(source, target);
    if (!copied.ok) {
        hooks.notice(kBackupFailedText + QLatin1Char('\n') + copied.error);
        return BackupOutcome::CopyFailed;
    }

    const WriteResult recorded =
        SettingsFile(QDir(programDir).filePath(kSettingsFileName)).appendBackup(moment, target);
    if (!recorded.ok())
        hooks.notice(recorded.error);

    if (!hooks.askYesNo(kEmptyQuestionText))
        return BackupOutcome::Kept;

    // Cards recorded during the copy or while the question was open are not in the backup and stay.
    const EmptyingResult emptying = hooks.empty(source, target);
    if (!emptying.ok) {
        hooks.notice(kEmptyFailedText + QLatin1Char('\n') + emptying.error);
        return BackupOutcome::EmptyFailed;
    }
    if (hooks.emptied)
        hooks.emptied();
    return BackupOutcome::Emptied;
}

} // namespace cv
