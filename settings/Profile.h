#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace cv {

// Why a settings file of that name is not read: it is a FIFO, a device or a folder.
inline const QString kNotRegularFileText = QStringLiteral("不是普通文件");

// Outcome of a write to the settings file.
struct [[nodiscard]] WriteResult
{
    QString error; // empty when the file now holds what was written; otherwise the file is unchanged

    bool ok() const { return error.isEmpty(); }
};

// One INI file with the semantics of the Windows profile functions: section and key names match
// without regard to ASCII letter case, blanks around values are ignored, a value wrapped in one
// pair of matching quotes ("..." or '...') reads without them, the first of duplicate keys wins,
// and an existing key keeps its spelling and place when written. Texts are GBK in the file.
//
// A Profile is a snapshot: read it, change it, write it back, and drop it.
class Profile
{
public:
    explicit Profile(QString path);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // Reads the whole file. A missing file reads as empty. A file that exists but cannot be read
    // also reads as empty; the returned text says why, so that an update can refuse to replace
    // content it never saw. Empty on success and for a missing file.
    QString read();

    bool contains(const char* section, const char* key) const;
    QString text(const char* section, const char* key, const QString& fallback) const;
    // A 32-bit signed decimal integer; an absent, empty or unparsable value yields fallback.
    qint32 integer(const char* section, const char* key, qint32 fallback) const;
    // Read as an integer, non-zero is true.
    bool boolean(const char* section, const char* key, bool fallback) const;
    // Key names of a section in file order, as spelled in the file.
    QStringList keys(const char* section) const;

    // A new key goes at the end of its section, a new section at the end of the file.
    void setText(const char* section, const char* key, const QString& value);
    void setInteger(const char* section, const char* key, qint32 value);
    void setBoolean(const char* section, const char* key, bool value);

    // Replaces the file atomically, keeping its permissions; on failure the old file stays.
    WriteResult write() const;

private:
    const char* rawValue(const char* section, const char* key) const;
    QByteArray unquotedValue(const char* section, const char* key, bool* found) const;
    void setRaw(const char* section, const char* key, const QByteArray& value);

    struct Document;

    QString m_path;
    std::unique_ptr<Document> m_doc;
};

} // namespace cv
