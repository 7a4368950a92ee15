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

// Starts the peak ("VmHWM:") again from the resident memory of now, so that the next reading is the
// peak of what runs in between; false where the system does not allow it.
inline bool ResetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace cv::bench
