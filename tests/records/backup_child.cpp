// Makes one backup copy in a process of its own, so that a test can see what a copy cut short
// leaves: with a file size limit given, the system ends the process (SIGXFSZ) once the copy has
// written that many bytes of its file, as a crash or a kill would.
//
//   backup_child SOURCE TARGET [LIMIT_BYTES]

#include "Backup.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    if (args.size() > 3) {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = args.at(3).toULongLong();
        setrlimit(RLIMIT_FSIZE, &limit);
        // Whatever was inherited: the limit is to end the process, not to fail a write.
        std::signal(SIGXFSZ, SIG_DFL);
    }
    const cv::BackupCopyResult result = cv::BackupCopy(args.at(1), args.at(2));
    if (!result.ok)
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
    return result.ok ? 0 : 1;
}
