#pragma once

#include <QByteArray>
#include <QFile>

namespace cv::bench {

// A memory figure of this process in KiB from /proc/self/status ("VmRSS:" now, "VmHWM:" the peak);
// -1 where it cannot be read.
inline qint64 StatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace cv::bench
