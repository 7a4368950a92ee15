#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QUuid>

#include <optional>

namespace cv {

// A desk with a server keeps an outbox in its own file: every verification recorded is written there
// in the same transaction as the record itself, and a worker sends the entries to the server in
// order, marking each sent once the server has committed it. The file is the journal: a network
// down, a server down or the desk killed loses nothing, and an entry sent twice is stored once
// (its event key is unique on the server).
//
// The tables (created only when a server is turned on, so a desk without one keeps its file as it
// was): ServerOutbox holds the entries, ServerDesk a few keyed values: the desk's id, whether the
// outbox is on, and how far the sending of the records kept before the server was turned on got.

// One entry: a verification (EventKey set), and/or the citizen as the desk holds it (Citizen set).
struct OutboxEntry
{
    qint64 seq = 0;
    QString eventKey; // empty for a citizen sent on its own
    QString number;
    QString cardTime;    // "yyyy-MM-dd HH:mm:ss", the desk's clock; empty for a citizen on its own
    QJsonObject citizen; // the citizen's texts by column name; empty: not sent with this entry
    std::optional<QByteArray> photo; // the card's, until the entry is sent
    QDateTime queued;
};

// Creates the outbox tables when missing and gives the desk its id. False when they cannot be made
// (a read-only file, a lock held too long); *error says why.
bool EnsureOutbox(const QSqlDatabase& db, QString* error);

// Turns the outbox on or off in the file. Turning it on also marks for sending the records that
// have no entry yet: all of them the first time, those recorded while it was off later (see
// OutboxBackfill). Off leaves what waits in place: it is sent when the server is turned on again.
// Does nothing on a file without the tables.
bool SetOutboxOn(const QSqlDatabase& db, bool on, QString* error);

// The desk's id (a UUID kept in the file), empty when the file has no outbox.
QString OutboxDeskId(const QSqlDatabase& db);

// The event key of the verification stored as CardTime row `cardTimeId` (an ID the file never gives
// twice): the same whether the entry came with the card or from the records kept before the server
// was turned on, so that sending both stores the verification once. The number and time are part of
// it, so that a file put back from a backup, whose next IDs were given once before, makes new keys.
QString OutboxEventKey(const QString& deskId, qint64 cardTimeId, const QString& number,
                       const QString& cardTime);

// Within the recording's transaction: when the outbox is on, writes the entry of the verification
// just stored as CardTime row `cardTimeId`, with the citizen's row as the file now holds it and the
// card's photo (the server fills a missing one from it). True when the entry is written or the
// outbox is off; false when an entry was due and could not be written (the caller rolls the card
// back and keeps it for later).
bool WriteOutboxEntry(const QSqlDatabase& db, qint64 cardTimeId, const QString& number,
                      const QString& cardTime, const std::optional<QByteArray>& photo);

// Waiting entries, oldest first, at most `limit`.
QList<OutboxEntry> WaitingOutboxEntries(const QSqlDatabase& db, int limit, QString* error);
// Marks the entries sent at `when`; their photos are dropped (the server has them).
bool MarkOutboxSent(const QSqlDatabase& db, const QList<qint64>& seqs, const QDateTime& when, QString* error);
// Entries not yet sent.
qint64 WaitingOutboxCount(const QSqlDatabase& db);
// Removes entries sent before `before`. The number removed, or -1.
qint64 PurgeOutbox(const QSqlDatabase& db, const QDateTime& before);

// How far the sending of the records that had no entry when the outbox was turned on has got.
struct BackfillProgress
{
    qint64 done = 0;
    qint64 total = 0;
    bool finished() const { return done >= total; }
    bool operator==(const BackfillProgress&) const = default;
};
BackfillProgress OutboxBackfillProgress(const QSqlDatabase& db);
// Writes entries for the next up to `batch` such verifications, each with its citizen (the photo with
// the first of the citizen's in the batch). Returns the number written, -1 on a failure.
int OutboxBackfill(const QSqlDatabase& db, int batch, QString* error);

// The citizen's columns the outbox carries, in the order of the server's table.
QStringList OutboxCitizenColumns();

} // namespace cv
