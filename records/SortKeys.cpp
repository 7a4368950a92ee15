#include "SortKeys.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringEncoder>
#include <QStringList>

#include <optional>

namespace cv {

namespace {

// Unencodable characters end up here, after every GBK lead byte (0x81-0xFE).
constexpr char kBeyondGbk = char(0xFF);

QByteArray slowKey(const QString& text)
{
    QByteArray key;
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        QStringEncoder encoder("GBK");
        const QByteArray bytes = encoder.encode(one);
        if (!encoder.hasError() && !bytes.isEmpty()) {
            key += bytes;
        } else {
            key += kBeyondGbk;
            key += char((c >> 16) & 0xFF);
            key += char((c >> 8) & 0xFF);
            key += char(c & 0xFF);
        }
    }
    return key;
}

// Another program holding the file longer than the busy timeout does not end the work: the statement
// is tried again for as long as `goOn` says so. Other failures end it at once.
bool execWaitingForLock(QSqlQuery& query, const QString& sql, const std::function<bool()>& goOn)
{
    for (;;) {
        if (query.exec(sql))
            return true;
        const QString code = query.lastError().nativeErrorCode();
        const bool busy = code == QLatin1String("5") || code == QLatin1String("6");
        if (!busy || !goOn || !goOn())
            return false;
    }
}

} // namespace

QByteArray ChineseSortKey(const QString& text)
{
    if (text.isEmpty())
        return QByteArray("", 0);
    // One encoder for the common case; its error flag stays set once raised, so a text with a
    // character beyond GBK takes the slow path and the encoder is made anew.
    thread_local std::optional<QStringEncoder> encoder;
    if (!encoder)
        encoder.emplace("GBK");
    QByteArray key = encoder->encode(text);
    if (!encoder->hasError())
        return key;
    encoder.reset();
    return slowKey(text);
}

QString SortColumnFor(const QString& column)
{
    for (const SortKeyColumn& c : kSortKeyColumns)
        if (column.compare(QLatin1String(c.column), Qt::CaseInsensitive) == 0)
            return QLatin1String(c.keyColumn);
    return column;
}

bool HasSortKeys(const QSqlDatabase& db)
{
    const QSqlRecord columns = db.record(QStringLiteral("citizen"));
    for (const SortKeyColumn& c : kSortKeyColumns)
        if (columns.indexOf(QLatin1String(c.keyColumn)) < 0)
            return false;
    return true;
}

bool SortKeysInPlace(const QSqlDatabase& db)
{
    if (!HasSortKeys(db))
        return false;
    QStringList names = {QStringLiteral("citizen_sort_stale"), QStringLiteral("citizen_Name")};
    for (const char* statement : kOrderIndexes)
        names << QString::fromLatin1(statement).section(u' ', 5, 5);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('%1')")
                        .arg(names.join(QStringLiteral("', '")))) ||
        !query.next() || query.value(0).toInt() != names.size())
        return false;
    // Through the NameSort index: a row without keys is found at once at any size.
    return query.exec(QStringLiteral("SELECT 1 FROM citizen WHERE NameSort IS NULL LIMIT 1")) &&
           !query.next();
}

bool EnsureSortKeyColumns(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    const QSqlRecord columns = db.record(QStringLiteral("citizen"));
    if (columns.isEmpty())
        return false;
    bool ok = true;
    for (const SortKeyColumn& c : kSortKeyColumns) {
        if (columns.indexOf(QLatin1String(c.keyColumn)) < 0)
            ok = query.exec(QStringLiteral("ALTER TABLE citizen ADD COLUMN %1 BLOB")
                                .arg(QLatin1String(c.keyColumn))) &&
                 ok;
    }
    // A changed text is keyed again: its row loses its name key, which marks it for FillSortKeys.
    QStringList watched;
    for (const SortKeyColumn& c : kSortKeyColumns)
        watched << QLatin1String(c.column);
    ok = query.exec(
             QStringLiteral("CREATE TRIGGER IF NOT EXISTS citizen_sort_stale AFTER UPDATE OF %1 ON citizen "
                            "BEGIN UPDATE citizen SET NameSort = NULL WHERE rowid = NEW.rowid; END")
                 .arg(watched.join(QStringLiteral(", ")))) &&
         ok;
    // NameSort doubles as the finder of rows without keys (NULL sorts first in its index).
    return query.exec(QString::fromLatin1(kOrderIndexes[0])) && ok;
}

bool EnsureOrderIndexes(const QSqlDatabase& db, const std::function<bool(int built, int total)>& built)
{
    // Name also serves the search by name.
    QStringList statements = {QStringLiteral("CREATE INDEX IF NOT EXISTS citizen_Name ON citizen (Name)")};
    for (const char* statement : kOrderIndexes)
        statements << QString::fromLatin1(statement);
    QSqlQuery query(db);
    bool ok = true;
    for (int i = 0; i < statements.size(); ++i) {
        const int total = int(statements.size());
        ok = execWaitingForLock(query, statements.at(i),
                                built ? std::function<bool()>([&] { return built(i, total); })
                                      : std::function<bool()>()) &&
             ok;
        if (built && !built(i + 1, int(statements.size())))
            return false;
    }
    return ok;
}

bool EnsureSortKeys(const QSqlDatabase& db)
{
    const bool columns = EnsureSortKeyColumns(db);
    return EnsureOrderIndexes(db) && columns;
}

namespace {

// Keys up to `limit` rows without keys (all of them when negative); the number keyed, or -1.
qint64 keyRows(const QSqlDatabase& db, qint64 limit)
{
    QStringList texts, sets;
    for (const SortKeyColumn& c : kSortKeyColumns) {
        texts << QLatin1String(c.column);
        sets << QLatin1String(c.keyColumn) + QStringLiteral(" = ?");
    }
    QSqlQuery select(db);
    select.setForwardOnly(true);
    if (!select.exec(QStringLiteral("SELECT rowid, %1 FROM citizen WHERE NameSort IS NULL LIMIT %2")
                         .arg(texts.join(u','))
                         .arg(limit)))
        return -1;
    struct Row
    {
        qint64 rowid;
        QStringList values;
    };
    QList<Row> rows;
    while (select.next()) {
        Row row{select.value(0).toLongLong(), {}};
        for (int i = 0; i < texts.size(); ++i)
            row.values << select.value(i + 1).toString();
        rows.append(row);
    }
    select.finish();
    if (rows.isEmpty())
        return 0;

    QSqlQuery update(db);
    if (!update.prepare(
            QStringLiteral("UPDATE citizen SET %1 WHERE rowid = ?").arg(sets.join(QStringLiteral(", ")))))
        return -1;
    // Many rows (a file filled by another program) go in one transaction unless the caller has one.
    QSqlQuery transaction(db);
    const bool own = rows.size() > 1 && transaction.exec(QStringLiteral("SAVEPOINT sortkeys"));
    qint64 done = 0;
    for (const Row& row : rows) {
        for (int i = 0; i < row.values.size(); ++i)
            update.bindValue(i, ChineseSortKey(row.values.at(i)));
        update.bindValue(row.values.size(), row.rowid);
        if (!update.exec()) {
            if (own)
                transaction.exec(QStringLiteral("ROLLBACK TO sortkeys")),
                    transaction.exec(QStringLiteral("RELEASE sortkeys"));
            return -1;
        }
        ++done;
    }
    if (own)
        transaction.exec(QStringLiteral("RELEASE sortkeys"));
    return done;
}

} // namespace

qint64 FillSortKeys(const QSqlDatabase& db)
{
    return keyRows(db, -1);
}

qint64 FillSortKeysInBatches(const QSqlDatabase& db,
                             const std::function<bool(qint64 done, qint64 total)>& progress, int batch)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE NameSort IS NULL")) || !query.next())
        return -1;
    const qint64 total = query.value(0).toLongLong();
    query.finish();
    qint64 done = 0;
    while (done < total) {
        // Each batch is a commit of its own: the journal stays small, and an interrupted start keeps
        // what was done.
        if (!execWaitingForLock(query, QStringLiteral("BEGIN IMMEDIATE"),
                                progress ? std::function<bool()>([&] { return progress(done, total); })
                                         : std::function<bool()>()))
            return -1;
        const qint64 keyed = keyRows(db, batch);
        if (keyed < 0 || !query.exec(QStringLiteral("COMMIT"))) {
            query.exec(QStringLiteral("ROLLBACK"));
            return -1;
        }
        if (keyed == 0)
            break;
        done += keyed;
        if (progress && !progress(std::min(done, total), total))
            break;
    }
    return done;
}

} // namespace cv
