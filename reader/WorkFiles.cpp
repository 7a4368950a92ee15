/*
 * Builds the paths of a run's photo files and of the kept card files, and writes, copies, converts
 * and removes those files. The WorkFiles object holds just the folder and the run stamp and
 * touches no disk; the free functions take it or plain paths and do the work. Raw card data and
 * copies both go through WriteWorkFile, which either leaves the exact bytes or reports failure and
 * tries to remove the file. The JPEG conversion opens its own output.
 */
#include "WorkFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

namespace cv {

namespace {

constexpr QFile::Permissions kUserOnly = QFile::ReadOwner | QFile::WriteOwner;

// Works on the system handle, so the caller must flush Qt's buffer first. Platforms without a
// branch here report success without syncing.
bool syncToDisk(QFile& file)
{
#if defined(Q_OS_UNIX)
    return ::fsync(file.handle()) == 0;
#elif defined(Q_OS_WIN)
    return ::_commit(file.handle()) == 0;
#else
    return true;
#endif
}

} // namespace

WorkFiles::WorkFiles(const QString& programDir, const QString& runStamp)
    : m_dir(programDir), m_stamp(runStamp)
{
}

QString WorkFiles::wlt() const
{
    return m_dir + u'/' + m_stamp + QLatin1String(".wlt");
}

QString WorkFiles::bmp() const
{
    return m_dir + u'/' + m_stamp + QLatin1String(".bmp");
}

QString WorkFiles::jpg() const
{
    return m_dir + u'/' + m_stamp + QLatin1String(".jpg");
}

QString WorkFiles::aWlt() const
{
    return m_dir + QLatin1String("/a.wlt");
}

QString WorkFiles::bBmp() const
{
    return m_dir + QLatin1String("/b.bmp");
}

QString WorkFiles::dataDir() const
{
    return m_dir + QLatin1String("/Data");
}

QString WorkFiles::rawCardFile(const QString& idNumber) const
{
    // The number becomes part of a path, so it is checked before joining; SaveRawCardFile turns
    // the empty result into NotPlainName.
    if (!IsPlainFileName(idNumber))
        return {};
    return dataDir() + u'/' + idNumber + QLatin1String(".id2");
}

void RemoveRunFiles(const WorkFiles& files)
{
    for (const QString& path : {files.wlt(), files.bmp(), files.jpg()})
        QFile::remove(path);
}

int RemoveStaleWorkFiles(const WorkFiles& files)
{
    // Must match the stamps RunStampFrom makes: if their length changes, older files are no longer
    // found.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{9}\\.(wlt|bmp|jpg)$"));
    const QDir dir(files.programDir());
    int removed = 0;
    // The System filter also lists dangling links, along with pipes and sockets; the type test
    // below lets only files and links through.
    for (const QFileInfo& entry :
         dir.entryInfoList({QStringLiteral("*.wlt"), QStringLiteral("*.bmp"), QStringLiteral("*.jpg")},
                           QDir::Files | QDir::System | QDir::Hidden)) {
        const QString name = entry.fileName();
        if (!pattern.match(name).hasMatch() || name.startsWith(files.runStamp()))
            continue;
        // A link is removed itself; what it points to is left alone.
        if ((entry.isFile() || entry.isSymLink()) && QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

QString RunStampFrom(const QDateTime& moment)
{
    // Zero-padded, so 14:05:09.037 gives 140509037. The date is not part of it.
    return moment.time().toString(QStringLiteral("hhmmsszzz"));
}

bool WriteWorkFile(const QString& path, const QByteArray& bytes, Durability durability)
{
    // Written over from the start rather than truncated or replaced: the file keeps its disk blocks,
    // which spares the file system a release and reallocation for every card.
    QFile file(path);
    // ReadWrite opens without truncating; the permissions apply only when the file is created.
    if (!file.open(QIODevice::ReadWrite, kUserOnly))
        return false;
    bool ok = file.write(bytes) == bytes.size();
    // Nothing of a longer earlier content may stay behind the new one.
    ok = ok && (file.size() <= bytes.size() || file.resize(bytes.size()));
    // Must come before the sync, which cannot see bytes still in Qt's buffer.
    ok = ok && file.flush();
    ok = ok && (durability == Durability::Transient || syncToDisk(file));
    if (!ok) {
        // A file cut short (a full disk) would pass for the card's: none is better.
        file.close();
        file.remove();
    }
    return ok;
}

bool CopyReplacing(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // A read error can still return part of the content, so the error state is tested before the
    // target is touched.
    const QByteArray bytes = source.readAll();
    return source.error() == QFile::NoError && WriteWorkFile(to, bytes, Durability::Transient);
}

RawFileResult SaveRawCardFile(const WorkFiles& files, const QString& idNumber, const QByteArray& raw)
{
    const QString path = files.rawCardFile(idNumber);
    if (path.isEmpty())
        return RawFileResult::NotPlainName;
    const QString dir = files.dataDir();
    if (!QFileInfo(dir).isDir()) {
        // Creates one level only: the program folder must already exist.
        if (!QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return RawFileResult::NoDirectory;
    }
    return WriteWorkFile(path, raw, Durability::Durable) ? RawFileResult::Written
                                                         : RawFileResult::WriteFailed;
}

bool ConvertBmpToJpeg(const QString& bmpFile, const QString& jpegFile)
{
    const QImage bitmap(bmpFile, "BMP");
    // Returning here leaves an earlier JPEG as it was, since the output is not yet opened.
    if (bitmap.isNull())
        return false;
    QFile file(jpegFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kUserOnly))
        return false;
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(false);
    writer.setOptimizedWrite(false);
    if (!writer.write(bitmap.convertToFormat(QImage::Format_RGB888))) {
        file.close();
        file.remove();
        return false;
    }
    return true;
}

QImage WithTransparentColour(const QImage& photo)
{
    // Needs at least 3 by 3 pixels; anything smaller is returned unchanged.
    if (photo.isNull() || !photo.valid(2, 2))
        return photo;
    QImage shown = photo.convertToFormat(QImage::Format_ARGB32);
    // Alpha is masked off, so 0xFFFFFFFF gives the key 0x00FFFFFF. Every pixel of that exact
    // colour is cleared, inside the picture too, while near shades stay.
    const QRgb key = shown.pixel(2, 2) & RGB_MASK;
    for (int y = 0; y < shown.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            if ((line[x] & RGB_MASK) == key)
                line[x] = 0;
        }
    }
    return shown;
}

} // namespace cv
