/*
 * Runs a private CUPS server for tests that print, and lets them inspect what was printed. A call
 * to start() checks the machine, builds the folder and configuration, launches the daemon, waits
 * for its socket, creates the queue and only then points the process at it. A test then prints,
 * waits with idle() and reads the results through pdfs() or jobDocuments(). Those readers and the
 * destructor depend on the paths and names that start() leaves in the members.
 */
#pragma once

// A print server of the test's own: cupsd with its configuration, spool and socket in a temporary
// folder and one cups-pdf queue, the default, whose PDFs land in outputDir(). Jobs reach it through
// CUPS_SERVER, which must be set before the process first talks to a print server.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace cv::test {

// The object has to outlive the printing and the reading of its results: destroying it stops the
// server and deletes the folder holding the PDFs and the spooled documents.
class PrintServer
{
public:
    // Starts the server; false with *why when it cannot run here.
    bool start(QString* why)
    {
        // cups-pdf runs only when the server runs as root, and reads its settings from /etc/cups.
        if (geteuid() != 0)
            return fail(why, QStringLiteral("a cups-pdf queue needs a print server started as root"));
        // Checked before anything is created, so a machine without the packages gets a reason
        // naming the first absent path.
        for (const QString& file : {kCupsd, kLpadmin, kBackend, kPpd})
            if (!QFileInfo::exists(file))
                return fail(why,
                            QStringLiteral("%1 is missing (Debian packages cups, printer-driver-cups-pdf)")
                                .arg(file));
        if (!m_dir.isValid())
            return fail(why, QStringLiteral("no temporary folder"));
        const QDir dir(m_dir.path());
        for (const char* sub : {"root", "spool", "cache", "state", "tmp", "out", "pdfspool", "log"})
            if (!dir.mkpath(QString::fromLatin1(sub)))
                return fail(why,
                            QStringLiteral("cannot make %1").arg(dir.filePath(QString::fromLatin1(sub))));
        // The filters run as the server's user lp: they go through the folder and write its tmp/.
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
        // QTemporaryDir creates its folder for the owner alone, so without this the lp user could
        // not reach anything inside it.
        QFile::setPermissions(dir.path(), open);
        for (const char* sub : {"root", "out", "log"})
            QFile::setPermissions(dir.filePath(QString::fromLatin1(sub)), open);
        // QFileDevice's permission flags have no sticky bit, hence the plain chmod: 01777 lets
        // every user create files here but delete only their own.
        if (::chmod(QFile::encodeName(dir.filePath(QStringLiteral("tmp"))).constData(), 01777) != 0)
            return fail(why, QStringLiteral("cannot open tmp/ to the server's user"));

        m_socket = dir.filePath(QStringLiteral("cups.sock"));
        // The process id keeps the settings file in the shared /etc/cups apart from that of
        // another test process: id 4321 gives the queue cardverify-test-4321 and the file
        // cups-pdf-cardverify-test-4321.conf.
        m_queue = QStringLiteral("cardverify-test-%1").arg(QCoreApplication::applicationPid());
        // PreserveJobFiles keeps each document in the spool after its job is done, which
        // jobDocuments() relies on.
        if (!write(dir.filePath(QStringLiteral("cupsd.conf")),
                   QStringLiteral(
                       "Listen %1\nLogLevel warn\nBrowsing No\nWebInterface No\nPreserveJobFiles Yes\n"
                       "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n"
                       "</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                       "  </Limit>\n</Policy>\n")
                       .arg(m_socket)) ||
            !write(
                dir.filePath(QStringLiteral("cups-files.conf")),
                QStringLiteral("ServerRoot %1/root\nRequestRoot %1/spool\nCacheDir %1/cache\n"
                               "StateDir %1/state\nTempDir %1/tmp\nAccessLog %1/log/access_log\n"
                               "ErrorLog %1/log/error_log\nPageLog %1/log/page_log\nPrintcap %1/printcap\n")
                    .arg(dir.path())))
            return fail(why, QStringLiteral("cannot write the server's configuration"));
        // cups-pdf takes the settings named after the queue in its device address.
        m_pdfConfig = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(m_queue);
        // Out and AnonDirName name the same folder, so a PDF lands in outputDir() whether or not
        // cups-pdf can match the job to a local user. The path is stored before the write, so the
        // destructor also removes a file left by a failed start.
        if (!write(m_pdfConfig, QStringLiteral("Out %1/out\nAnonDirName %1/out\nSpool %1/pdfspool\n"
                                               "Log %1/log\nLabel 0\n")
                                    .arg(dir.path())))
            return fail(why, QStringLiteral("cannot write %1").arg(m_pdfConfig));

        m_server.setProgram(kCupsd);
        // With -f cupsd stays in the foreground, so m_server is the daemon itself and the
        // destructor can stop it.
        m_server.setArguments({QStringLiteral("-f"), QStringLiteral("-c"),
                               dir.filePath(QStringLiteral("cupsd.conf")), QStringLiteral("-s"),
                               dir.filePath(QStringLiteral("cups-files.conf"))});
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start();
        if (!m_server.waitForStarted(5000))
            return fail(why, QStringLiteral("cupsd does not start: %1").arg(m_server.errorString()));
        // A started process is not yet a listening one; lpadmin would fail if it ran before the
        // socket exists.
        if (!QTest::qWaitFor([this] { return QFileInfo::exists(m_socket); }, 10000))
            return fail(why, QStringLiteral("cupsd opens no socket at %1 (see %2)")
                                 .arg(m_socket, dir.filePath(QStringLiteral("log/error_log"))));
        QString output;
        // The first call creates the queue, where -E placed after -p enables it and makes it
        // accept jobs; the second makes it the default. Both name the socket with -h because
        // CUPS_SERVER is not set yet.
        if (!run(kLpadmin,
                 {QStringLiteral("-h"), m_socket, QStringLiteral("-p"), m_queue, QStringLiteral("-E"),
                  QStringLiteral("-v"), QStringLiteral("cups-pdf:/") + m_queue, QStringLiteral("-P"), kPpd},
                 &output) ||
            !run(kLpadmin, {QStringLiteral("-h"), m_socket, QStringLiteral("-d"), m_queue}, &output))
            return fail(why, QStringLiteral("the queue cannot be set up: %1").arg(output));
        // Set last, so a failed start leaves the environment as it was.
        qputenv("CUPS_SERVER", QFile::encodeName(m_socket));
        return true;
    }

    // Asks the server to end, kills it if it is still running after five seconds, and waits so
    // that it is gone before the members, and with them its folder, are destroyed. The settings
    // file lies outside that folder and has to be removed by hand.
    ~PrintServer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(2000);
        }
        if (!m_pdfConfig.isEmpty())
            QFile::remove(m_pdfConfig);
    }

    const QString& queue() const { return m_queue; }
    QString outputDir() const { return QDir(m_dir.path()).filePath(QStringLiteral("out")); }
    // Bare file names in name order, to be resolved against outputDir(); jobDocuments() gives full
    // paths instead.
    QStringList pdfs() const
    {
        return QDir(outputDir()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    }
    // The documents the jobs brought, as the server keeps them: the printed file before the
    // queue's filters turned it into PostScript for cups-pdf (which keeps no text searchable).
    QStringList jobDocuments() const
    {
        // CUPS names the data files in its spool d00001-001 and so on, beside control files
        // starting with c, so the pattern picks the documents and name order follows the job
        // numbers.
        const QDir spool(QDir(m_dir.path()).filePath(QStringLiteral("spool")));
        QStringList paths;
        for (const QString& name : spool.entryList({QStringLiteral("d*")}, QDir::Files, QDir::Name))
            paths << spool.filePath(name);
        return paths;
    }
    // Waits until the queue has no job left to print.
    bool idle(int timeoutMs) const
    {
        // A failed lpstat counts as not idle, so an unreachable server ends in a timeout. An empty
        // queue passes at once, so the job must be submitted before this is called.
        return QTest::qWaitFor(
            [this] {
                QString output;
                return run(QStringLiteral("/usr/bin/lpstat"),
                           {QStringLiteral("-h"), m_socket, QStringLiteral("-o"), m_queue}, &output) &&
                       output.trimmed().isEmpty();
            },
            timeoutMs);
    }

private:
    // Always returns false so that callers can set the reason and leave in one statement; why must
    // not be null.
    static bool fail(QString* why, const QString& text)
    {
        *why = text;
        return false;
    }
    static bool write(const QString& path, const QString& text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
    }
    // Succeeds only on a normal exit with code 0 within 15 seconds. Standard error is merged into
    // output, which is filled on failure too, so start() can quote lpadmin's own message.
    static bool run(const QString& program, const QStringList& args, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        const bool ok =
            p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        *output = QString::fromLocal8Bit(p.readAll());
        return ok;
    }

    inline static const QString kCupsd = QStringLiteral("/usr/sbin/cupsd");
    inline static const QString kLpadmin = QStringLiteral("/usr/sbin/lpadmin");
    // Only tested for existence: cupsd finds the backend itself from the cups-pdf: scheme of the
    // queue's device address.
    inline static const QString kBackend = QStringLiteral("/usr/lib/cups/backend/cups-pdf");
    inline static const QString kPpd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");

    // Declared before m_server and so destroyed after it: the folder outlives the process object
    // that uses it.
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_socket;
    QString m_queue;
    // Empty until start() has chosen the path, which tells the destructor whether there is a file
    // to remove.
    QString m_pdfConfig;
};

} // namespace cv::test
