#include "Profile.h"

#include "Gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <string>

// The packaged library is built with the ICU converter; only its narrow-character classes are
// used here, and the texts are converted to and from GBK by us.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

namespace cv {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

bool wrappedInQuotes(const QByteArray& value)
{
    return value.size() >= 2 && isQuote(value.front()) && value.back() == value.front();
}

QString failureText(const QString& path, const QString& reason)
{
    return QStringLiteral("设置文件 %1 无法写入：%2").arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

struct Profile::Document
{
    CSimpleIniA ini;
};

Profile::Profile(QString path) : m_path(std::move(path)), m_doc(std::make_unique<Document>())
{
    // Values must reach us exactly as the profile functions see them: no quote handling, no
    // multi-line blocks. Duplicate keys are kept so that the first one wins and none is lost.
    m_doc->ini.SetSpaces(false);
    m_doc->ini.SetQuotes(false);
    m_doc->ini.SetMultiLine(false);
    // Lines without "=" stay out: its parser would give them the value of the key before them.
    m_doc->ini.SetAllowKeyOnly(false);
}

Profile::~Profile() = default;

QString Profile::read()
{
    QFile file(m_path);
    if (!file.exists()) {
        return {};
    }
    // Opening a FIFO would wait for a writer for ever, a device would feed anything.
    if (!QFileInfo(m_path).isFile()) {
        return kNotRegularFileText;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return file.errorString();
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return file.errorString();
    }
    m_doc->ini.SetMultiKey(true);
    const SI_Error rc = m_doc->ini.LoadData(data.constData(), size_t(data.size()));
    // From here on a write updates the first of duplicate keys in place instead of adding another.
    m_doc->ini.SetMultiKey(false);
    if (rc < 0) {
        m_doc->ini.Reset();
        return QStringLiteral("the file could not be parsed");
    }
    return {};
}

const char* Profile::rawValue(const char* section, const char* key) const
{
    return m_doc->ini.GetValue(section, key, nullptr);
}

QByteArray Profile::unquotedValue(const char* section, const char* key, bool* found) const
{
    const char* raw = rawValue(section, key);
    *found = raw != nullptr;
    QByteArray value(raw);
    if (wrappedInQuotes(value)) {
        value = value.mid(1, value.size() - 2);
    }
    return value;
}

bool Profile::contains(const char* section, const char* key) const
{
    return rawValue(section, key) != nullptr;
}

QString Profile::text(const char* section, const char* key, const QString& fallback) const
{
    bool found = false;
    const QByteArray value = unquotedValue(section, key, &found);
    return found ? gbk::decode(value) : fallback;
}

qint32 Profile::integer(const char* section, const char* key, qint32 fallback) const
{
    bool found = false;
    const QByteArray value = unquotedValue(section, key, &found).trimmed();
    // The whole value must be the number: "12abc" is a damaged entry, not 12.
    bool ok = false;
    const qint32 number = value.toInt(&ok, 10);
    return found && ok ? number : fallback;
}

bool Profile::boolean(const char* section, const char* key, bool fallback) const
{
    return integer(section, key, fallback ? 1 : 0) != 0;
}

QStringList Profile::keys(const char* section) const
{
    CSimpleIniA::TNamesDepend names;
    m_doc->ini.GetAllKeys(section, names);
    names.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList result;
    for (const auto& name : names) {
        result.append(gbk::decode(QByteArray(name.pItem)));
    }
    return result;
}

void Profile::setRaw(const char* section, const char* key, const QByteArray& value)
{
    m_doc->ini.SetValue(section, key, value.constData());
}

void Profile::setText(const char* section, const char* key, const QString& value)
{
    // A line break would end the entry early and let the rest of the text pose as further
    // entries (a window caption is outside input), so it is stored as a blank.
    QString oneLine = value;
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QByteArray bytes = gbk::encode(oneLine);
    // Blanks at either end and a pair of enclosing quotes would be lost on reading; one more pair
    // of quotes, which reading removes, keeps the text as it was.
    if (!bytes.isEmpty() && (isBlank(bytes.front()) || isBlank(bytes.back()) || wrappedInQuotes(bytes))) {
        bytes = '"' + bytes + '"';
    }
    setRaw(section, key, bytes);
}

void Profile::setInteger(const char* section, const char* key, qint32 value)
{
    setRaw(section, key, QByteArray::number(value));
}

void Profile::setBoolean(const char* section, const char* key, bool value)
{
    setRaw(section, key, value ? "1" : "0");
}

WriteResult Profile::write() const
{
    std::string data;
    // With duplicate keys allowed, every duplicate is written back, not only the first.
    m_doc->ini.SetMultiKey(true);
    const SI_Error rc = m_doc->ini.Save(data, false);
    m_doc->ini.SetMultiKey(false);
    if (rc < 0) {
        return {failureText(m_path, QStringLiteral("out of memory"))};
    }
    // QSaveFile writes a temporary file beside the target and renames it over the target only
    // when everything was written, taking over the target's permissions; it refuses a read-only
    // target. Unbuffered, so that a short write (full disk, size limit) shows here: a failure
    // while flushing its buffer inside commit() would not stop the rename.
    // A new file is made first, readable by the user only (it names the programs and windows the
    // desk fills), so that the saved file takes that over.
    bool created = false;
    if (!QFileInfo::exists(m_path)) {
        QFile fresh(m_path);
        created = fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner);
    }
    const auto failed = [&](const QString& reason) {
        if (created) {
            QFile::remove(m_path);
        }
        return WriteResult{failureText(m_path, reason)};
    };
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return failed(file.errorString());
    }
    for (qsizetype done = 0; done < qsizetype(data.size());) {
        const qint64 written = file.write(data.data() + done, qint64(data.size()) - done);
        if (written <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return failed(reason);
        }
        done += written;
    }
    if (!file.commit()) {
        return failed(file.errorString());
    }
    return {};
}

} // namespace cv
