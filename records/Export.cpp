#include "Export.h"

#include "Gbk.h"
#include "KindColumns.h"
#include "Utf8.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cv {

namespace {

constexpr int kColumnCount = 11;
constexpr int kCheckTimeColumn = 10;
const char* const kColumnNames[kColumnCount] = {"IDCardNum",
                                                "Name",
                                                "sex",
                                                "Folk",
                                                "BirthDay",
                                                "Address",
                                                "NewAddress",
                                                "IssueOrgan",
                                                "AvailabilityBegin",
                                                "AvailabilityEnd",
                                                "CheckTime"};

// Rows go to the file in pieces of about this size.
constexpr qsizetype kFlushSize = 256 * 1024;
constexpr qint64 kProgressIntervalMs = 100;

// ---- Reading ----

class Connection
{
public:
    ~Connection() { sqlite3_close_v2(m_db); }
    // Read-only: the export never changes the file it reads, whether the current database or a
    // backup being viewed. A file: URI (a viewed backup) is opened with its parameters, so that
    // nothing is created beside that file.
    bool open(const QString& path, QString* error)
    {
        const QByteArray name =
            path.startsWith(QStringLiteral("file:")) ? path.toUtf8() : QFile::encodeName(path);
        const int rc = sqlite3_open_v2(name.constData(), &m_db,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
        if (rc != SQLITE_OK) {
            *error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
            return false;
        }
        sqlite3_busy_timeout(m_db, 5000);
        // One pass in index order reads each page once: a small page cache loses nothing and keeps
        // the export's memory the same for a thousand citizens and for a million.
        sqlite3_exec(m_db, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
        return true;
    }
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

class Statement
{
public:
    ~Statement() { sqlite3_finalize(m_stmt); }
    bool prepare(sqlite3* db, const QString& sql, const QVariantList& values, QString* error)
    {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(db));
            return false;
        }
        for (int i = 0; i < values.size(); ++i) {
            if (values.at(i).typeId() == QMetaType::LongLong || values.at(i).typeId() == QMetaType::Int) {
                sqlite3_bind_int64(m_stmt, i + 1, values.at(i).toLongLong());
            } else {
                const QByteArray value = values.at(i).toString().toUtf8();
                sqlite3_bind_text(m_stmt, i + 1, value.constData(), int(value.size()), SQLITE_TRANSIENT);
            }
        }
        return true;
    }
    sqlite3_stmt* get() const { return m_stmt; }
    int step() { return sqlite3_step(m_stmt); }
    void reset() { sqlite3_reset(m_stmt); }
    // NULL gives a null pointer; an empty value a pointer to "".
    const char* text(int column) const
    {
        return reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    }
    int bytes(int column) const { return sqlite3_column_bytes(m_stmt, column); }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Whether citizen has every kind column: a file of an earlier version has none of them.
bool hasKindColumns(sqlite3* db)
{
    QStringList names;
    for (const KindColumn& c : kKindColumns)
        names << QLatin1String(c.column);
    Statement probe;
    QString absent;
    return probe.prepare(db, QStringLiteral("SELECT %1 FROM citizen LIMIT 0").arg(names.join(u',')), {},
                         &absent);
}

// ---- Writing ----

// The file being written, under a temporary name beside its target until it is complete.
class TargetFile
{
public:
    enum Commit { Committed, Exists, Failed };

    explicit TargetFile(const QString& target)
        : m_target(target), m_temp(QFileInfo(target).absolutePath() + QStringLiteral("/.cardverify-XXXXXX"))
    {
    }

    bool open(QString* error)
    {
        if (m_temp.open())
            return true;
        *error = m_temp.errorString();
        return false;
    }

    bool write(const char* data, qsizetype size, QString* error)
    {
        errno = 0;
        if (size == 0 || m_temp.write(data, size) == size)
            return true;
        *error = failure();
        return false;
    }

    // Completes the file and gives it its name. Without replace, a file that has that name already
    // stays as it is (Exists), even one that appeared a moment ago; the temporary file is kept for
    // another try.
    Commit commit(bool replace, bool sync, QString* error)
    {
        if (m_temp.isOpen()) {
            errno = 0;
            if (!m_temp.flush()) {
                *error = failure();
                return Failed;
            }
#ifdef Q_OS_UNIX
            if (sync && ::fsync(m_temp.handle()) != 0) {
                *error = QString::fromLocal8Bit(std::strerror(errno));
                return Failed;
            }
#else
            Q_UNUSED(sync);
#endif
            m_temp.close();
            if (m_temp.error() != QFileDevice::NoError) {
                *error = m_temp.errorString();
                return Failed;
            }
        }
        const Commit result = rename(replace, error);
        if (result == Committed)
            m_temp.setAutoRemove(false);
        return result;
    }

private:
    // Why the last write or flush failed, in the system's words ("No space left on device"): a
    // write the disk took only in part leaves the file's own text at "Unknown error".
    QString failure() const
    {
        return errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : m_temp.errorString();
    }

    Commit rename(bool replace, QString* error)
    {
#ifdef Q_OS_UNIX
        const QByteArray from = QFile::encodeName(m_temp.fileName());
        const QByteArray to = QFile::encodeName(m_target);
        int rc;
        if (replace) {
            rc = std::rename(from.constData(), to.constData());
        } else {
#ifdef Q_OS_LINUX
            rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
            if (rc != 0 && (errno == EINVAL || errno == ENOSYS))
#endif
            {
                // A file system without that rename: a hard link refuses an existing name as well.
                rc = ::link(from.constData(), to.constData());
                if (rc == 0)
                    ::unlink(from.constData());
                else if (errno != EEXIST && !QFileInfo::exists(m_target))
                    rc = std::rename(from.constData(), to.constData());
            }
        }
        if (rc == 0)
            return Committed;
        if (!replace && errno == EEXIST)
            return Exists;
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return Failed;
#else
        if (QFileInfo::exists(m_target)) {
            if (!replace)
                return Exists;
            QFile::remove(m_target);
        }
        if (QFile::rename(m_temp.fileName(), m_target))
            return Committed;
        *error = QFile(m_temp.fileName()).errorString();
        return Failed;
#endif
    }

    QString m_target;
    QTemporaryFile m_temp;
};

class ProgressTicker
{
public:
    ProgressTicker(const ExportControl& control, qint64 total) : m_control(control), m_total(total)
    {
        m_clock.start();
        report(0, true);
    }
    void report(qint64 done, bool now = false)
    {
        if (!m_control.progress || (!now && m_clock.elapsed() < kProgressIntervalMs))
            return;
        m_control.progress(done, qMax(m_total, done));
        m_clock.restart();
    }

private:
    const ExportControl& m_control;
    qint64 m_total;
    QElapsedTimer m_clock;
};

// ---- Values ----

bool isDigits(const char* s, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// CheckTime as "yyyy-MM-dd HH:mm:ss" (CSV) or "yyyy-MM-ddTHH:mm:ss" (XML). The program stores the
// first form; another form that still reads as a date and time is rewritten, anything else is
// passed on as it is.
QByteArray checkTimeText(const char* s, int size, char separator)
{
    const bool stored = size == 19 && isDigits(s, 0, 4) && s[4] == '-' && isDigits(s, 5, 7) && s[7] == '-' &&
                        isDigits(s, 8, 10) && (s[10] == ' ' || s[10] == 'T') && isDigits(s, 11, 13) &&
                        s[13] == ':' && isDigits(s, 14, 16) && s[16] == ':' && isDigits(s, 17, 19);
    QByteArray text(s, size);
    if (stored) {
        text[10] = separator;
        return text;
    }
    QString value = QString::fromUtf8(text).trimmed();
    if (value.size() > 10 && value.at(10) == u' ')
        value[10] = u'T';
    const QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!time.isValid())
        return text;
    const QString format =
        separator == 'T' ? QStringLiteral("yyyy-MM-ddTHH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return time.toString(format).toLatin1();
}

// ---- CSV ----

const QByteArray& csvTitleLine(bool withKinds)
{
    static const QString titles = QStringLiteral("公民身份号码,姓名,性别,民族,出生,住址,最新住址,签发机关,"
                                                 "有效期起,有效期止,验证时间");
    static const QByteArray line = gbk::encode(titles + QStringLiteral("\r\n"));
    static const QByteArray kindsLine = [] {
        QString text = titles;
        for (const KindColumn& c : kKindColumns)
            text += u',' + QString::fromUtf8(c.title);
        return gbk::encode(text + QStringLiteral("\r\n"));
    }();
    return withKinds ? kindsLine : line;
}

// Whether a spreadsheet would take a value starting so as a formula and run it. No value read from
// a card starts so; one from a foreign or edited database may.
bool startsLikeFormula(const char* value, qsizetype size)
{
    if (size == 0)
        return false;
    switch (value[0]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

// One field: as it is, or quoted with inner quotes doubled where the value holds a character that
// would otherwise move the fields after it. A value a spreadsheet would run as a formula gets a
// leading apostrophe, which makes it plain text there. Returns the characters GBK could not hold.
qsizetype appendCsvField(QByteArray& out, const char* value, qsizetype size)
{
    bool quote = false;
    for (qsizetype i = 0; i < size && !quote; ++i) {
        const char c = value[i];
        quote = c == ',' || c == '"' || c == '\r' || c == '\n';
    }
    if (quote)
        out.append('"');
    if (startsLikeFormula(value, size))
        out.append('\'');
    if (!quote)
        return gbk::appendFromUtf8(out, value, size);
    qsizetype missing = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (value[i] == '"') {
            missing += gbk::appendFromUtf8(out, value + start, i + 1 - start);
            out.append('"');
            start = i + 1;
        }
    }
    missing += gbk::appendFromUtf8(out, value + start, size - start);
    out.append('"');
    return missing;
}

// ---- ADO XML ----

// ADO's layout: long start tags break between attributes once the line, counted in bytes of the
// file, has passed 109 bytes; a continuation line starts with tabs and one space.
class AdoXmlWriter
{
public:
    explicit AdoXmlWriter(QByteArray& out) : m_out(out) {}

    void line(int indent)
    {
        m_col = 0;
        raw("\r\n");
        for (int i = 0; i < indent; ++i)
            raw("\t");
    }
    void raw(const char* text) { raw(text, qsizetype(std::strlen(text))); }
    void raw(const char* text, qsizetype size)
    {
        m_out.append(text, size);
        m_col += size;
    }
    void start(const char* tag, const char* continuation)
    {
        raw("<");
        raw(tag);
        m_attributes = 0;
        m_continuation = continuation;
    }
    void beforeAttribute()
    {
        if (m_attributes++ > 0 && m_col > 109) {
            m_out.append("\r\n");
            m_col = 0;
            raw(m_continuation);
        } else {
            raw(" ");
        }
    }
    void attribute(const char* name, const char* value)
    {
        beforeAttribute();
        raw(name);
        raw("='");
        raw(value);
        raw("'");
    }
    // The value escaped; returns the characters an XML file cannot hold, written as "?".
    qsizetype attribute(const char* name, const char* value, qsizetype size)
    {
        beforeAttribute();
        raw(name);
        raw("='");
        const qsizetype before = m_out.size();
        const qsizetype missing = appendEscaped(value, size);
        m_col += m_out.size() - before;
        raw("'");
        return missing;
    }

private:
    qsizetype appendEscaped(const char* value, qsizetype size)
    {
        qsizetype missing = 0;
        auto p = reinterpret_cast<const unsigned char*>(value);
        const auto end = p + size;
        while (p < end) {
            const unsigned char b = *p;
            if (b >= 0x80) {
                const unsigned char* from = p;
                const char32_t c = utf8::next(p, end);
                if (c == utf8::kInvalid || c == 0xFFFE || c == 0xFFFF) {
                    m_out.append('?');
                    ++missing;
                } else {
                    m_out.append(reinterpret_cast<const char*>(from), p - from);
                }
                continue;
            }
            ++p;
            switch (b) {
            case '&':
                m_out.append("&amp;");
                break;
            case '<':
                m_out.append("&lt;");
                break;
            case '>':
                m_out.append("&gt;");
                break;
            case '"':
                m_out.append("&quot;");
                break;
            case '\'':
                m_out.append("&#x27;");
                break;
            // Kept as references: a parser would read raw ones inside a value as spaces.
            case '\t':
                m_out.append("&#x9;");
                break;
            case '\n':
                m_out.append("&#xA;");
                break;
            case '\r':
                m_out.append("&#xD;");
                break;
            default:
                if (b < 0x20) { // no XML 1.0 document can hold these
                    m_out.append('?');
                    ++missing;
                } else {
                    m_out.append(char(b));
                }
            }
        }
        return missing;
    }

    QByteArray& m_out;
    qsizetype m_col = 0;
    int m_attributes = 0;
    const char* m_continuation = "";
};

struct XmlColumn
{
    const char* name;
    int maxLength;
};

const XmlColumn kXmlTextColumns[] = {{"IDCardNum", 50},      {"Name", 50},        {"sex", 50},
                                     {"Folk", 50},           {"BirthDay", 50},    {"Address", 255},
                                     {"NewAddress", 255},    {"IssueOrgan", 255}, {"AvailabilityBegin", 50},
                                     {"AvailabilityEnd", 50}};

void writeXmlHead(AdoXmlWriter& xml)
{
    xml.raw("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'");
    xml.line(1);
    xml.raw("xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'");
    xml.line(1);
    xml.raw("xmlns:rs='urn:schemas-microsoft-com:rowset'");
    xml.line(1);
    xml.raw("xmlns:z='#RowsetSchema'>");
    xml.line(0);
    xml.raw("<s:Schema id='RowsetSchema'>");
    xml.line(1);
    xml.raw("<s:ElementType name='row' content='eltOnly' rs:updatable='true'>");
    int number = 0;
    const auto columnStart = [&](const char* name) {
        xml.line(2);
        xml.start("s:AttributeType", "\t\t\t ");
        xml.attribute("name", name);
        xml.attribute("rs:number", QByteArray::number(++number).constData());
        xml.attribute("rs:nullable", "true");
        xml.attribute("rs:maydefer", "true");
        xml.attribute("rs:writeunknown", "true");
    };
    const auto textColumn = [&](const char* name, int maxLength) {
        columnStart(name);
        xml.attribute("rs:basetable", "citizen");
        xml.attribute("rs:basecolumn", name);
        xml.raw(">");
        xml.line(3);
        xml.start("s:datatype", "\t\t\t ");
        xml.attribute("dt:type", "string");
        xml.attribute("dt:maxLength", QByteArray::number(maxLength).constData());
        xml.raw("/>");
        xml.line(2);
        xml.raw("</s:AttributeType>");
    };
    for (const XmlColumn& column : kXmlTextColumns)
        textColumn(column.name, column.maxLength);
    // The latest verification time is computed, so it has no base table.
    columnStart("CheckTime");
    xml.raw(">");
    xml.line(3);
    xml.start("s:datatype", "\t\t\t ");
    xml.attribute("dt:type", "dateTime");
    xml.attribute("rs:dbtype", "variantdate");
    xml.attribute("dt:maxLength", "16");
    xml.attribute("rs:fixedlength", "true");
    xml.raw("/>");
    xml.line(2);
    xml.raw("</s:AttributeType>");
    // The kind columns follow, so that the first eleven keep their numbers.
    for (const KindColumn& column : kKindColumns)
        textColumn(column.column, column.maxLength);
    xml.line(2);
    xml.raw("<s:extends type='rs:rowbase'/>");
    xml.line(1);
    xml.raw("</s:ElementType>");
    xml.line(0);
    xml.raw("</s:Schema>");
    xml.line(0);
    xml.raw("<rs:data>");
}

void writeXmlTail(AdoXmlWriter& xml)
{
    xml.line(0);
    xml.raw("</rs:data>");
    xml.line(0);
    xml.raw("</xml>");
}

QString exportFailure(const QString& file, const QString& reason)
{
    return QStringLiteral("导出失败：%1\n%2").arg(QDir::toNativeSeparators(file), reason);
}

} // namespace

// ---- Names ----

QString ProposedExportName(const QDate& today)
{
    return QStringLiteral("ID") + today.toString(QStringLiteral("yyMMdd"));
}

QString ExportTargetPath(const QString& chosenPath, ExportFormat format)
{
    const QFileInfo chosen(chosenPath);
    const QString extension = format == ExportFormat::Xml ? QStringLiteral(".XML") : QStringLiteral(".CSV");
    QString name = chosen.fileName().toUpper();
    if (!name.contains(extension))
        name += extension;
    return QDir(chosen.path()).filePath(name);
}

QString SinglePhotoPath(const QString& chosenPath)
{
    if (chosenPath.toUpper().contains(QStringLiteral(".JPG")))
        return chosenPath;
    return chosenPath + QStringLiteral(".jpg");
}

BoundStatement RecordExportStatement(const SearchCriteria& criteria, bool kindColumns)
{
    // SeekOut's rows, written out over the tables: the view's join first gathers every citizen's
    // latest verification into a temporary table (tens of megabytes at a million citizens), while
    // the latest time per citizen is one step down the CardTime index. The same rows in the same
    // order, in flat memory, and from a file that lacks the view too.
    const SqlCondition where = CitizenCondition(criteria, QStringLiteral("citizen."), kindColumns);
    BoundStatement statement;
    statement.sql = QStringLiteral(
        "SELECT citizen.IDCardNum, citizen.Name, citizen.sex, citizen.Folk, citizen.BirthDay, "
        "citizen.Address, citizen.NewAddress, citizen.IssueOrgan, citizen.AvailabilityBegin, "
        "citizen.AvailabilityEnd, (SELECT MAX(CardTime.CardTime) FROM CardTime WHERE CardTime.IDCardNum = "
        "citizen.IDCardNum) AS CheckTime");
    for (const KindColumn& c : kKindColumns)
        statement.sql += (kindColumns ? QStringLiteral(", citizen.%1") : QStringLiteral(", NULL AS %1"))
                             .arg(QLatin1String(c.column));
    statement.sql += QStringLiteral(" FROM citizen");
    if (!where.where.isEmpty())
        statement.sql += QStringLiteral(" WHERE ") + where.where;
    statement.sql += QStringLiteral(" ORDER BY citizen.IDCardNum");
    statement.values = where.values;
    return statement;
}

QString ExportQuestion::text() const
{
    switch (kind) {
    case ReplaceExportFile:
        return QStringLiteral("文件已经存在，要覆盖吗？");
    case ReplacePhotoFile:
        return QStringLiteral("文件已存在，要覆盖原有文件吗？");
    case ReplaceListedPhotos:
        return fileName + QStringLiteral("文件已存在，\n\r要覆盖所有同名文件吗？\n\r全部覆盖请按“是(Y)”\n\r"
                                         "不覆盖请按“否(N)”\n\r全部忽略，不覆盖请按“取消");
    }
    return {};
}

QString ExportResult::message() const
{
    if (status == Failed)
        return exportFailure(file, reason);
    if (status == Declined)
        return {};
    if (!photos) {
        if (status == Cancelled)
            return {};
        QString text = QStringLiteral("已导出 %1 条记录。").arg(written);
        if (replacedCharacters > 0) {
            text += format != ExportFormat::Xml
                        ? QStringLiteral("\n其中 %1 条记录含有 GBK 编码无法表示的字符，已写作“?”。")
                        : QStringLiteral("\n其中 %1 条记录含有 XML 文件无法容纳的字符，已写作“?”。");
            text = text.arg(replacedCharacters);
        }
        return text;
    }
    if (!allPhotos)
        return {};
    // Every listed citizen is accounted for: written, kept as the operator chose, or skipped.
    QStringList skipped;
    if (keptFiles > 0)
        skipped << QStringLiteral("%1 个同名文件已存在，未覆盖。").arg(keptFiles);
    if (unsafeNames > 0)
        skipped << QStringLiteral("%1 条记录的公民身份号码不能用作文件名，未导出。").arg(unsafeNames);
    QString text;
    if (status == Cancelled)
        text = QStringLiteral("导出已取消，已导出 %1 张照片。").arg(written);
    else if (written > 0)
        text = QStringLiteral("已导出 %1 张照片。").arg(written);
    else if (skipped.isEmpty())
        return QStringLiteral("没有导出照片。");
    else
        return QStringLiteral("没有导出照片：") + skipped.join(u'\n');
    skipped.prepend(text);
    return skipped.join(u'\n');
}

// ---- Record export ----

ExportResult RunRecordExport(const RecordExportJob& job, const ExportControl& control)
{
    ExportResult result;
    result.format = job.format;
    result.file = job.targetPath;
    const auto fail = [&](const QString& reason) {
        result.status = ExportResult::Failed;
        result.reason = reason;
        result.written = 0;
        return result;
    };

    // Asked before a row is read: the operator's answer decides whether there is any work at all.
    bool replace = false;
    if (QFileInfo::exists(job.targetPath) || QFileInfo(job.targetPath).isSymLink()) {
        if (!control.ask ||
            control.ask({ExportQuestion::ReplaceExportFile, job.targetPath}) != ExportAnswer::Yes) {
            result.status = ExportResult::Declined;
            return result;
        }
        replace = true;
    }

    Connection db;
    QString error;
    if (!db.open(job.databasePath, &error))
        return fail(error);

    // A file of an earlier version (a backup viewed read-only) has no kind columns: they export empty.
    const bool kindColumns = hasKindColumns(db.handle());
    qint64 total = 0;
    {
        const SqlCondition where = CitizenCondition(job.criteria, {}, kindColumns);
        Statement count;
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM citizen") +
                            (where.where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.where);
        if (count.prepare(db.handle(), sql, where.values, &error) && count.step() == SQLITE_ROW)
            total = sqlite3_column_int64(count.get(), 0);
    }

    Statement rows;
    {
        const BoundStatement statement = RecordExportStatement(job.criteria, kindColumns);
        if (!rows.prepare(db.handle(), statement.sql, statement.values, &error))
            return fail(error);
    }

    TargetFile file(job.targetPath);
    if (!file.open(&error))
        return fail(error);

    const bool csv = job.format != ExportFormat::Xml;
    // The plain CSV keeps the eleven fields peers read; the others carry the kind columns.
    const int columnCount = job.format == ExportFormat::Csv ? kColumnCount : kColumnCount + kKindColumnCount;
    QByteArray buffer;
    buffer.reserve(kFlushSize + 64 * 1024);
    AdoXmlWriter xml(buffer);
    if (csv)
        buffer.append(csvTitleLine(job.format == ExportFormat::CsvWithKinds));
    else
        writeXmlHead(xml);

    ProgressTicker progress(control, total);
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        qsizetype missing = 0;
        if (csv) {
            for (int c = 0; c < columnCount; ++c) {
                if (c > 0)
                    buffer.append(',');
                const char* value = rows.text(c);
                if (!value)
                    continue;
                if (c == kCheckTimeColumn) {
                    const QByteArray time = checkTimeText(value, rows.bytes(c), ' ');
                    missing += appendCsvField(buffer, time.constData(), time.size());
                } else {
                    missing += appendCsvField(buffer, value, rows.bytes(c));
                }
            }
            buffer.append("\r\n", 2);
        } else {
            xml.line(1);
            xml.start("z:row", "\t\t ");
            for (int c = 0; c < columnCount; ++c) {
                const char* value = rows.text(c);
                if (!value) // NULL: no attribute at all
                    continue;
                if (c == kCheckTimeColumn) {
                    const QByteArray time = checkTimeText(value, rows.bytes(c), 'T');
                    missing += xml.attribute(kColumnNames[c], time.constData(), time.size());
                } else {
                    const char* name =
                        c < kColumnCount ? kColumnNames[c] : kKindColumns[c - kColumnCount].column;
                    missing += xml.attribute(name, value, rows.bytes(c));
                }
            }
            xml.raw("/>");
        }
        if (missing > 0)
            ++result.replacedCharacters;
        ++result.written;

        if ((result.written & 255) == 0) {
            if (control.cancelled()) {
                result.status = ExportResult::Cancelled;
                result.written = 0;
                return result;
            }
            progress.report(result.written);
        }
        if (buffer.size() >= kFlushSize) {
            if (!file.write(buffer.constData(), buffer.size(), &error))
                return fail(error);
            buffer.clear();
        }
    }
    if (rc != SQLITE_DONE)
        return fail(QString::fromUtf8(sqlite3_errmsg(db.handle())));
    if (!csv)
        writeXmlTail(xml);
    if (!file.write(buffer.constData(), buffer.size(), &error))
        return fail(error);
    progress.report(result.written, true);
    if (control.cancelled()) {
        result.status = ExportResult::Cancelled;
        result.written = 0;
        return result;
    }

    // A file of that name that appeared while the rows were written is asked about too, rather than
    // replaced unasked.
    for (;;) {
        const TargetFile::Commit commit = file.commit(replace, true, &error);
        if (commit == TargetFile::Committed)
            return result;
        if (commit == TargetFile::Failed)
            return fail(error);
        if (!control.ask ||
            control.ask({ExportQuestion::ReplaceExportFile, job.targetPath}) != ExportAnswer::Yes) {
            result.status = ExportResult::Declined;
            result.written = 0;
            return result;
        }
        replace = true;
    }
}

// ---- Photo export ----

namespace {

// Writes one photo file. Without replace, an existing file gives Exists and stays untouched.
TargetFile::Commit writePhoto(const QString& path, const char* bytes, qsizetype size, bool replace,
                              QString* error)
{
    TargetFile file(path);
    if (!file.open(error) || !file.write(bytes, size, error))
        return TargetFile::Failed;
    return file.commit(replace, false, error);
}

} // namespace

ExportResult RunPhotoExport(const PhotoExportJob& job, const ExportControl& control)
{
    ExportResult result;
    result.photos = true;
    result.allPhotos = job.all;
    const auto fail = [&](const QString& file, const QString& reason) {
        result.status = ExportResult::Failed;
        result.file = file;
        result.reason = reason;
        return result;
    };

    Connection db;
    QString error;
    if (!db.open(job.databasePath, &error))
        return fail(job.all ? job.folder : job.singlePath, error);
    Statement photo;
    if (!photo.prepare(db.handle(), QStringLiteral("SELECT IDCardNum, Photo FROM citizen WHERE rowid = ?"),
                       {QVariant(qint64(0))}, &error))
        return fail(job.all ? job.folder : job.singlePath, error);
    const auto fetch = [&](qint64 key) {
        photo.reset();
        sqlite3_bind_int64(photo.get(), 1, key);
        return photo.step() == SQLITE_ROW;
    };
    const auto photoBytes = [&] { return static_cast<const char*>(sqlite3_column_blob(photo.get(), 1)); };
    const auto photoSize = [&] { return qsizetype(sqlite3_column_bytes(photo.get(), 1)); };

    if (!job.all) {
        result.file = job.singlePath;
        if (job.keys.empty())
            return result;
        const ExportQuestion question{ExportQuestion::ReplacePhotoFile, job.singlePath};
        bool replace = false;
        if (QFileInfo::exists(job.singlePath)) {
            if (!control.ask || control.ask(question) != ExportAnswer::Yes) {
                result.status = ExportResult::Declined;
                return result;
            }
            replace = true;
        }
        for (;;) {
            // A citizen without a photo row gives an empty file, as an empty photo does.
            const bool found = fetch(job.keys.front());
            const TargetFile::Commit commit = writePhoto(job.singlePath, found ? photoBytes() : nullptr,
                                                         found ? photoSize() : 0, replace, &error);
            photo.reset();
            if (commit == TargetFile::Failed)
                return fail(job.singlePath, error);
            if (commit == TargetFile::Committed) {
                result.written = 1;
                return result;
            }
            if (!control.ask || control.ask(question) != ExportAnswer::Yes) {
                result.status = ExportResult::Declined;
                return result;
            }
            replace = true;
        }
    }

    enum class Mode { Ask, OverwriteAll, SkipAll };
    Mode mode = Mode::Ask;
    // Whether an existing file is replaced: asks in mode Ask and follows the answer. The row is let
    // go while the operator thinks (an open read would hold back the database's checkpoints) and read
    // again for its bytes.
    const auto replaceExisting = [&](const QString& fileName, qint64 key) {
        if (mode == Mode::Ask) {
            photo.reset();
            const ExportAnswer answer = control.ask
                                            ? control.ask({ExportQuestion::ReplaceListedPhotos, fileName})
                                            : ExportAnswer::Cancel;
            if (answer == ExportAnswer::Yes)
                mode = Mode::OverwriteAll;
            else if (answer == ExportAnswer::Cancel)
                mode = Mode::SkipAll;
            return answer == ExportAnswer::Yes && fetch(key);
        }
        return mode == Mode::OverwriteAll;
    };

    const QDir folder(job.folder);
    ProgressTicker progress(control, qint64(job.keys.size()));
    for (size_t i = 0; i < job.keys.size(); ++i) {
        if (control.cancelled()) {
            result.status = ExportResult::Cancelled;
            return result;
        }
        progress.report(qint64(i));
        if (!fetch(job.keys.at(i)))
            continue; // gone since the list was read
        const QString number = QString::fromUtf8(photo.text(0), photo.bytes(0));
        if (!IsPlainFileName(number)) {
            ++result.unsafeNames;
            continue;
        }
        const QString fileName = number + QStringLiteral(".jpg");
        const QString path = folder.filePath(fileName);
        bool replace = false;
        if (QFileInfo::exists(path)) {
            if (!replaceExisting(fileName, job.keys.at(i))) {
                ++result.keptFiles;
                continue;
            }
            replace = true;
        }
        TargetFile::Commit commit = writePhoto(path, photoBytes(), photoSize(), replace, &error);
        if (commit == TargetFile::Exists) { // appeared a moment ago
            if (!replaceExisting(fileName, job.keys.at(i))) {
                ++result.keptFiles;
                continue;
            }
            commit = writePhoto(path, photoBytes(), photoSize(), true, &error);
        }
        if (commit == TargetFile::Failed)
            return fail(path, error);
        ++result.written;
    }
    progress.report(qint64(job.keys.size()), true);
    return result;
}

std::vector<qint64> CitizenKeys(const QString& databasePath, const SearchCriteria& criteria, QString* error)
{
    QString text;
    Connection db;
    std::vector<qint64> keys;
    if (db.open(databasePath, &text)) {
        const SqlCondition where = CitizenCondition(criteria, {}, hasKindColumns(db.handle()));
        Statement statement;
        const QString sql = QStringLiteral("SELECT rowid FROM citizen") +
                            (where.where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.where) +
                            QStringLiteral(" ORDER BY IDCardNum");
        if (statement.prepare(db.handle(), sql, where.values, &text)) {
            int rc;
            while ((rc = statement.step()) == SQLITE_ROW)
                keys.push_back(sqlite3_column_int64(statement.get(), 0));
            if (rc != SQLITE_DONE)
                text = QString::fromUtf8(sqlite3_errmsg(db.handle()));
        }
    }
    if (error)
        *error = text;
    return keys;
}

} // namespace cv
