/*
 * Decides where the program's writable data lives and words the messages for start-up states that
 * get in its way. main asks ReadOnlyProgramFolderProblem first, because ChooseDataDirectory would
 * pass over an unwritable program folder and settle under the user's data home.
 * SettingsFileProblem comes after, since it looks in the folder chosen. Nothing is kept between
 * calls: each answer comes from the file system as it is at that moment.
 */
#include "DataDirectory.h"

#include "Database.h"
#include "InstallLayout.h"
#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace cv {

QString ChooseDataDirectory(const QString& executableDir, const QString& dataHome)
{
    // An installed program never keeps personal data beside itself, even where it could write there
    // (run as root, /usr/bin is writable).
    const QFileInfo exe(executableDir);
    if (exe.isDir() && exe.isWritable() && InstalledShareDirectory(executableDir).isEmpty())
        return exe.absoluteFilePath();

    if (dataHome.isEmpty())
        return {};
    const QString dir = QDir(dataHome).filePath(QStringLiteral("cardverify"));
    if (!QFileInfo(dir).isDir()) {
        if (!QDir().mkpath(dir))
            return {};
        // Only a folder made just now is restricted to its owner; one that already exists keeps
        // the permissions it has.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return QFileInfo(dir).isWritable() ? QFileInfo(dir).absoluteFilePath() : QString();
}

QString ReadOnlyProgramFolderProblem(const QString& executableDir, const QString& dataHome)
{
    const QFileInfo exe(executableDir);
    const QFileInfo database(QDir(executableDir).filePath(kDatabaseFileName));
    if (!exe.isDir() || exe.isWritable() || !database.exists())
        return {};
    const QString elsewhere = QDir(dataHome).filePath(QStringLiteral("cardverify"));
    // The arg() call with several texts fills every place in one pass, so a path that itself
    // contains "%1" is not substituted again.
    return QStringLiteral("验证记录在 %1 中，但程序所在的文件夹 %2 不可写，数据库无法在那里使用。\n"
                          "为了不把记录分到两个数据库里，程序没有另建新的数据库。\n"
                          "请让当前用户可以写这个文件夹，或者把 %3 移到 %4 中，然后重新启动程序。")
        .arg(QDir::toNativeSeparators(database.absoluteFilePath()),
             QDir::toNativeSeparators(exe.absoluteFilePath()), kDatabaseFileName,
             QDir::toNativeSeparators(elsewhere));
}

QString SettingsFileProblem(const QString& dataDir)
{
    const QFileInfo settings(QDir(dataDir).filePath(kSettingsFileName));
    // A missing file is no problem, and a symbolic link to a regular file passes, because isFile()
    // follows links.
    if (!settings.exists() || settings.isFile())
        return {};
    return QStringLiteral("设置文件 %1 不是普通文件（可能是管道、设备或文件夹），程序不读取它。\n"
                          "本次按默认设置运行，设置无法保存。请移走或改名后重新启动程序。")
        .arg(QDir::toNativeSeparators(settings.absoluteFilePath()));
}

QString UserDataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace cv
