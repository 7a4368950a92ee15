#pragma once

#include "Region.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QSqlQuery;
struct sqlite3;

namespace cv {

inline const QString kDatabaseFileName = QStringLiteral("cardlog.mdb");
inline const QString kMainConnectionName = QStringLiteral("ADOIDcon");
// How long a statement waits for another program's lock on the file.
constexpr int kBusyTimeoutMs = 5000;

// The verification database cardlog.mdb in the program's directory, kept open for the whole run,
// with the region table read from it once.
class Database
{
public:
    explicit Database(const QString& connectionName = kMainConnectionName);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens cardlog.mdb in programDir, creating it with its tables and the shipped region rows when
    // it is missing, reads the region table and makes sure of the stored queries. False when the file
    // is not a regular file, no usable database, or AllID cannot be read; such a file is left exactly
    // as it was, and *error names the file, says in Chinese what is wrong and then gives the
    // engine's own text.
    //
    // An existing file is checked (PRAGMA quick_check) on a thread of its own while the program
    // starts, before anything is written to it; recording waits for integrity() to be Sound. When
    // the start-up has something to change in the file (made by another program or an older
    // version: rows without sort keys, missing indexes or counters), the same thread makes the
    // changes after the check, and integrity() stays Checking until they are done.
    bool open(const QString& programDir, QString* error);
    void close();
    bool isOpen() const;

    QSqlDatabase connection() const;
    QString filePath() const { return m_filePath; }

    // The region table, read once at open with "select * from  AllID".
    const RegionTable& SearchSet() const { return m_searchSet; }

    // Citizens with a number, from the counter the triggers keep; -1 when it cannot be read.
    qint64 citizenCount() const;

    enum class Integrity { Checking, Sound, Damaged };
    Integrity integrity() const;
    // What the start-up thread is doing, for the status line; empty when it does nothing to tell.
    QString startupProgress() const;
    // False while the start-up thread keys rows and builds the indexes that the browser's sorting
    // needs: until then an order would cost a sort of the whole table.
    bool orderReady() const;
    // For a damaged file: the file, what is wrong and the check's findings.
    QString damageText() const;

    // While held, recording keeps cards for later at once instead of waiting for the write lock:
    // another connection of this program holds it for a long rewrite (emptying after a backup).
    void holdWrites(bool held) { m_writesHeld = held; }
    bool writesHeld() const { return m_writesHeld; }

    // Set while a server is configured: recording then looks in the file whether the outbox is on
    // and writes each card's entry in the card's own transaction.
    void setServerConfigured(bool configured) { m_serverConfigured = configured; }
    bool serverConfigured() const { return m_serverConfigured; }

private:
    // What the background check found, shared with its thread.
    class CheckState
    {
    public:
        void set(Integrity integrity, const QString& text);
        Integrity integrity() const;
        QString text() const;
        // Where cancel() interrupts the check; false when it came already.
        bool setHandle(const QVariant& handle);
        void cancel();
        bool cancelled() const;
        void setProgress(const QString& text);
        QString progress() const;
        void setPreparing(bool preparing) { m_preparing = preparing; }
        bool preparing() const { return m_preparing; }
        void setCounterTrusted(bool trusted) { m_counterTrusted = trusted; }
        bool counterTrusted() const { return m_counterTrusted; }

    private:
        mutable std::mutex m_mutex;
        Integrity m_integrity = Integrity::Checking;
        QString m_text;
        sqlite3* m_handle = nullptr;
        bool m_cancelled = false;
        QString m_progress;
        std::atomic<bool> m_preparing{false};
        std::atomic<bool> m_counterTrusted{false};
    };

    bool startupWritesNeeded() const;
    // The check, and with `prepare` the start-up's changes after it, on a thread of its own.
    void startBackground(bool prepare);
    bool openFile(const QString& programDir, QString* reason, QString* error);
    bool openConnection(bool readOnly, QString* error);
    bool createSchema(QString* error);
    bool loadSearchSet(QString* error);
    void applyConnectionSettings();

    QString m_connectionName;
    QString m_filePath;
    RegionTable m_searchSet;
    std::shared_ptr<CheckState> m_check = std::make_shared<CheckState>();
    std::unique_ptr<QThread> m_checkThread;
    std::atomic<bool> m_writesHeld{false};
    std::atomic<bool> m_serverConfigured{false};
};

// Adds the shipped region rows to an empty AllID through the query's connection (either engine);
// false at the first that fails, with the query's error.
bool InsertShippedRegionRows(QSqlQuery& query);

// Creates the three tables of a new file in one transaction, with the shipped region rows when
// regionRows; false with the engine's text in *error.
bool CreateRecordTables(const QSqlDatabase& db, bool regionRows, QString* error);

// The findings of SQLite's quick_check (structure, record formats, free pages; not the index
// contents), or empty for a sound file.
QString QuickCheck(const QSqlDatabase& db);

// The start-up's changes to a file: the indexes, the counters, the browser's sort keys of every row
// and the indexes of its orders, the stored queries; each step only when missing. `progress` is told
// what is being done (an empty text: nothing new) and stops the work when it returns false. True
// when the citizen counter can be trusted.
bool PrepareSchema(const QSqlDatabase& db, const std::function<bool(const QString& progress)>& progress = {});

// Creates the views CheckOne and then SeekOut (which reads CheckOne) when they are missing, as a
// start-up step whose failures are silent. Returns the names it created.
QStringList EnsureStoredQueries(const QSqlDatabase& db);

} // namespace cv
