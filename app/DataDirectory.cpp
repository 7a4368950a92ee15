#include "DataDirectory.h"

#include "InstallLayout.h"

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
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return QFileInfo(dir).isWritable() ? QFileInfo(dir).absoluteFilePath() : QString();
}

QString UserDataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace cv
