#pragma once

// A PostgreSQL server of the test's own: a new cluster in a temporary folder, reached only through a
// unix socket in that folder, stopped and removed at the end. initdb refuses to run as root, so as
// root (CI) the server runs as the system's postgres user. A benchmark may keep its cluster in a folder
// of its own instead, so that a large one is loaded once and started again by later runs.

#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <QtDebug>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

namespace cv::test {

class PgServer
{
public:
    PgServer() : m_temp(std::in_place, QDir::tempPath() + QStringLiteral("/cv-pg-XXXXXX")) {}
    // A cluster kept in `folder` (made when missing): created the first time, only started later.
    explicit PgServer(const QString& folder) : m_kept(folder)
    {
        QDir().mkpath(folder);
        m_initialised = QFile::exists(dataDir() + QStringLiteral("/PG_VERSION"));
    }
    ~PgServer() { stop(); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // The folder holding initdb and pg_ctl: pg_config's, else the newest under /usr/lib/postgresql.
    static QString binDir()
    {
        QProcess config;
        config.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
        if (config.waitForFinished(5000) && config.exitCode() == 0) {
            const QString dir = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
            if (QFile::exists(dir + QStringLiteral("/initdb")))
                return dir;
        }
        QDir versions(QStringLiteral("/usr/lib/postgresql"));
        const QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (qsizetype i = found.size() - 1; i >= 0; --i) {
            const QString dir = versions.filePath(found.at(i) + QStringLiteral("/bin"));
            if (QFile::exists(dir + QStringLiteral("/initdb")))
                return dir;
        }
        return {};
    }

    // Creates the cluster (once) and starts the server; false with *error when it cannot.
    bool start(QString* error)
    {
        if (m_temp ? !m_temp->isValid() : m_kept.isEmpty()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        const QString bin = binDir();
        if (bin.isEmpty()) {
            *error = QStringLiteral(
                "PostgreSQL's server programs are not installed (scripts/deps.sh installs them)");
            return false;
        }
        m_bin = bin;
        if (!m_initialised) {
            ::chmod(QFile::encodeName(path()).constData(), 0755);
            QDir(path()).mkpath(QStringLiteral("sock"));
            if (asRoot()) {
                const passwd* pg = ::getpwnam("postgres");
                if (!pg) {
                    *error = QStringLiteral("no postgres user");
                    return false;
                }
                for (const QString& owned : {path(), socketDir()})
                    if (::chown(QFile::encodeName(owned).constData(), pg->pw_uid, pg->pw_gid) != 0) {
                        *error = QStringLiteral("cannot give %1 to postgres").arg(owned);
                        return false;
                    }
            }
            if (!run(QStringLiteral("initdb"),
                     {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), superUser(),
                      QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                      QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")},
                     error))
                return false;
            m_initialised = true;
        }
        const QString options =
            QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=off -c max_connections=60")
                .arg(socketDir())
                .arg(port()) +
            m_options;
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-o"), options, QStringLiteral("-l"),
                  path() + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("start")},
                 error))
            return false;
        m_running = true;
        return true;
    }

    // Stops the server: "fast" (a clean shutdown) or "immediate" (as a crash).
    void stop(const QString& mode = QStringLiteral("fast"))
    {
        if (!m_running)
            return;
        QString error;
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), mode, QStringLiteral("-w"),
             QStringLiteral("stop")},
            &error);
        m_running = false;
    }

    // Server settings added to the defaults at the next start, e.g. " -c fsync=on" (a later -c wins).
    void setOptions(const QString& options) { m_options = options; }

    bool running() const { return m_running; }
    QString path() const { return m_temp ? m_temp->path() : m_kept; }
    QString socketDir() const { return path() + QStringLiteral("/sock"); }
    QString dataDir() const { return path() + QStringLiteral("/data"); }
    int port() const { return 5432; }
    static QString superUser() { return QStringLiteral("desk"); }

    // The settings of a desk that uses this server.
    ServerSettings settings(const QString& database = QStringLiteral("postgres"),
                            const QString& user = superUser()) const
    {
        ServerSettings server;
        server.enabled = true;
        server.host = socketDir();
        server.port = port();
        server.database = database;
        server.user = user;
        server.sslMode = QStringLiteral("disable");
        return server;
    }

    // A connection of the test's own (the superuser unless told), under a name of its own.
    QSqlDatabase connect(const QString& name, const QString& database = QStringLiteral("postgres"),
                         const QString& user = superUser()) const
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(socketDir());
        db.setPort(port());
        db.setDatabaseName(database);
        db.setUserName(user);
        if (!db.open())
            qWarning() << "test connection:" << db.lastError().text();
        return db;
    }

    // Runs statements as the superuser; false (with a warning) when one fails.
    bool exec(const QStringList& statements, const QString& database = QStringLiteral("postgres")) const
    {
        const QString name = QStringLiteral("pg-admin-") + QUuid::createUuid().toString(QUuid::Id128);
        bool ok = true;
        {
            QSqlDatabase db = connect(name, database);
            QSqlQuery query(db);
            for (const QString& statement : statements) {
                if (!query.exec(statement)) {
                    qWarning() << statement << query.lastError().text();
                    ok = false;
                    break;
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    // One value of a query as the superuser.
    QVariant value(const QString& sql, const QString& database = QStringLiteral("postgres")) const
    {
        const QString name = QStringLiteral("pg-value-") + QUuid::createUuid().toString(QUuid::Id128);
        QVariant result;
        {
            QSqlDatabase db = connect(name, database);
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                result = query.value(0);
            else
                qWarning() << sql << query.lastError().text();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return result;
    }

private:
    static bool asRoot() { return ::geteuid() == 0; }

    bool run(const QString& program, QStringList arguments, QString* error) const
    {
        QProcess process;
        QString executable = m_bin + QLatin1Char('/') + program;
        if (asRoot()) {
            arguments.prepend(executable);
            arguments.prepend(QStringLiteral("--"));
            arguments.prepend(QStringLiteral("postgres"));
            arguments.prepend(QStringLiteral("-u"));
            executable = QStringLiteral("runuser");
        }
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(path());
        process.start(executable, arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
            return false;
        }
        return true;
    }

    std::optional<QTemporaryDir> m_temp;
    QString m_kept;
    QString m_options;
    QString m_bin;
    bool m_initialised = false;
    bool m_running = false;
};

} // namespace cv::test
