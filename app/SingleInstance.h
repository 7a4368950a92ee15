#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace cv {

// One running program per user. The first start takes a lock file and listens on a local socket;
// a later start finds the lock taken, asks the running program over the socket to show its window,
// and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        First,       // this process is the one instance
        OtherShown,  // another instance runs and has brought its window forward
        OtherSilent, // another instance holds the lock but did not answer
    };

    // name: "KQ905"; the user id is appended, and both files live in the user's runtime folder.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim();

    QString serverName() const { return m_serverName; }

signals:
    // Another start asked for the window; answered once the connected slots have returned.
    void showRequested();

private:
    Claim askRunningInstance();
    void answer();

    QString m_serverName;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace cv
