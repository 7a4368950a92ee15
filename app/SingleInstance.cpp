#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace cv {

namespace {

const QByteArray kShowRequest = "show\n";
const QByteArray kShownAnswer = "shown\n";

// The runtime folder is private to the user; the user id keeps the name unique even where it
// falls back to a shared temporary folder.
QString basePath(const QString& name)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(name + QLatin1Char('-') + QString::number(::getuid()));
}

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), m_serverName(basePath(name)), m_lock(m_serverName + QStringLiteral(".lock"))
{
    // A lock is stale only when the process that holds it is gone, never by age.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    m_lock.unlock();
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_lock.tryLock(0))
        return askRunningInstance();

    // The lock is ours, so a socket file left behind belongs to a program that has crashed.
    QLocalServer::removeServer(m_serverName);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        // Without the socket, a second start cannot bring this window forward, but the lock still
        // keeps it from running twice.
        qWarning("cannot listen on %s: %s", qPrintable(m_serverName), qPrintable(m_server->errorString()));
        m_server.reset();
        return Claim::First;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::answer);
    return Claim::First;
}

void SingleInstance::answer()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto serve = [this, socket] {
            if (!socket->canReadLine())
                return;
            // Anything else than the one request is ignored.
            if (socket->readLine(64) == kShowRequest) {
                emit showRequested();
                socket->write(kShownAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, serve);
        serve(); // the request may have arrived with the connection
    }
}

SingleInstance::Claim SingleInstance::askRunningInstance()
{
    // The running program may still be starting and not listen yet: keep trying for a while.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(1000)) {
            socket.write(kShowRequest);
            if (socket.waitForBytesWritten(2000)) {
                while (!socket.canReadLine() && socket.waitForReadyRead(5000)) {
                }
                if (socket.canReadLine() && socket.readLine(64) == kShownAnswer)
                    return Claim::OtherShown;
            }
            return Claim::OtherSilent;
        }
        QThread::msleep(100);
    }
    return Claim::OtherSilent;
}

} // namespace cv
