#pragma once

#include "Captions.h"
#include "CardRecord.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QIODevice;
class QSqlField;

namespace cv {

class Database;

inline const QString kRecordFailedText = QStringLiteral("验证记录保存失败！");

// One card to record, as the main window holds it at the moment of recording.
struct CardToRecord
{
    CardDisplay display; // esID, esName, esSex, esFolk, esAddr, esIssue, esBegin, esEnd, kind
    KindFields kindData; // the kind's own fields as read (the nationality as its code)
    QString esNewAddr;   // the newest address when it was read in the same post-read step, else empty
    QString BirthDate;   // of the card record, yyyy-mm-dd (not the esBirth text)
    QString photoPath;   // the run's ".jpg": stored for a new citizen, deleted in any case
    // The photo's bytes instead of photoPath, for a verification kept while the database was locked.
    std::optional<QByteArray> photo;
    // When the card was read; the moment of recording when not set.
    QDateTime checkTime;
    // Set for a verification kept over a restart: it may have been committed just before the crash
    // that kept the journal from knowing, so an identical row is not added twice.
    bool mayBeStored = false;
    int MaxRecord = 10000;
    bool browserShowing = false;
    // Reloads the records browser and moves it to the number; called only while it is showing.
    std::function<void(const QString& idNumber)> refreshBrowser;
};

// The card's own decoded texts, as the display fields show them but without passing through a
// widget (which would turn NBSP into a space, or CR and line separators into line breaks).
// esNewAddr is the card's NewAddress.
CardToRecord CardToRecordFrom(const strInfo& card);

// What the main window does afterwards: show warningText (if any) through ShowMessageBox with
// kWarningCaption and the warning icon, then put statusText (if any) on txtCard.
struct RecordOutcome
{
    bool citizenAdded = false;
    bool citizenCompleted = false; // a known citizen got the photo or new address it lacked
    bool verificationAdded = false;
    // Nothing was written: the database did not take the write lock in time (another program holds
    // it). The card is still whole (its photo file is left) and can be recorded later.
    bool locked = false;
    bool failed = false; // something of this card could not be stored; statusText says so
    QString warningText;
    QString statusText;
};

// How long one card may wait for another program's write lock on the user-interface thread.
constexpr int kCardLockWaitMs = 800;

// Records one verification: the citizen with photo the first time the number is seen, a CardTime row
// every time. A known citizen without a photo, a new address or the kind's own fields (stored by an
// earlier version) gets this card's, if it has them; nothing present is ever changed. Waits at most
// lockWaitMs for the write lock. Never throws; a failure is reported in the outcome and the next card records
// normally.
RecordOutcome RecordVerification(Database& db, const CardToRecord& card, int lockWaitMs = kCardLockWaitMs);

// Records verifications, and keeps those the database does not take (another program holds its
// write lock, the start-up check has not finished or found it damaged) in memory and in a journal file beside
// the database, so that neither an exit nor a crash loses them. Kept ones are written, oldest first and with
// the time they were read, as soon as the database takes writes again: before the next card, and on a timer
// meanwhile.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // Loads what an earlier run kept and tries to write it at once.
    explicit Recorder(Database& db, QObject* parent = nullptr);
    ~Recorder() override;

    // Writes what is kept and then this card, all within one bounded wait; on a lock keeps the card.
    // The outcome's statusText says when the card is kept.
    RecordOutcome record(const CardToRecord& card);
    // Tries to write what is kept without waiting; the number written.
    int retry();

    qsizetype pendingCount() const { return m_pending.size(); }
    QString journalPath() const { return m_journalPath; }
    QTimer& retryTimer() { return m_retryTimer; }

signals:
    // A text for the status line: kept verifications were saved.
    void statusChanged(const QString& text);
    // The start-up check found the database damaged: nothing is written to it; the text says
    // which file and what was found.
    void databaseDamaged(const QString& text);

private:
    QString pendingText() const;
    void watchCheck();
    // Writes kept verifications in order within waitMs; false when one is still locked out.
    bool writePending(int waitMs, int* written);
    bool saveJournal();
    void loadJournal();

    Database& m_db;
    QString m_journalPath;
    QList<CardToRecord> m_pending;
    QTimer m_retryTimer;
    QTimer m_checkWatch;
};

// The journal's name beside cardlog.mdb.
inline const QString kPendingJournalName = QStringLiteral("cardlog.pending");

// Reads the whole stream from its start into the field as one byte string; false, leaving the
// field as it was, when either is missing or a step fails.
bool LoadStreamIntoField(QIODevice* stream, QSqlField* field);

} // namespace cv
