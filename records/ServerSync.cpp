#include "ServerSync.h"

#include "Database.h"
#include "KindColumns.h"
#include "Server.h"
#include "SortKeys.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace cv {

QString ServerStatusText(const ServerStatus& status)
{
    switch (status.state) {
    case ServerStatus::State::Off:
        return {};
    case ServerStatus::State::Starting:
        return QStringLiteral("正在连接服务器");
    case ServerStatus::State::Connected:
        return status.sentSinceFault > 0 ? QStringLiteral("已上传（%1条）").arg(status.sentSinceFault)
                                         : QStringLiteral("服务器已连接");
    case ServerStatus::State::Sending:
        if (!status.backfill.finished())
            return QStringLiteral("正在上传本机已有记录：%1/%2")
                .arg(status.backfill.done)
                .arg(status.backfill.total);
        return QStringLiteral("服务器已连接，%1条记录待上传").arg(status.waiting);
    case ServerStatus::State::Unavailable:
        return QStringLiteral("服务器不可用，%1条记录待上传").arg(status.waiting);
    case ServerStatus::State::Refused:
        return QStringLiteral("服务器不接收记录，%1条记录待上传：%2").arg(status.waiting).arg(status.detail);
    }
    return {};
}

namespace {

constexpr int kPollMs = 5000;
constexpr qint64 kBackfillBelow = 2000; // entries waiting before the next records kept from before are added
constexpr int kBackfillBatch = 500;
constexpr qint64 kPurgeEveryMs = 3600 * 1000;

// The citizen's columns with a Chinese sort key on the server, as in the desk's file.
QString upsertStatement()
{
    QStringList columns = OutboxCitizenColumns();
    QStringList names = columns;
    for (const SortKeyColumn& key : kSortKeyColumns)
        names << QLatin1String(key.keyColumn);
    names << QStringLiteral("Photo") << QStringLiteral("Desk") << QStringLiteral("NumberKey");

    // A known citizen gets only what it lacks (the photo, the new address, the kind's fields);
    // what is there stays. The same rule as in the desk's file.
    QStringList fills;
    QStringList lacks;
    auto fill = [&](const QString& column, const QString& key) {
        const QString empty = QStringLiteral("coalesce(citizen.%1, '') = ''").arg(column);
        fills
            << QStringLiteral(
                   "%1 = CASE WHEN %2 THEN coalesce(nullif(EXCLUDED.%1, ''), citizen.%1) ELSE citizen.%1 END")
                   .arg(column, empty);
        if (!key.isEmpty())
            fills << QStringLiteral("%1 = CASE WHEN %2 AND coalesce(EXCLUDED.%3, '') <> '' THEN EXCLUDED.%1 "
                                    "ELSE citizen.%1 END")
                         .arg(key, empty, column);
        lacks << QStringLiteral("(%1 AND coalesce(EXCLUDED.%2, '') <> '')").arg(empty, column);
    };
    fill(QStringLiteral("NewAddress"), QStringLiteral("NewAddressSort"));
    for (const KindColumn& kind : kKindColumns)
        fill(QLatin1String(kind.column), QString());
    fills << QStringLiteral("Photo = CASE WHEN coalesce(length(citizen.Photo), 0) = 0 THEN "
                            "coalesce(EXCLUDED.Photo, citizen.Photo) ELSE citizen.Photo END");
    lacks << QStringLiteral(
        "(coalesce(length(citizen.Photo), 0) = 0 AND coalesce(length(EXCLUDED.Photo), 0) > 0)");

    QStringList marks;
    for (qsizetype i = 0; i < names.size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral(
               "INSERT INTO citizen (%1) VALUES (%2) ON CONFLICT (NumberKey) DO UPDATE SET %3 WHERE %4")
        .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")),
             fills.join(QStringLiteral(", ")), lacks.join(QStringLiteral(" OR ")));
}

} // namespace

class ServerSync::Worker : public QObject
{
public:
    Worker(ServerSync& owner, Database& db, const ServerSettings& settings, int firstWaitMs,
           int longestWaitMs, int batch)
        : m_owner(owner), m_db(db), m_settings(settings),
          m_fileConnection(QStringLiteral("cardverify-sync-file-") +
                           QUuid::createUuid().toString(QUuid::Id128)),
          m_serverConnection(QStringLiteral("cardverify-sync-server-") +
                             QUuid::createUuid().toString(QUuid::Id128)),
          m_firstWaitMs(firstWaitMs), m_longestWaitMs(longestWaitMs), m_batch(batch),
          m_desk(settings.deskName())
    {
    }

    ~Worker() override { closeAll(); }

    void begin()
    {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, [this] { step(); });
        m_status.state = ServerStatus::State::Starting;
        publish();
        m_timer->start(0);
    }

    void wake()
    {
        if (!m_timer || !m_fileReady)
            return;
        // While waiting out a fault the card's entry waits too, but the count of what waits is told.
        if (m_wait != 0) {
            m_status.waiting = WaitingOutboxCount(file());
            publish();
            return;
        }
        m_timer->start(0);
    }

    void finish(bool turnOff)
    {
        delete m_timer;
        m_timer = nullptr;
        // Turned off in the settings: cards stop bringing entries; what waits stays for a later turn.
        if (turnOff && m_fileOpen)
            SetOutboxOn(file(), false, nullptr);
        closeAll();
    }

private:
    void closeAll()
    {
        if (m_serverOpen) {
            CloseServerConnection(m_serverConnection);
            m_serverOpen = false;
        }
        if (m_fileOpen) {
            {
                QSqlDatabase file = QSqlDatabase::database(m_fileConnection, false);
                file.close();
            }
            QSqlDatabase::removeDatabase(m_fileConnection);
            m_fileOpen = false;
        }
    }

    QSqlDatabase file() const { return QSqlDatabase::database(m_fileConnection, false); }
    QSqlDatabase server() const { return QSqlDatabase::database(m_serverConnection, false); }

    void publish()
    {
        m_status.backfill = m_fileReady ? OutboxBackfillProgress(file()) : BackfillProgress{};
        m_owner.publish(m_status);
    }

    void retryLater()
    {
        m_wait = m_wait == 0 ? m_firstWaitMs : std::min(m_wait * 2, m_longestWaitMs);
        m_timer->start(m_wait);
    }

    bool openFile()
    {
        if (m_db.integrity() != Database::Integrity::Sound)
            return false;
        if (!m_fileOpen) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_fileConnection);
            db.setDatabaseName(m_db.filePath());
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
            m_fileOpen = true;
            if (!db.open())
                return false;
            // This connection writes only the sending's own marks and queue: a mark lost to a power
            // cut sends an entry again, which the server stores once. Without a sync per commit
            // they do not hold up the cards' own synchronous commits. Only with the write-ahead
            // log, where that cannot damage the file.
            QSqlQuery mode(db);
            if (mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next() &&
                mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
                mode.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        }
        QString error;
        if (!EnsureOutbox(file(), &error) || !SetOutboxOn(file(), true, &error))
            return false;
        m_fileReady = true;
        return true;
    }

    void fault(ServerStatus::State state, const QString& detail)
    {
        m_hadFault = true;
        m_status.state = state;
        m_status.detail = detail;
        m_status.sentSinceFault = 0;
        m_status.waiting = WaitingOutboxCount(file());
        publish();
        retryLater();
    }

    // A statement failed: the connection is dropped either way, and the fault is a lost server or
    // a refusal by a live one.
    void statementFailed(const QSqlError& failure)
    {
        const bool lost = IsConnectionLost(failure, server());
        dropServer();
        fault(lost ? ServerStatus::State::Unavailable : ServerStatus::State::Refused,
              DescribeServerError(failure));
    }

    bool openServer()
    {
        if (m_serverOpen)
            return true;
        QString error;
        if (!OpenServerConnection(m_settings, m_serverConnection, &error)) {
            fault(ServerStatus::State::Unavailable, error);
            return false;
        }
        m_serverOpen = true;
        if (!EnsureServerSchema(server(), &error)) {
            dropServer();
            fault(ServerStatus::State::Refused, error);
            return false;
        }
        m_upsert.reset();
        m_insert.reset();
        return true;
    }

    void dropServer()
    {
        m_upsert.reset();
        m_insert.reset();
        CloseServerConnection(m_serverConnection);
        m_serverOpen = false;
    }

    // Sends one batch in one server transaction; on success the entries are on the server.
    bool send(const QList<OutboxEntry>& entries, QSqlError* failure)
    {
        QSqlDatabase db = server();
        if (!m_upsert) {
            m_upsert = std::make_unique<QSqlQuery>(db);
            m_insert = std::make_unique<QSqlQuery>(db);
            if (!m_upsert->prepare(upsertStatement())) {
                *failure = m_upsert->lastError();
                m_upsert.reset();
                return false;
            }
            if (!m_insert->prepare(
                    QStringLiteral("INSERT INTO verification (EventKey, NumberKey, IDCardNum, CardTime, "
                                   "Desk) VALUES (CAST(? AS uuid), ?, ?, ?, ?) ON CONFLICT (EventKey) "
                                   "DO NOTHING"))) {
                *failure = m_insert->lastError();
                m_upsert.reset();
                return false;
            }
        }
        QSqlQuery tx(db);
        if (!tx.exec(QStringLiteral("BEGIN"))) {
            *failure = tx.lastError();
            return false;
        }
        // Citizens in number order, so that two desks sending the same people never wait on each
        // other in opposite orders.
        QList<const OutboxEntry*> citizens;
        for (const OutboxEntry& entry : entries)
            if (!entry.citizen.isEmpty())
                citizens << &entry;
        std::stable_sort(citizens.begin(), citizens.end(), [](const OutboxEntry* a, const OutboxEntry* b) {
            return ServerNumberKey(a->number) < ServerNumberKey(b->number);
        });
        bool ok = true;
        const QStringList columns = OutboxCitizenColumns();
        for (const OutboxEntry* entry : citizens) {
            int at = 0;
            for (const QString& column : columns) {
                const QJsonValue value = entry->citizen.value(column);
                m_upsert->bindValue(at++, value.isUndefined() || value.isNull()
                                              ? QVariant(QMetaType::fromType<QString>())
                                              : QVariant(value.toString()));
            }
            for (const SortKeyColumn& key : kSortKeyColumns) {
                const QJsonValue value = entry->citizen.value(QLatin1String(key.column));
                m_upsert->bindValue(at++, value.isString() ? QVariant(ChineseSortKey(value.toString()))
                                                           : QVariant(QMetaType::fromType<QByteArray>()));
            }
            m_upsert->bindValue(at++, entry->photo ? QVariant(*entry->photo)
                                                   : QVariant(QMetaType::fromType<QByteArray>()));
            m_upsert->bindValue(at++, m_desk);
            m_upsert->bindValue(at++, ServerNumberKey(entry->number));
            if (!m_upsert->exec()) {
                *failure = m_upsert->lastError();
                ok = false;
                break;
            }
        }
        for (qsizetype i = 0; ok && i < entries.size(); ++i) {
            const OutboxEntry& entry = entries.at(i);
            if (entry.eventKey.isEmpty())
                continue;
            m_insert->bindValue(0, entry.eventKey);
            m_insert->bindValue(1, ServerNumberKey(entry.number));
            m_insert->bindValue(2, entry.number);
            m_insert->bindValue(3, entry.cardTime);
            m_insert->bindValue(4, m_desk);
            if (!m_insert->exec()) {
                *failure = m_insert->lastError();
                ok = false;
            }
        }
        if (ok && tx.exec(QStringLiteral("COMMIT")))
            return true;
        if (ok)
            *failure = tx.lastError();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }

    void purgeWhenDue()
    {
        if (m_purged.isValid() && m_purged.secsTo(QDateTime::currentDateTime()) * 1000 < kPurgeEveryMs)
            return;
        m_purged = QDateTime::currentDateTime();
        PurgeOutbox(file(), m_purged.addDays(-std::max(0, m_settings.retentionDays)));
    }

    void step()
    {
        if (!m_fileReady && !openFile()) {
            // The start-up check is still running, or the file is held: try again shortly.
            m_timer->start(500);
            return;
        }
        purgeWhenDue();
        if (!openServer())
            return;

        // The records kept before the server was turned on join the outbox a batch at a time, so
        // the file never holds a second copy of a large database.
        qint64 waiting = WaitingOutboxCount(file());
        if (waiting < kBackfillBelow && !OutboxBackfillProgress(file()).finished()) {
            QString error;
            if (OutboxBackfill(file(), kBackfillBatch, &error) < 0) {
                m_timer->start(1000);
                return;
            }
            waiting = WaitingOutboxCount(file());
        }

        QString error;
        const QList<OutboxEntry> entries = WaitingOutboxEntries(file(), m_batch, &error);
        if (entries.isEmpty()) {
            // Idle: make sure the server is still there, so the status line does not say connected
            // to a server that went away between cards.
            QSqlQuery ping(server());
            if (!ping.exec(QStringLiteral("SELECT 1"))) {
                const QSqlError failure = ping.lastError();
                ping.finish();
                statementFailed(failure);
                return;
            }
            m_wait = 0;
            m_hadFault = false;
            m_status.state = ServerStatus::State::Connected;
            m_status.detail.clear();
            m_status.waiting = 0;
            publish();
            m_timer->start(error.isEmpty() ? kPollMs : 1000);
            return;
        }
        // A fault stays the state until a batch gets through.
        if (m_status.state == ServerStatus::State::Connected ||
            m_status.state == ServerStatus::State::Starting) {
            m_status.state = ServerStatus::State::Sending;
            m_status.detail.clear();
            m_status.waiting = waiting;
            publish();
        }

        QSqlError failure;
        if (!send(entries, &failure)) {
            const QString code = failure.nativeErrorCode();
            // Two desks' transactions met: the server undid this one; send it again at once.
            if (code.startsWith(QLatin1String("40"))) {
                m_timer->start(50);
                return;
            }
            statementFailed(failure);
            return;
        }
        QList<qint64> seqs;
        for (const OutboxEntry& entry : entries)
            seqs << entry.seq;
        // The server has them; if the mark does not get into the file they are sent again and
        // stored once.
        if (!MarkOutboxSent(file(), seqs, QDateTime::currentDateTime(), &error)) {
            m_timer->start(500);
            return;
        }
        m_wait = 0;
        m_status.state = ServerStatus::State::Sending;
        m_status.detail.clear();
        m_status.waiting = WaitingOutboxCount(file());
        // After a fault, what was waiting is counted until it is all sent and said once.
        m_status.sentSinceFault = m_hadFault ? m_status.sentSinceFault + entries.size() : 0;
        publish();
        m_timer->start(0);
    }

    ServerSync& m_owner;
    Database& m_db;
    ServerSettings m_settings;
    // Connections of this worker's thread alone.
    QString m_fileConnection;
    QString m_serverConnection;
    int m_firstWaitMs;
    int m_longestWaitMs;
    int m_batch;
    QString m_desk;
    QTimer* m_timer = nullptr;
    bool m_fileOpen = false;
    bool m_fileReady = false;
    bool m_serverOpen = false;
    bool m_hadFault = false;
    int m_wait = 0;
    QDateTime m_purged;
    std::unique_ptr<QSqlQuery> m_upsert;
    std::unique_ptr<QSqlQuery> m_insert;
    ServerStatus m_status;
};

ServerSync::ServerSync(Database& db, const ServerSettings& settings, QObject* parent)
    : QObject(parent), m_db(db), m_settings(settings)
{
    qRegisterMetaType<cv::ServerStatus>();
    m_thread.setObjectName(QStringLiteral("ServerSync"));
    m_db.setServerConfigured(true);
}

void ServerSync::turnOffWhenStopped()
{
    m_turnOff = true;
}

ServerSync::~ServerSync()
{
    if (m_turnOff)
        m_db.setServerConfigured(false);
    if (m_worker) {
        QMetaObject::invokeMethod(
            m_worker, [w = m_worker, off = m_turnOff] { w->finish(off); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_worker;
    }
}

void ServerSync::start()
{
    if (m_worker)
        return;
    m_worker = new Worker(*this, m_db, m_settings, m_firstWaitMs, m_longestWaitMs, m_batch);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->begin(); });
}

void ServerSync::wake()
{
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->wake(); });
}

ServerStatus ServerSync::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

void ServerSync::setRetryWaits(int firstMs, int longestMs)
{
    m_firstWaitMs = firstMs;
    m_longestWaitMs = longestMs;
}

void ServerSync::setBatchSize(int entries)
{
    m_batch = std::max(1, entries);
}

void ServerSync::publish(const ServerStatus& status)
{
    ServerStatus previous;
    {
        std::lock_guard lock(m_mutex);
        if (m_status == status)
            return;
        previous = m_status;
        m_status = status;
    }
    // Cards come and go without a word: connected with or without entries waiting is one state.
    // Said are the first connection, a fault, a fault of another kind, the records from before
    // starting to go up, and the backlog of a fault all sent.
    using State = ServerStatus::State;
    auto kind = [](const ServerStatus& s) {
        if (s.state == State::Sending && !s.backfill.finished())
            return 10;
        return s.state == State::Sending ? int(State::Connected) : int(s.state);
    };
    const bool drainedAfterFault =
        status.state == State::Connected && previous.state != State::Connected && status.sentSinceFault > 0;
    const bool newState = kind(previous) != kind(status) || drainedAfterFault ||
                          (status.state == State::Refused && previous.detail != status.detail);
    // Called on the worker's thread: queued to this object's thread.
    QMetaObject::invokeMethod(this, [this, status, newState] {
        emit statusChanged(status);
        if (newState)
            emit said(ServerStatusText(status));
    });
}

} // namespace cv
