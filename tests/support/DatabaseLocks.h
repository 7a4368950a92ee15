#pragma once

// What another program sees of the database while this one has it open: the locks this process
// holds on its files (as the kernel lists them), and the sqlite3 shell reading and checkpointing
// it as an operator would.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace cv::test {

// The locks this process holds on the file at path, each as "READ 128 128" (kind, first and last
// byte); empty when it holds none or the file is not there.
inline QStringList LocksHeldOn(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const QString file = QStringLiteral("%1:%2:%3")
                             .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(quint64(st.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return {};
    QStringList held;
    const QString pid = QString::number(::getpid());
    // "1: POSIX  ADVISORY  READ 4242 08:01:1234 128 128"
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() >= 8 && f.at(1) == QLatin1String("POSIX") && f.at(4) == pid && f.at(5) == file)
            held.append(f.mid(3, 1).join(QString()) + u' ' + f.at(6) + u' ' + f.at(7));
    }
    held.sort();
    return held;
}

// The sqlite3 shell on the database, as the README invites: counts the verifications and
// checkpoints the log. The count, or -1 with the shell's words in *error.
inline int ShellCountAndCheckpoint(const QString& databasePath, QString* error)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-batch"), databasePath, QStringLiteral(".timeout 5000"),
                 QStringLiteral("SELECT COUNT(*) FROM CardTime"),
                 QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")});
    if (!shell.waitForFinished(30000) || shell.exitStatus() != QProcess::NormalExit ||
        shell.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(shell.readAllStandardError()) + shell.errorString();
        return -1;
    }
    const QStringList lines = QString::fromLocal8Bit(shell.readAllStandardOutput()).split(u'\n');
    bool ok = false;
    const int count = lines.value(0).trimmed().toInt(&ok);
    if (!ok && error)
        *error = lines.join(u'\n');
    return ok ? count : -1;
}

} // namespace cv::test
