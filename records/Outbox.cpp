/*
 * Queues verifications in the desk's SQLite file until they are sent, and feeds older records
 * through the same queue. WriteOutboxEntry (new cards) and OutboxBackfill (older rows) both turn
 * the citizen row into JSON and end in insertEntry. A sender reads WaitingOutboxEntries and
 * reports back through MarkOutboxSent; PurgeOutbox deletes old sent rows. ServerDesk holds the
 * shared state: Enabled gates new entries, DeskId seeds the event keys, and VisitStart,
 * VisitCursor and VisitEnd bound the backfill. EnsureOutbox has to come first, since neither
 * writer makes an entry without a DeskId.
 */
#include "Outbox.h"

#include "KindColumns.h"

#include <QJsonDocument>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace cv {

namespace {

// AUTOINCREMENT keeps a purged Seq from being given again, so Seq order stays the order of
// writing. The ON CONFLICT clause in setDeskValue depends on the primary key of ServerDesk.
const char* const kOutboxTables[] = {
    // No index beyond the waiting entries': each one costs every card a write. An entry written
    // twice is stored once by the server, whose event key is unique.
    "CREATE TABLE IF NOT EXISTS ServerOutbox (Seq INTEGER PRIMARY KEY AUTOINCREMENT, EventKey TEXT, "
    "CardTimeID INTEGER, "
    "IDCardNum TEXT NOT NULL, CardTime TEXT, Citizen TEXT, Photo BLOB, Queued TEXT NOT NULL, Sent TEXT)",
    "CREATE INDEX IF NOT EXISTS ServerOutbox_waiting ON ServerOutbox (Seq) WHERE Sent IS NULL",
    "CREATE TABLE IF NOT EXISTS ServerDesk (Key TEXT PRIMARY KEY, Value TEXT)",
};

// Fixed width with the largest unit first, so comparing two such texts in SQL compares the times;
// PurgeOutbox relies on this for Sent.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// These come first in OutboxCitizenColumns, and their count is where that list is cut for a file
// without the kind columns.
const char* const kResidentColumns[] = {"IDCardNum",         "Name",           "sex",        "Folk",
                                        "BirthDay",          "Address",        "NewAddress", "IssueOrgan",
                                        "AvailabilityBegin", "AvailabilityEnd"};

QString errorText(const QSqlQuery& query)
{
    const QSqlError error = query.lastError();
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

QString deskValue(const QSqlDatabase& db, const QString& key)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT Value FROM ServerDesk WHERE Key = ?")))
        return {};
    query.bindValue(0, key);
    if (!query.exec() || !query.next())
        return {};
    return query.value(0).toString();
}

bool setDeskValue(const QSqlDatabase& db, const QString& key, const QVariant& value)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("INSERT INTO ServerDesk (Key, Value) VALUES (?, ?) "
                                      "ON CONFLICT (Key) DO UPDATE SET Value = excluded.Value")))
        return false;
    query.bindValue(0, key);
    query.bindValue(1, value.toString());
    return query.exec();
}

// A missing key reads as 0, so a file that never had a backfill range looks like one whose range
// is empty.
qint64 deskNumber(const QSqlDatabase& db, const QString& key)
{
    return deskValue(db, key).toLongLong();
}

qint64 scalar(const QSqlDatabase& db, const QString& statement)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(statement) || !query.next())
        return 0;
    return query.value(0).toLongLong();
}

// Runs `work` in a write transaction of its own, or within the caller's when one is open.
template <typename Work>
bool inTransaction(const QSqlDatabase& db, QString* error, Work work)
{
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so no other connection can change what
    // the work reads before it writes. SQLite refuses a nested BEGIN; that error, known by its
    // message, means the caller's transaction is open. Any other error ends here without running
    // the work.
    QSqlQuery begin(db);
    const bool own = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (!own && !begin.lastError().databaseText().contains(QLatin1String("within a transaction"))) {
        if (error)
            *error = errorText(begin);
        return false;
    }
    const bool ok = work();
    // Nothing is committed or rolled back inside the caller's transaction: after a false result
    // the partial writes are the caller's to undo.
    if (!own)
        return ok;
    QSqlQuery end(db);
    if (ok && end.exec(QStringLiteral("COMMIT")))
        return true;
    // Reached when the work or the COMMIT failed. The COMMIT's error has to be read before the
    // same query object runs ROLLBACK, and a message the work has already set is kept.
    if (error && error->isEmpty())
        *error = errorText(end);
    end.exec(QStringLiteral("ROLLBACK"));
    return false;
}

QJsonObject citizenObject(const QSqlRecord& record)
{
    QJsonObject citizen;
    for (const QString& column : OutboxCitizenColumns()) {
        const int at = record.indexOf(column);
        if (at < 0)
            continue;
        const QVariant value = record.value(at);
        // A field the card does not carry stays absent, as NULL stays NULL in the file.
        if (!value.isNull())
            citizen.insert(column, value.toString());
    }
    return citizen;
}

// The citizen's columns the file has, then `extra`, from citizen, then `tail`.
QString citizenSelect(const QSqlDatabase& db, const QString& extra, const QString& tail)
{
    // Naming a column the table lacks would make the whole SELECT fail to prepare, so the kind
    // columns are left out together unless the file has every one. The extra text follows the last
    // name directly and has to bring its own comma.
    QStringList columns = OutboxCitizenColumns();
    if (!HasKindColumns(db))
        columns = columns.mid(0, int(std::size(kResidentColumns)));
    return QStringLiteral("SELECT %1%2 FROM citizen %3").arg(columns.join(QStringLiteral(", ")), extra, tail);
}

bool insertEntry(const QSqlDatabase& db, qint64 cardTimeId, const QString& eventKey, const QString& number,
                 const QString& cardTime, const QJsonObject& citizen, const std::optional<QByteArray>& photo)
{
    QSqlQuery insert(db);
    if (!insert.prepare(
            QStringLiteral("INSERT INTO ServerOutbox (EventKey, IDCardNum, CardTime, Citizen, Photo, "
                           "Queued, CardTimeID) VALUES (?, ?, ?, ?, ?, ?, ?)")))
        return false;
    // Empty key, time and citizen go in as NULL; the number is bound as it is, since its column is
    // NOT NULL.
    insert.bindValue(0, eventKey.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(eventKey));
    insert.bindValue(1, number);
    insert.bindValue(2, cardTime.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(cardTime));
    insert.bindValue(3, citizen.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                          : QVariant(QString::fromUtf8(
                                                QJsonDocument(citizen).toJson(QJsonDocument::Compact))));
    insert.bindValue(4, photo ? QVariant(*photo) : QVariant(QMetaType::fromType<QByteArray>()));
    insert.bindValue(5, QDateTime::currentDateTime().toString(kTimeFormat));
    insert.bindValue(6, cardTimeId);
    return insert.exec();
}

} // namespace

QStringList OutboxCitizenColumns()
{
    QStringList columns;
    for (const char* column : kResidentColumns)
        columns << QLatin1String(column);
    for (const KindColumn& column : kKindColumns)
        columns << QLatin1String(column.column);
    return columns;
}

bool EnsureOutbox(const QSqlDatabase& db, QString* error)
{
    return inTransaction(db, error, [&] {
        QSqlQuery query(db);
        for (const char* statement : kOutboxTables) {
            if (!query.exec(QString::fromLatin1(statement))) {
                if (error)
                    *error = errorText(query);
                return false;
            }
        }
        // An id already there is kept: it is the namespace of the event keys, so a new one would
        // give the same verification a different key when it is written again.
        if (!deskValue(db, QStringLiteral("DeskId")).isEmpty())
            return true;
        return setDeskValue(db, QStringLiteral("DeskId"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    });
}

bool SetOutboxOn(const QSqlDatabase& db, bool on, QString* error)
{
    if (!db.tables().contains(QStringLiteral("ServerDesk")))
        return true;
    return inTransaction(db, error, [&] {
        if (on) {
            // Every card recorded while the outbox was on brought its entry, the newest one the
            // last (the purge keeps it). The records after both that and the last range sent,
            // recorded while it was off or before it was ever on, go to the server once through
            // the same outbox. The transaction's lock orders this with the cards.
            const qint64 newest = scalar(db, QStringLiteral("SELECT coalesce(max(ID), 0) FROM CardTime"));
            const qint64 cursor = deskNumber(db, QStringLiteral("VisitCursor"));
            const qint64 end = deskNumber(db, QStringLiteral("VisitEnd"));
            // Records up to this ID have an entry or lay in an earlier range. With VisitEnd 50 and
            // a newest entry for CardTime row 80 it is 80; on a first turn-on it is 0, so the
            // range starts before the first record.
            const qint64 covered = std::max(
                end, scalar(db, QStringLiteral("SELECT coalesce(max(CardTimeID), 0) FROM ServerOutbox")));
            bool ok = true;
            // An unfinished range is stretched: with cursor 30, end 50 and newest 120, the walk
            // goes on from 30 to 120, and rows there that already have an entry get a second one
            // with the same event key. A finished range is replaced: covered 80 and newest 120
            // give IDs 81 to 120.
            if (cursor < end)
                ok = setDeskValue(db, QStringLiteral("VisitEnd"), std::max(end, newest));
            else if (newest > covered)
                ok = setDeskValue(db, QStringLiteral("VisitStart"), covered) &&
                     setDeskValue(db, QStringLiteral("VisitCursor"), covered) &&
                     setDeskValue(db, QStringLiteral("VisitEnd"), newest);
            if (!ok)
                return false;
        }
        return setDeskValue(db, QStringLiteral("Enabled"), on ? 1 : 0);
    });
}

QString OutboxDeskId(const QSqlDatabase& db)
{
    return deskValue(db, QStringLiteral("DeskId"));
}

// A name-based UUID gives equal keys for equal input, and the desk id as namespace keeps desks
// with the same row numbers apart. Row 42, number 12x and time T are hashed as 42|12X|T, so x and
// X count as one. Changing this layout would change the key of verifications already sent.
QString OutboxEventKey(const QString& deskId, qint64 cardTimeId, const QString& number,
                       const QString& cardTime)
{
    const QUuid space = QUuid::fromString(deskId);
    const QByteArray name =
        QByteArray::number(cardTimeId) + '|' + number.toUpper().toUtf8() + '|' + cardTime.toUtf8();
    return QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces);
}

bool WriteOutboxEntry(const QSqlDatabase& db, qint64 cardTimeId, const QString& number,
                      const QString& cardTime, const std::optional<QByteArray>& photo)
{
    QString deskId;
    {
        // Both rows are read before Enabled is judged, since the query sets no order. Only the
        // text 1, as SetOutboxOn stores it, means on; a missing row means off.
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // A file without the tables has the outbox off.
        if (!query.exec(
                QStringLiteral("SELECT Key, Value FROM ServerDesk WHERE Key IN ('Enabled', 'DeskId')")))
            return true;
        bool on = false;
        while (query.next()) {
            if (query.value(0).toString() == QLatin1String("Enabled"))
                on = query.value(1).toString() == QLatin1String("1");
            else
                deskId = query.value(1).toString();
        }
        if (!on)
            return true;
    }
    if (deskId.isEmpty())
        return false;
    QJsonObject citizen;
    {
        QSqlQuery row(db);
        row.setForwardOnly(true);
        if (!row.prepare(citizenSelect(db, QString(), QStringLiteral("WHERE IDCardNum = ? COLLATE NOCASE"))))
            return false;
        row.bindValue(0, number);
        if (!row.exec())
            return false;
        if (row.next())
            citizen = citizenObject(row.record());
    }
    return insertEntry(db, cardTimeId, OutboxEventKey(deskId, cardTimeId, number, cardTime), number, cardTime,
                       citizen, photo);
}

QList<OutboxEntry> WaitingOutboxEntries(const QSqlDatabase& db, int limit, QString* error)
{
    // The list is empty both when nothing waits and when the query cannot run; only the error text
    // tells the two apart.
    QList<OutboxEntry> entries;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(
            QStringLiteral("SELECT Seq, EventKey, IDCardNum, CardTime, Citizen, Photo, Queued FROM "
                           "ServerOutbox WHERE Sent IS NULL ORDER BY Seq LIMIT ?"))) {
        if (error)
            *error = errorText(query);
        return entries;
    }
    query.bindValue(0, limit);
    if (!query.exec()) {
        if (error)
            *error = errorText(query);
        return entries;
    }
    while (query.next()) {
        OutboxEntry entry;
        entry.seq = query.value(0).toLongLong();
        entry.eventKey = query.value(1).toString();
        entry.number = query.value(2).toString();
        entry.cardTime = query.value(3).toString();
        const QString citizen = query.value(4).toString();
        if (!citizen.isEmpty())
            entry.citizen = QJsonDocument::fromJson(citizen.toUtf8()).object();
        if (!query.value(5).isNull())
            entry.photo = query.value(5).toByteArray();
        entry.queued = QDateTime::fromString(query.value(6).toString(), kTimeFormat);
        entries << entry;
    }
    return entries;
}

bool MarkOutboxSent(const QSqlDatabase& db, const QList<qint64>& seqs, const QDateTime& when, QString* error)
{
    // In a transaction of its own, a failure partway undoes the marks already made, so the whole
    // list is still waiting.
    return inTransaction(db, error, [&] {
        QSqlQuery query(db);
        if (!query.prepare(QStringLiteral("UPDATE ServerOutbox SET Sent = ?, Photo = NULL WHERE Seq = ?"))) {
            if (error)
                *error = errorText(query);
            return false;
        }
        const QString sent = when.toString(kTimeFormat);
        for (qint64 seq : seqs) {
            query.bindValue(0, sent);
            query.bindValue(1, seq);
            if (!query.exec()) {
                if (error)
                    *error = errorText(query);
                return false;
            }
        }
        return true;
    });
}

qint64 WaitingOutboxCount(const QSqlDatabase& db)
{
    return scalar(db, QStringLiteral("SELECT count(*) FROM ServerOutbox WHERE Sent IS NULL"));
}

qint64 PurgeOutbox(const QSqlDatabase& db, const QDateTime& before)
{
    // With sent entries 5, 6 and 7 all older than the limit, 5 and 6 go and 7 stays. If the table
    // were emptied, SetOutboxOn could mark records for sending that had their entries before.
    QSqlQuery query(db);
    // The newest entry stays: it tells the next turn where the cards with entries end.
    if (!query.prepare(
            QStringLiteral("DELETE FROM ServerOutbox WHERE Sent IS NOT NULL AND Sent < ? AND Seq < "
                           "(SELECT max(Seq) FROM ServerOutbox)")))
        return -1;
    query.bindValue(0, before.toString(kTimeFormat));
    if (!query.exec())
        return -1;
    return query.numRowsAffected();
}

BackfillProgress OutboxBackfillProgress(const QSqlDatabase& db)
{
    BackfillProgress progress;
    // Start 80, cursor 95 and end 120 give 15 of 40; without a range the result is 0 of 0, which
    // counts as finished. The total is held at 0 or more because std::clamp needs an upper bound
    // not below the lower.
    const qint64 start = deskNumber(db, QStringLiteral("VisitStart"));
    const qint64 cursor = deskNumber(db, QStringLiteral("VisitCursor"));
    const qint64 end = deskNumber(db, QStringLiteral("VisitEnd"));
    // Row numbers stand for rows: gaps make the figure approximate, never wrong at the end.
    progress.total = std::max<qint64>(0, end - start);
    progress.done = std::clamp<qint64>(cursor - start, 0, progress.total);
    return progress;
}

// The entries and the moved cursor belong to one transaction, so after a rollback the next call
// repeats the same batch. A result of 0 does not prove that the range is finished, since a batch
// may hold only rows without a number; OutboxBackfillProgress tells.
int OutboxBackfill(const QSqlDatabase& db, int batch, QString* error)
{
    int written = 0;
    const bool ok = inTransaction(db, error, [&] {
        const QString deskId = deskValue(db, QStringLiteral("DeskId"));
        const qint64 cursor = deskNumber(db, QStringLiteral("VisitCursor"));
        const qint64 end = deskNumber(db, QStringLiteral("VisitEnd"));
        if (deskId.isEmpty())
            return false;
        if (cursor >= end)
            return true;
        QStringList columns;
        const QStringList all = OutboxCitizenColumns();
        const qsizetype count = HasKindColumns(db) ? all.size() : qsizetype(std::size(kResidentColumns));
        for (qsizetype i = 0; i < count; ++i)
            columns << QStringLiteral("c.") + all.at(i);
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        // Each verification with its citizen as the file holds it now; the photo with the first of
        // the citizen's verifications in the batch (the server keeps the first it gets).
        if (!rows.prepare(QStringLiteral("SELECT t.ID, t.IDCardNum, t.CardTime, c.Photo, %1 FROM CardTime t "
                                         "LEFT JOIN citizen c ON c.IDCardNum = t.IDCardNum COLLATE NOCASE "
                                         "WHERE t.ID > ? AND t.ID <= ? ORDER BY t.ID LIMIT ?")
                              .arg(columns.join(QStringLiteral(", "))))) {
            if (error)
                *error = errorText(rows);
            return false;
        }
        rows.bindValue(0, cursor);
        rows.bindValue(1, end);
        rows.bindValue(2, batch);
        if (!rows.exec()) {
            if (error)
                *error = errorText(rows);
            return false;
        }
        // Rows without a number get no entry but still count in read and move last. Otherwise a
        // full batch holding one would look short, and the cursor would jump to the end past
        // unread rows. A full batch of 100 ending at ID 190 sets the cursor to 190.
        qint64 last = cursor;
        int read = 0;
        QSet<QString> photoSent;
        while (rows.next()) {
            ++read;
            last = rows.value(0).toLongLong();
            const QString number = rows.value(1).toString();
            if (number.isEmpty())
                continue;
            // The verification's own columns and the photo are taken off the front. Its IDCardNum
            // would otherwise be found by name before the citizen's, and a verification without a
            // citizen row would still get a citizen object.
            QSqlRecord record = rows.record();
            for (int i = 0; i < 4; ++i)
                record.remove(0);
            const QJsonObject citizen = citizenObject(record);
            std::optional<QByteArray> photo;
            // Upper case, so that a number stored with x in one row and X in another sends its
            // photo once per batch.
            const QString key = number.toUpper();
            if (!rows.value(3).isNull() && !photoSent.contains(key)) {
                photo = rows.value(3).toByteArray();
                photoSent.insert(key);
            }
            if (!insertEntry(db, last, OutboxEventKey(deskId, last, number, rows.value(2).toString()), number,
                             rows.value(2).toString(), citizen, photo))
                return false;
            ++written;
        }
        // Fewer rows than asked: the walk has reached the end of the range.
        return setDeskValue(db, QStringLiteral("VisitCursor"), read < batch ? end : last);
    });
    return ok ? written : -1;
}

} // namespace cv
