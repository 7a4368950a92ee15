#pragma once

#include "Outbox.h"
#include "SettingsFile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <mutex>

namespace cv {

class Database;

// What the desk's sending to the server is doing, for the status line and the tray.
struct ServerStatus
{
    enum class State {
        Off,         // no server configured
        Starting,    // the desk's file is not ready yet, or the first connection is being made
        Connected,   // connected, nothing waiting
        Sending,     // connected, entries waiting
        Unavailable, // no connection: the entries wait in the desk's file
        Refused,     // connected, but the server does not take the entries (rights, tables)
    };
    State state = State::Off;
    qint64 waiting = 0; // entries in the outbox not yet on the server
    QString detail;     // what is wrong, in Chinese, for Unavailable and Refused
    BackfillProgress backfill;
    qint64 sentSinceFault = 0; // entries sent since the last fault was over

    bool operator==(const ServerStatus&) const = default;
};

// The status line's words for a state: "服务器已连接", "服务器不可用，n条记录待上传" and so on.
QString ServerStatusText(const ServerStatus& status);

// Sends the desk's outbox to the server on a thread of its own, which owns both its connection to
// the server and its own connection to the desk's file: the reading cycle never waits for the
// network. Entries go oldest first in batches, each batch in one server transaction, and are marked
// sent in the desk's file afterwards; an entry whose outcome is unknown (the connection broke at the
// commit, the desk was killed) is sent again with the same event key and stored once. Failures are
// retried with growing waits; nothing is dropped.
class ServerSync : public QObject
{
    Q_OBJECT

public:
    // `db` is the desk's open database; its file is opened again by the worker.
    ServerSync(Database& db, const ServerSettings& settings, QObject* parent = nullptr);
    // Stops the worker, waiting for a statement under way (bounded by the connection's time-outs).
    ~ServerSync() override;

    // Starts sending (once the desk's file has passed its start-up check).
    void start();
    // The server was turned off in the settings: on destruction, cards stop bringing entries.
    void turnOffWhenStopped();
    // A card was recorded: its entry goes out now rather than at the next poll.
    void wake();

    ServerStatus status() const;

    // Retry waits, from the first to the longest; tests shorten them.
    void setRetryWaits(int firstMs, int longestMs);
    // How many entries one server transaction takes.
    void setBatchSize(int entries);

signals:
    // Every change, the waiting count included: for the tray's tooltip.
    void statusChanged(const cv::ServerStatus& status);
    // A change of state worth a line on the screen: said once, not per card.
    void said(const QString& text);

private:
    class Worker;
    void publish(const ServerStatus& status);

    Database& m_db;
    ServerSettings m_settings;
    QThread m_thread;
    Worker* m_worker = nullptr;
    mutable std::mutex m_mutex;
    ServerStatus m_status;
    int m_firstWaitMs = 1000;
    int m_longestWaitMs = 15000;
    int m_batch = 200;
    bool m_turnOff = false;
};

} // namespace cv

Q_DECLARE_METATYPE(cv::ServerStatus)
