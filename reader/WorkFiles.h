#pragma once

#include "FileName.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

namespace cv {

// The files a run of the program leaves in its directory while it reads cards. The run stamp keeps
// the photo files of two runs apart; "a.wlt" and "b.bmp" are fixed names that always hold the last card.
class WorkFiles
{
public:
    WorkFiles(const QString& programDir, const QString& runStamp);

    QString programDir() const { return m_dir; }
    QString runStamp() const { return m_stamp; }

    QString wlt() const;  // the photo block as read
    QString bmp() const;  // written by the photo decoder beside the .wlt
    QString jpg() const;  // the photo as stored with the verification
    QString aWlt() const; // copy of the last .wlt
    QString bBmp() const; // copy of the last decoded photo
    QString dataDir() const;
    // Data/<number>.id2, or empty when the number is not a plain file name.
    QString rawCardFile(const QString& idNumber) const;

private:
    QString m_dir;
    QString m_stamp;
};

// Removes this run's photo work files (its .wlt, .bmp and .jpg): they hold the last card's photo.
void RemoveRunFiles(const WorkFiles& files);
// Removes the photo work files earlier runs left in the program's folder (names of nine digits and
// .wlt, .bmp or .jpg, other than this run's); nothing else and no other folder. Returns how many.
int RemoveStaleWorkFiles(const WorkFiles& files);

// hhmmsszzz of the moment: nine digits.
QString RunStampFrom(const QDateTime& moment);

// Transient: a work file, read back at once and rewritten by the next card; handed to the system.
// Durable: a file the program keeps; also flushed to the disk.
enum class Durability { Transient, Durable };

// Gives the file exactly these bytes; a new file is readable by the user only.
bool WriteWorkFile(const QString& path, const QByteArray& bytes,
                   Durability durability = Durability::Transient);
// Copies a file over another, the same way.
bool CopyReplacing(const QString& from, const QString& to);

enum class RawFileResult { Written, NotPlainName, NoDirectory, WriteFailed };
// Data/<number>.id2: the 1280 bytes of text and photo block. The folder is created when missing.
RawFileResult SaveRawCardFile(const WorkFiles& files, const QString& idNumber, const QByteArray& raw);

// Loads the bitmap and stores it as a baseline JPEG of quality 90, 24-bit, full size.
bool ConvertBmpToJpeg(const QString& bmpFile, const QString& jpegFile);

// The photo as shown: pixels of the colour at (2, 2) become transparent.
QImage WithTransparentColour(const QImage& photo);

} // namespace cv
