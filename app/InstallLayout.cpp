/*
 * Finds the read-only files that come with the program, first in the program's own directory and
 * then in the share directory of an install. Both steps go through ExistingFile, so a program
 * without a share directory simply ends with an empty path.
 */
#include "InstallLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace cv {

namespace {

bool IsPlainFileName(const QString& name)
{
    // Keeps the joined path directly inside the searched folder: "report.txt" passes, while "..",
    // "a/b.txt" and "C:b.txt" do not.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(u'\\') && !name.contains(u':');
}

QString ExistingFile(const QString& dir, const QString& name)
{
    // QDir takes an empty path as the current directory, so without this check a missing share
    // directory would be searched there.
    if (dir.isEmpty())
        return {};
    const QFileInfo file(QDir(dir).filePath(name));
    return file.isFile() ? file.absoluteFilePath() : QString();
}

} // namespace

QString InstalledShareDirectory(const QString& executableDir)
{
    if (executableDir.isEmpty())
        return {};
    const QFileInfo share(QDir(executableDir).filePath(QStringLiteral(CARDVERIFY_SHARE_FROM_BIN)));
    return share.isDir() ? QDir::cleanPath(share.absoluteFilePath()) : QString();
}

QString FindResourceFile(const QString& name, const QString& programDir, const QString& executableDir)
{
    if (!IsPlainFileName(name))
        return {};
    const QString own = ExistingFile(programDir, name);
    return own.isEmpty() ? ExistingFile(InstalledShareDirectory(executableDir), name) : own;
}

QString FindResourceFile(const QString& name, const QString& programDir)
{
    return FindResourceFile(name, programDir, QCoreApplication::applicationDirPath());
}

} // namespace cv
