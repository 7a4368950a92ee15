// A desk's records on the shared server: the schema, the outbox, the sending worker, and the faults
// that must lose nothing, against a real PostgreSQL server started by the test.

#include "Database.h"
#include "Outbox.h"
#include "PgServer.h"
#include "Recording.h"
#include "RecordsFixture.h"
#include "Server.h"
#include "ServerBackup.h"
#include "ServerSync.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <thread>

using namespace cv;
using cv::test::PgServer;
using cv::test::RawDb;

namespace {

// Builds a complete card whose fields are the same for each caller apart from number, name and
// photo. The birth date is fixed and need not agree with the one inside the number.
CardToRecord card(const QString& number, const QString& name, const QByteArray& photo = QByteArray("jpeg"))
{
    CardToRecord c;
    c.display.esID = number;
    c.display.esName = name;
    c.display.esSex = QStringLiteral("女");
    c.display.esFolk = QStringLiteral("汉");
    c.display.esAddr = QStringLiteral("上海市黄浦区");
    c.display.esIssue = QStringLiteral("上海市公安局");
    c.display.esBegin = QStringLiteral("2019.05.01");
    c.display.esEnd = QStringLiteral("2039.05.01");
    c.BirthDate = QStringLiteral("1985-03-02");
    // A null array means a card without a photo, so c.photo is left unset. The test is for null,
    // not empty: QByteArray() gives no photo, while an empty but non-null array would be stored as
    // one.
    if (!photo.isNull())
        c.photo = photo;
    return c;
}

// A desk: its own folder and file.
struct Desk
{
    // Declared before db so that it is destroyed after it: the database goes first, then the
    // folder it lies in is removed.
    QTemporaryDir dir;
    // The random part gives each desk a name of its own, since some tests have two desks open in
    // one process.
    Database db{QStringLiteral("desk-") + QUuid::createUuid().toString(QUuid::Id128)};

    // Opens the file and then waits up to 10 seconds for the integrity check to report Sound. The
    // wait keeps the event loop running; a check that ends otherwise, or too late, makes this
    // false.
    bool open()
    {
        QString error;
        if (!db.open(dir.path(), &error)) {
            qWarning() << error;
            return false;
        }
        return QTest::qWaitFor([&] { return db.integrity() == Database::Integrity::Sound; }, 10000);
    }
    // Counts straight from the desk's file. A query that yields no row gives -1, which no real
    // count can equal and which the "local > 0" check turns away.
    qint64 verifications()
    {
        QSqlQuery query(db.connection());
        query.exec(QStringLiteral("SELECT count(*) FROM CardTime"));
        return query.next() ? query.value(0).toLongLong() : -1;
    }
};

} // namespace

// Runs the slots one after another against a single server process. Tables and rows are kept apart
// by a database per test or data row, but roles belong to the whole server, which is why they are
// dropped if present before being created.
class TestServer : public QObject
{
    Q_OBJECT

private:
    // Shared by all the tests. One that stops the server must have it running again before it
    // ends, because the next begins by creating a database on it.
    PgServer m_pg;
    int m_databases = 0;

    // A new database of the server for each test, so that they do not see each other's rows.
    QString newDatabase()
    {
        // Counts up before use, so the first database is site1 and the second site2. The name is
        // lower case and needs no quotes in SQL, so the same string serves later for connecting.
        const QString name = QStringLiteral("site%1").arg(++m_databases);
        m_pg.exec({QStringLiteral("CREATE DATABASE %1").arg(name)});
        return name;
    }

    // For queries that give a single whole number, such as a count, a sum or max(version); the
    // other kinds of value are read through m_pg.value directly.
    qint64 serverCount(const QString& database, const QString& sql)
    {
        return m_pg.value(sql, database).toLongLong();
    }

    // Every verification recorded at the desk is on the server exactly once.
    void expectExactlyOnce(Desk& desk, const QString& database, const QString& deskName)
    {
        // Taken from the file, not from a number passed by the caller, so the sending must have
        // finished before this method is called.
        const qint64 local = desk.verifications();
        // Without this, an empty file and an empty server would agree and the test would prove
        // nothing.
        QVERIFY(local > 0);
        QCOMPARE(
            serverCount(database,
                        QStringLiteral("SELECT count(*) FROM verification WHERE desk = '%1'").arg(deskName)),
            local);
        // The total alone could hide a pair of errors: with 20 recorded, one lost and another sent
        // twice still gives 20 rows. Then only 19 event keys differ, and this comparison fails.
        QCOMPARE(serverCount(database,
                             QStringLiteral("SELECT count(DISTINCT eventkey) FROM verification WHERE desk = "
                                            "'%1'")
                                 .arg(deskName)),
                 local);
        // Each local verification is there with its number and time as the desk recorded them.
        RawDb raw(desk.db.filePath(), QStringLiteral("exactly-once"));
        const QList<QVariantList> rows =
            raw.rows(QStringLiteral("SELECT IDCardNum, CardTime FROM CardTime ORDER BY ID"));
        QStringList localRows;
        for (const QVariantList& row : rows)
            localRows << row.at(0).toString() + QLatin1Char('|') + row.at(1).toString();
        const QString name = QStringLiteral("exactly-once-pg");
        QStringList serverRows;
        {
            // The connection and its query live in a block of their own because Qt wants no object
            // using a connection when removeDatabase is called on it.
            QSqlDatabase db = m_pg.connect(name, database);
            QSqlQuery query(db);
            query.exec(
                QStringLiteral("SELECT idcardnum, cardtime FROM verification WHERE desk = '%1' ORDER BY id")
                    .arg(deskName));
            while (query.next())
                serverRows << query.value(0).toString() + QLatin1Char('|') + query.value(1).toString();
        }
        QSqlDatabase::removeDatabase(name);
        // The two sides were read in the order of their own ids, which need not match. Sorting the
        // "number|time" strings compares the contents alone, and a row present twice still counts
        // twice.
        localRows.sort();
        serverRows.sort();
        QCOMPARE(serverRows, localRows);
        // The counters agree with the rows.
        QCOMPARE(
            serverCount(database, QStringLiteral("SELECT coalesce(sum(verifications), 0) FROM deskcount")),
            serverCount(database, QStringLiteral("SELECT count(*) FROM verification")));
        // Summed over all desks and compared with the whole table, because a citizen seen at two
        // desks is one row there and must be counted only once.
        QCOMPARE(serverCount(database, QStringLiteral("SELECT coalesce(sum(citizens), 0) FROM deskcount")),
                 serverCount(database, QStringLiteral("SELECT count(*) FROM citizen")));
    }

    // Everything the desk's file holds for the server is there: no entry waits in the file (an entry
    // is written with its card, so a card just recorded is counted) and the worker says so.
    static bool drained(ServerSync& sync, Desk& desk)
    {
        // Checks again and again for up to 30 seconds while events are handled, and returns false
        // if the state is not reached. Callers wrap it in QVERIFY before they compare any rows.
        return QTest::qWaitFor(
            [&] {
                // One copy of the status, so that state, waiting and backfill are judged from the
                // same moment.
                const ServerStatus s = sync.status();
                // The outbox is counted in the file as well as in the status, because the worker's
                // figures may be older than the last card. The backfill must be finished too, or
                // records from before the server was turned on could still be on their way.
                return WaitingOutboxCount(desk.db.connection()) == 0 &&
                       s.state == ServerStatus::State::Connected && s.waiting == 0 && s.backfill.finished();
            },
            30000);
    }

private slots:
    void initTestCase()
    {
        QString error;
        // When this fails, Qt Test skips the test functions, so none of them has to check that the
        // server is up.
        QVERIFY2(m_pg.start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_pg.stop(); }

    // The tables are made on the first connection; cards go up with their citizens once, a known
    // citizen gets only what it lacked, and the status says so.
    void cardsReachTheServer()
    {
        const QString site = newDatabase();
        Desk desk;
        QVERIFY(desk.open());
        ServerSettings settings = m_pg.settings(site);
        settings.desk = QStringLiteral("前台1");
        ServerSync sync(desk.db, settings);
        // Short waits between attempts, so that a failed connection is tried again well within the
        // time drained allows.
        sync.setRetryWaits(50, 200);
        // The spy is attached before start, so the first message about the connection cannot slip
        // past it.
        QSignalSpy said(&sync, &ServerSync::said);
        sync.start();
        // Nothing has been recorded yet, so this waits only for the connection and the tables.
        QVERIFY(drained(sync, desk));

        // One citizen without a photo, then read again with one and a new address; one citizen twice.
        CardToRecord first = card(QStringLiteral("11010519491231002x"), QStringLiteral("张三"), QByteArray());
        QVERIFY(!RecordVerification(desk.db, first).failed);
        // The same number as before but with a capital X. Both readings belong to the numberkey
        // 11010519491231002X, so this one adds the photo and new address to the existing citizen
        // instead of making a second.
        CardToRecord again =
            card(QStringLiteral("11010519491231002X"), QStringLiteral("张三"), QByteArray("PHOTO1"));
        again.esNewAddr = QStringLiteral("北京市海淀区");
        QVERIFY(!RecordVerification(desk.db, again).failed);
        QVERIFY(
            !RecordVerification(desk.db, card(QStringLiteral("310101198503020047"), QStringLiteral("李四")))
                 .failed);
        sync.wake();
        QVERIFY(drained(sync, desk));

        expectExactlyOnce(desk, site, QStringLiteral("前台1"));
        // Three verifications but two citizens: the x and X readings are one person, 李四 is the
        // other.
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM citizen")), 2);
        // The photo is a bytea column; the escape encoding returns plain ASCII bytes as readable
        // text, so it can be compared with PHOTO1.
        QCOMPARE(m_pg.value(QStringLiteral("SELECT encode(photo, 'escape') FROM citizen WHERE numberkey = "
                                           "'11010519491231002X'"),
                            site)
                     .toString(),
                 QStringLiteral("PHOTO1"));
        QCOMPARE(m_pg.value(QStringLiteral(
                                "SELECT newaddress FROM citizen WHERE numberkey = '11010519491231002X'"),
                            site)
                     .toString(),
                 QStringLiteral("北京市海淀区"));
        QCOMPARE(m_pg.value(QStringLiteral("SELECT name FROM citizen WHERE numberkey = '310101198503020047'"),
                            site)
                     .toString(),
                 QStringLiteral("李四"));
        // The sort key is the GBK bytes, as in the desk's file.
        QCOMPARE(m_pg.value(QStringLiteral("SELECT encode(namesort, 'hex') FROM citizen WHERE name = '李四'"),
                            site)
                     .toString(),
                 QStringLiteral("c0eecbc4"));
        QCOMPARE(serverCount(site, QStringLiteral("SELECT max(version) FROM cv_schema")),
                 kServerSchemaVersion);
        // Making the schema also fills the allid table; an empty table would pass a check that
        // only looked for its existence.
        QVERIFY(serverCount(site, QStringLiteral("SELECT count(*) FROM allid")) > 3000);

        // A second desk's photo does not replace the first; nothing present changes.
        Desk other;
        QVERIFY(other.open());
        ServerSettings otherSettings = m_pg.settings(site);
        otherSettings.desk = QStringLiteral("前台2");
        ServerSync otherSync(other.db, otherSettings);
        otherSync.setRetryWaits(50, 200);
        otherSync.start();
        // Differs from the server's row in name and photo, which are already there, and in the new
        // address, which that row lacks.
        CardToRecord changed =
            card(QStringLiteral("310101198503020047"), QStringLiteral("李四改"), QByteArray("OTHER"));
        changed.esNewAddr = QStringLiteral("别处");
        QVERIFY(!RecordVerification(other.db, changed).failed);
        otherSync.wake();
        QVERIFY(drained(otherSync, other));
        // Name and photo stay as the first desk sent them and only the missing address is filled
        // in, giving 李四/jpeg/别处. The coalesce is needed because joining a null to a text in SQL
        // makes the whole result null.
        QCOMPARE(m_pg.value(QStringLiteral("SELECT name || '/' || encode(photo, 'escape') || '/' || "
                                           "coalesce(newaddress, '') FROM citizen WHERE numberkey = "
                                           "'310101198503020047'"),
                            site)
                     .toString(),
                 QStringLiteral("李四/jpeg/别处"));
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM verification WHERE desk = '前台2'")),
                 1);

        // The texts are gathered in a list so that a failure prints what was said instead.
        QStringList texts;
        for (const QList<QVariant>& signal : said)
            texts << signal.at(0).toString();
        QVERIFY2(texts.contains(QStringLiteral("服务器已连接")), qPrintable(texts.join(QLatin1Char(';'))));
    }

    // Each fault keeps the entries in the desk's file and says what is wrong once; when it is
    // mended, every verification is on the server exactly once.
    void faultsLoseNothing_data()
    {
        // The fault column selects the branches in the test, so each name here must match the
        // strings compared there. The saysFirst column is a part of the message expected from the
        // desk.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("saysFirst");
        QTest::newRow("server stopped before the desk starts") << "down"
                                                               << "服务器不可用";
        QTest::newRow("server crashes (-m immediate) while sending") << "immediate"
                                                                     << "服务器不可用";
        // An empty text skips the message checks. PostgreSQL answers a killed backend by ending
        // the other sessions and recovering by itself, so the desk may be connected again before
        // there is anything to say.
        QTest::newRow("the desk's backend killed") << "killbackend"
                                                   << "";
        QTest::newRow("role without INSERT") << "noinsert"
                                             << "服务器不接收记录";
        QTest::newRow("tables of another version") << "version"
                                                   << "服务器不接收记录";
    }

    // Sets up the fault, records 20 cards across it, checks the message, mends it and compares the
    // rows. The same ServerSync runs throughout, so it must recover without a restart.
    void faultsLoseNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, saysFirst);
        const QString site = newDatabase();
        Desk desk;
        QVERIFY(desk.open());
        ServerSettings settings = m_pg.settings(site);
        settings.desk = QStringLiteral("desk-") + fault;
        if (fault == QLatin1String("noinsert")) {
            // The tables are there (made by the administrator); the desk's role may only read.
            QVERIFY(m_pg.exec(ServerSchemaStatements(), site));
            // Roles outlive the database they were made for, so the old one is dropped first or
            // CREATE ROLE would fail. The grant comes after the tables because it covers only
            // those that exist at that moment.
            QVERIFY(m_pg.exec({QStringLiteral("DROP ROLE IF EXISTS reader"),
                               QStringLiteral("CREATE ROLE reader LOGIN"),
                               QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader")},
                              site));
            settings.user = QStringLiteral("reader");
        }
        if (fault == QLatin1String("version")) {
            // The tables must exist first, because the version to be changed is a row in
            // cv_schema.
            QVERIFY(m_pg.exec(ServerSchemaStatements(), site));
            QVERIFY(m_pg.exec({QStringLiteral("UPDATE cv_schema SET version = 99")}, site));
        }
        // Stopped before the worker is started, so its very first connection attempt meets the
        // fault.
        if (fault == QLatin1String("down"))
            m_pg.stop();

        ServerSync sync(desk.db, settings);
        sync.setRetryWaits(50, 300);
        // With batches of 5, the 20 cards need at least four, so a fault in the middle of the loop
        // finds some sent and some not.
        sync.setBatchSize(5);
        QSignalSpy said(&sync, &ServerSync::said);
        sync.start();
        for (int i = 0; i < 20; ++i) {
            // The index is padded to two digits to keep the number at 18 characters: 7 gives
            // 440106199001010007. All 20 numbers differ, hence the 20 citizens expected at the
            // end.
            QVERIFY(!RecordVerification(
                         desk.db, card(QStringLiteral("4401061990010100%1").arg(i, 2, 10, QLatin1Char('0')),
                                       QStringLiteral("王%1").arg(i)))
                         .failed);
            sync.wake();
            // Card 10 is the eleventh, so nine more are recorded while the server is down.
            // Recording must go on succeeding without it.
            if (i == 10 && fault == QLatin1String("immediate"))
                m_pg.stop(QStringLiteral("immediate"));
            if (i == 10 && fault == QLatin1String("killbackend")) {
                // Looks for the worker's session by its application name and limits the search to
                // this test's database, so that another session is not hit.
                const qint64 pid =
                    m_pg.value(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name "
                                              "= 'cardverify' AND datname = '%1' LIMIT 1")
                                   .arg(site))
                        .toLongLong();
                // No session found reads as 0, and kill with pid 0 would signal the test's own
                // process group.
                if (pid > 0)
                    ::kill(pid_t(pid), SIGKILL);
            }
            // Lets the event loop run and gives the worker time to send between cards, so that the
            // fault strikes during the sending and not before or after it.
            QTest::qWait(10);
        }

        if (!saysFirst.isEmpty()) {
            // Starting does not count as a fault state, and waiting must be above zero, because
            // the message looked for below tells of records still to be uploaded.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return sync.status().state != ServerStatus::State::Connected &&
                           sync.status().state != ServerStatus::State::Starting && sync.status().waiting > 0;
                },
                15000));
            // Leaves time for further retries, so that a message repeated on each of them would
            // show up in the count.
            QTest::qWait(500);
            QStringList texts;
            for (const QList<QVariant>& signal : said)
                texts << signal.at(0).toString();
            const QStringList faults = texts.filter(saysFirst);
            // Said once for the fault, not once per card or per retry.
            QVERIFY2(faults.size() == 1, qPrintable(texts.join(QLatin1Char('\n'))));
            QVERIFY2(faults.first().contains(QStringLiteral("条记录待上传")), qPrintable(faults.first()));
            // A refusal has to give its reason as well: 权限 for the missing right, 版本 for the
            // foreign schema version.
            if (fault == QLatin1String("noinsert"))
                QVERIFY2(faults.first().contains(QStringLiteral("权限")), qPrintable(faults.first()));
            if (fault == QLatin1String("version"))
                QVERIFY2(faults.first().contains(QStringLiteral("版本")), qPrintable(faults.first()));
            QVERIFY(WaitingOutboxCount(desk.db.connection()) > 0);
        }

        // Mend it.
        if (fault == QLatin1String("down") || fault == QLatin1String("immediate")) {
            // Starts the same server again with the databases it had. After an immediate stop
            // PostgreSQL first replays its log, so batches already committed are still there and
            // must not be added a second time.
            QString error;
            QVERIFY2(m_pg.start(&error), qPrintable(error));
        }
        // Only citizen and verification become writable for the role. The deskcount totals must
        // agree all the same, as expectExactlyOnce checks them afterwards.
        if (fault == QLatin1String("noinsert"))
            QVERIFY(
                m_pg.exec({QStringLiteral("GRANT INSERT, UPDATE ON citizen, verification TO reader")}, site));
        if (fault == QLatin1String("version"))
            QVERIFY(m_pg.exec({QStringLiteral("UPDATE cv_schema SET version = %1").arg(kServerSchemaVersion)},
                              site));

        QVERIFY(drained(sync, desk));
        expectExactlyOnce(desk, site, settings.desk);
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM citizen")), 20);
        if (!saysFirst.isEmpty()) {
            // The message may arrive shortly after the last row, so it is waited for. It must be
            // the newest one; the check for an empty spy comes first because last() needs an
            // element.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return !said.isEmpty() &&
                           said.last().at(0).toString().startsWith(QStringLiteral("已上传"));
                },
                5000));
        }
    }

    // The records a desk held before the server was turned on go up once; turning it on again adds
    // nothing, and what was recorded while it was off goes up at the next turn.
    void recordsFromBeforeGoUpOnce()
    {
        const QString site = newDatabase();
        Desk desk;
        QVERIFY(desk.open());
        // The remainder by 12 spreads 30 verifications over 12 numbers: cards 0, 12 and 24 share
        // one. That gives the 12 citizens with photos expected below. No worker exists yet, so
        // these are records from before.
        for (int i = 0; i < 30; ++i)
            QVERIFY(
                !RecordVerification(
                     desk.db, card(QStringLiteral("5101041980020200%1").arg(i % 12, 2, 10, QLatin1Char('0')),
                                   QStringLiteral("赵%1").arg(i)))
                     .failed);
        ServerSettings settings = m_pg.settings(site);
        settings.desk = QStringLiteral("old");
        {
            ServerSync sync(desk.db, settings);
            // 30 records do not divide evenly by 7, so the backfill has to send a short last batch
            // too.
            sync.setBatchSize(7);
            sync.start();
            QVERIFY(drained(sync, desk));
        }
        expectExactlyOnce(desk, site, QStringLiteral("old"));
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM citizen WHERE photo IS NOT NULL")),
                 12);
        {
            // A second worker on the same file, after the first has gone with its block. The older
            // records must not go up again.
            ServerSync sync(desk.db, settings);
            sync.start();
            QVERIFY(drained(sync, desk));
            QVERIFY(
                !RecordVerification(desk.db, card(QStringLiteral("510104198002020099"), QStringLiteral("新")))
                     .failed);
            sync.wake();
            QVERIFY(drained(sync, desk));
            // Asked for while the worker still runs; it takes effect once sync ends with this
            // block, and the cards recorded after that are the ones made while off.
            sync.turnOffWhenStopped();
        }
        // The 30 from before and the one recorded in this second round.
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM verification")), 31);
        // Off: recorded only in the file.
        for (int i = 0; i < 4; ++i)
            QVERIFY(!RecordVerification(
                         desk.db, card(QStringLiteral("51010419800202008%1").arg(i), QStringLiteral("关")))
                         .failed);
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM verification")), 31);
        {
            // Starting again must find the four cards recorded while it was off, though no worker
            // was there to see them.
            ServerSync sync(desk.db, settings);
            sync.start();
            QVERIFY(drained(sync, desk));
        }
        expectExactlyOnce(desk, site, QStringLiteral("old"));
        // 30 from before, 1 from the second round and 4 from the time off.
        QCOMPARE(desk.verifications(), 35);
    }

    // Desks as processes of their own: two recording the same number at once make one citizen and
    // keep every verification; a desk killed in the middle of sending sends the rest at its next
    // start, nothing twice; a desk whose clock is hours off keeps its times.
    void desksInProcessesOfTheirOwn()
    {
        const QString site = newDatabase();
        // The tables first, so that the two desks do not race to make them (that is tested by the
        // lock in the schema step, not here).
        QVERIFY(m_pg.exec(ServerSchemaStatements(), site));
        QTemporaryDir dirA, dirB;
        // Starts a desk program and returns at once, so several can run side by side. The
        // arguments go by position and must keep the order the program reads them in. The offset
        // shifts the desk's clock in seconds, and "same" makes it use one number for all its
        // cards.
        auto child = [&](const QString& dir, const QString& deskName, int count, int interval,
                         const QString& prefix, qint64 offset, bool same) {
            auto* p = new QProcess(this);
            // What the child writes to its error output appears in the test's own, where a failure
            // can be understood.
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(QStringLiteral(DESK_CHILD),
                     {dir, m_pg.socketDir(), site, deskName, QString::number(count),
                      QString::number(interval), prefix, QString::number(offset),
                      same ? QStringLiteral("same") : QStringLiteral("-")});
            return p;
        };
        QProcess* a = child(dirA.path(), QStringLiteral("A"), 25, 1, QStringLiteral("1101"), 0, true);
        // Started before A is waited for, so that both write the same citizen at the same time.
        // The clock is 18000 seconds, five hours, behind; the check further down asks for more
        // than four, which leaves an hour to spare.
        QProcess* b = child(dirB.path(), QStringLiteral("B"), 25, 1, QStringLiteral("1101"), -5 * 3600, true);
        QVERIFY(a->waitForFinished(60000));
        QVERIFY(b->waitForFinished(60000));
        QCOMPARE(a->exitCode(), 0);
        QCOMPARE(b->exitCode(), 0);
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM citizen")), 1);
        // 25 from each desk: sharing a citizen must not merge their verifications.
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM verification")), 50);
        // B's times are its own clock's, five hours behind; the server kept when it received them.
        QVERIFY(serverCount(
                    site, QStringLiteral("SELECT count(*) FROM verification WHERE desk = 'B' AND "
                                         "to_timestamp(cardtime, 'YYYY-MM-DD HH24:MI:SS') < localtimestamp - "
                                         "interval '4 hours' AND received > now() - interval '5 minutes'")) ==
                25);

        // A desk killed with SIGKILL while it sends: the next start sends the rest, nothing twice.
        QTemporaryDir dirC;
        QProcess* c = child(dirC.path(), QStringLiteral("C"), 400, 2, QStringLiteral("3201"), 0, false);
        // The server's own count decides when to strike: at least 50 of up to 400 have arrived, so
        // the desk is killed with work done and work left.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return serverCount(site, QStringLiteral("SELECT count(*) FROM verification "
                                                        "WHERE desk = 'C'")) >= 50;
            },
            30000));
        // On Unix this sends SIGKILL, so the desk gets no chance to finish a batch or tidy up.
        c->kill();
        QVERIFY(c->waitForFinished(10000));
        // The same folder and desk name with a count of 0: it records nothing new and only sends
        // what the file still holds.
        QProcess* again = child(dirC.path(), QStringLiteral("C"), 0, 2, QStringLiteral("3201"), 0, false);
        QVERIFY(again->waitForFinished(60000));
        QCOMPARE(again->exitCode(), 0);
        {
            RawDb raw(dirC.path() + QStringLiteral("/cardlog.mdb"), QStringLiteral("desk-c"));
            // How many cards were recorded before the kill varies from run to run, so the file's
            // count is the measure and not 400.
            const qint64 local = raw.value(QStringLiteral("SELECT count(*) FROM CardTime")).toLongLong();
            QVERIFY(local > 0);
            QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM verification WHERE desk = 'C'")),
                     local);
            // An entry without a Sent time is one still waiting. The rows being on the server is
            // not enough; the file must know it too.
            QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM ServerOutbox WHERE Sent IS NULL"))
                         .toLongLong(),
                     0);
        }
    }

    // The settings' connection test says what is wrong in words.
    void connectionTestSaysWhatIsWrong_data()
    {
        // The says column is a part of the text the user would read, and ok is the verdict that
        // goes with it.
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("says");
        QTest::newRow("fine, no tables yet") << "fine" << true << "连接成功";
        QTest::newRow("no such database") << "nodb" << false << "没有这个数据库";
        // The temporary folder is given as the host. The PostgreSQL client takes a host that
        // starts with a slash as the folder of a Unix socket, and no server listens in this one.
        QTest::newRow("no server at the socket") << "nosocket" << false << "拒绝连接";
        QTest::newRow("unknown user") << "nouser" << false << "身份验证失败";
        // Names under .invalid are reserved and never resolve, so this row does not depend on the
        // network.
        QTest::newRow("unknown host") << "nohost" << false << "找不到服务器主机";
        QTest::newRow("tables of a newer version") << "newer" << false << "请升级本程序";
    }

    void connectionTestSaysWhatIsWrong()
    {
        QFETCH(QString, what);
        QFETCH(bool, ok);
        QFETCH(QString, says);
        // A new database for each row, so "fine" really meets one without tables and a changed
        // version does not reach the next row.
        ServerSettings settings = m_pg.settings(newDatabase());
        if (what == QLatin1String("nodb"))
            settings.database = QStringLiteral("nosuchsite");
        if (what == QLatin1String("nosocket"))
            settings.host = QDir::tempPath();
        if (what == QLatin1String("nouser"))
            settings.user = QStringLiteral("nobody_here");
        if (what == QLatin1String("nohost"))
            settings.host = QStringLiteral("no-such-host.invalid");
        if (what == QLatin1String("newer")) {
            QVERIFY(m_pg.exec(ServerSchemaStatements(), settings.database));
            // One above the version this program knows, so the advice is to upgrade the program
            // and not the tables.
            QVERIFY(
                m_pg.exec({QStringLiteral("UPDATE cv_schema SET version = %1").arg(kServerSchemaVersion + 1)},
                          settings.database));
        }
        const ServerTest result = TestServerConnection(settings);
        // The text is checked before the verdict, so that a failure prints what the connection
        // test said.
        QVERIFY2(result.text.contains(says), qPrintable(result.text));
        QCOMPARE(result.ok, ok);
    }

    // An administrator makes the tables with cardtool, or applies its script with psql; a second run
    // changes nothing.
    void cardtoolMakesTheTables()
    {
        const QString site = newDatabase();
        const QStringList connection = {QStringLiteral("--host"),     m_pg.socketDir(),
                                        QStringLiteral("--database"), site,
                                        QStringLiteral("--user"),     PgServer::superUser(),
                                        QStringLiteral("--sslmode"),  QStringLiteral("disable")};
        // The same command runs twice: the first run must report that it created the tables, the
        // second that it changed nothing. Both must exit with 0.
        for (const char* says : {"已创建", "未作改动"}) {
            QProcess tool;
            tool.start(QStringLiteral(CARDTOOL),
                       QStringList{QStringLiteral("server"), QStringLiteral("init")} + connection);
            QVERIFY(tool.waitForFinished(30000));
            QCOMPARE(tool.exitCode(), 0);
            QVERIFY2(QString::fromUtf8(tool.readAllStandardOutput()).contains(QString::fromUtf8(says)),
                     qPrintable(QString::fromUtf8(tool.readAllStandardError())));
        }
        QCOMPARE(serverCount(site, QStringLiteral("SELECT max(version) FROM cv_schema")),
                 kServerSchemaVersion);

        const QString scripted = newDatabase();
        QProcess print;
        // Printing the script takes no connection options, since no server is contacted.
        print.start(QStringLiteral(CARDTOOL),
                    {QStringLiteral("server"), QStringLiteral("init"), QStringLiteral("--print-sql")});
        QVERIFY(print.waitForFinished(30000));
        QCOMPARE(print.exitCode(), 0);
        QProcess psql;
        // Without ON_ERROR_STOP psql would go on after a failed statement and still exit with 0,
        // and the exit code below would prove nothing. The psql program must be on the path.
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-q"),
                    QStringLiteral("-h"), m_pg.socketDir(), QStringLiteral("-U"), PgServer::superUser(),
                    QStringLiteral("-d"), scripted});
        psql.write(print.readAllStandardOutput());
        // Ends the script: psql reads its input until it is closed, and would otherwise wait until
        // the timeout.
        psql.closeWriteChannel();
        QVERIFY(psql.waitForFinished(60000));
        QVERIFY2(psql.exitCode() == 0, psql.readAllStandardError().constData());
        QCOMPARE(serverCount(scripted, QStringLiteral("SELECT count(*) FROM allid")),
                 serverCount(site, QStringLiteral("SELECT count(*) FROM allid")));
        // The number of columns in the public schema is compared with that of the database made by
        // cardtool, so the two ways must not drift apart.
        QCOMPARE(serverCount(scripted, QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE "
                                                      "table_schema = 'public'")),
                 serverCount(site, QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE "
                                                  "table_schema = 'public'")));

        // Without a server to reach: a message and status 1.
        QProcess down;
        // Again a folder without a server's socket, so the connection is refused quickly and
        // without the network.
        down.start(QStringLiteral(CARDTOOL),
                   {QStringLiteral("server"), QStringLiteral("init"), QStringLiteral("--host"),
                    QDir::tempPath(), QStringLiteral("--sslmode"), QStringLiteral("disable")});
        QVERIFY(down.waitForFinished(30000));
        QCOMPARE(down.exitCode(), 1);
        QVERIFY(QString::fromUtf8(down.readAllStandardError()).contains(QStringLiteral("拒绝连接")));
    }

    // "备份" of the server writes the backup file a desk's viewer reads, from one snapshot; emptying
    // deletes on the server exactly what it holds while a desk goes on recording, and only a role
    // that may delete can empty.
    void serverBackupAndEmptying()
    {
        const QString site = newDatabase();
        Desk desk;
        QVERIFY(desk.open());
        ServerSettings settings = m_pg.settings(site);
        settings.desk = QStringLiteral("B1");
        ServerSync sync(desk.db, settings);
        sync.setRetryWaits(50, 200);
        sync.start();
        // The remainder by 5 gives 12 verifications of 5 citizens. Each citizen has the same
        // two-byte photo each time, P0 to P4, which the sizes checked in the backup rest on.
        for (int i = 0; i < 12; ++i)
            QVERIFY(!RecordVerification(
                         desk.db,
                         card(QStringLiteral("2101021975060600%1").arg(i % 5, 2, 10, QLatin1Char('0')),
                              QStringLiteral("孙%1").arg(i), QByteArray("P") + QByteArray::number(i % 5)))
                         .failed);
        sync.wake();
        QVERIFY(drained(sync, desk));

        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("SITE.MDB"));
        qint64 lastDone = -1, lastTotal = -1;
        // The progress function keeps only the last pair it was given, and returns true so that
        // the copying goes on.
        const BackupCopyResult copied =
            ServerBackupCopy(settings, folder.path(), target, [&](qint64 done, qint64 total) {
                lastDone = done;
                lastTotal = total;
                return true;
            });
        QVERIFY2(copied.ok, qPrintable(copied.error));
        // 5 citizens and 12 verifications make 17 rows, and the last report must have reached the
        // total.
        QCOMPARE(lastDone, 17);
        QCOMPARE(lastTotal, 17);
        {
            const ViewOpening view = OpenForViewing(target, desk.db.filePath());
            QVERIFY2(view.database, qPrintable(view.message));
            QSqlQuery q(view.database->connection());
            // Five photos of two bytes each give the sum of 10, so the photos were copied whole
            // and not only the rows.
            QVERIFY(q.exec(QStringLiteral("SELECT count(*), sum(length(Photo)) FROM SeekOut")) && q.next());
            QCOMPARE(q.value(0).toInt(), 5);
            QCOMPARE(q.value(1).toInt(), 10);
            QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM CardTime")) && q.next());
            QCOMPARE(q.value(0).toInt(), 12);
            // The backup must carry the sort keys as well.
            QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM citizen WHERE NameSort IS NULL")) &&
                    q.next());
            QCOMPARE(q.value(0).toInt(), 0);
        }
        // A file there already is never replaced.
        QVERIFY(!ServerBackupCopy(settings, folder.path(), target).ok);

        // A desk role may not delete.
        QVERIFY(m_pg.exec(
            {QStringLiteral("DROP ROLE IF EXISTS clerk"), QStringLiteral("CREATE ROLE clerk LOGIN"),
             QStringLiteral("GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO clerk")},
            site));
        QString error;
        // The clerk role may read, insert and update but not delete, so the emptying is turned
        // down with the fixed text compared next.
        QVERIFY(!EmptyServerBackedUpRecords(m_pg.settings(site, QStringLiteral("clerk")), target, &error));
        QCOMPARE(error, kServerEmptyingRefusedText);
        // The refused attempt must not have removed a part of the rows.
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM verification")), 12);

        // Emptying while the desk records more: a known citizen and new ones.
        std::atomic<bool> emptied{false};
        // A plain bool, written by the other thread like error. Both are read only after join,
        // which guarantees that the writes are visible; the atomic flag is for the waiting before
        // that.
        bool emptyOk = false;
        std::thread emptier([&] {
            emptyOk = EmptyServerBackedUpRecords(settings, target, &error);
            emptied = true;
        });
        for (int i = 0; i < 8; ++i) {
            // Card 0 uses 210102197506060000, a citizen the backup holds; the others, such as
            // 210102197506069901, are new. The known one is the hard case: the emptying may delete
            // the citizen just as a new verification needs it.
            const QString number = i == 0
                                       ? QStringLiteral("210102197506060000")
                                       : QStringLiteral("2101021975060699%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(!RecordVerification(desk.db, card(number, QStringLiteral("后%1").arg(i))).failed);
            sync.wake();
            QTest::qWait(5);
        }
        // Waiting on the flag keeps this thread's event loop running while the emptying goes on;
        // join alone would block it.
        QVERIFY(QTest::qWaitFor([&] { return emptied.load(); }, 30000));
        emptier.join();
        QVERIFY2(emptyOk, qPrintable(error));
        QVERIFY(drained(sync, desk));
        // What the backup holds is gone; what came after stays, each with its citizen.
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM verification")), 8);
        // No verification may be left without its citizen, which would happen if the known one
        // were deleted and not put back.
        QCOMPARE(serverCount(site, QStringLiteral(
                                       "SELECT count(*) FROM verification v WHERE NOT EXISTS (SELECT 1 FROM "
                                       "citizen c WHERE c.numberkey = v.numberkey)")),
                 0);
        // The known citizen and the seven new ones; the other four from the backup are gone.
        QCOMPARE(serverCount(site, QStringLiteral("SELECT count(*) FROM citizen")), 8);
        // The counters must follow deletions too, not only additions.
        QCOMPARE(serverCount(site, QStringLiteral("SELECT coalesce(sum(citizens), 0) FROM deskcount")), 8);
        QCOMPARE(serverCount(site, QStringLiteral("SELECT coalesce(sum(verifications), 0) FROM deskcount")),
                 8);
    }

    // Sent entries older than the retention leave the desk's file; waiting ones never do.
    void sentEntriesArePurged()
    {
        Desk desk;
        QVERIFY(desk.open());
        const QSqlDatabase db = desk.db.connection();
        QString error;
        // The outbox is made and switched on by hand because no ServerSync runs here. With no
        // worker, the entries stay as the test leaves them.
        QVERIFY2(EnsureOutbox(db, &error) && SetOutboxOn(db, true, &error), qPrintable(error));
        // Set before the cards are recorded, so that each of them gets an entry in the outbox, as
        // the count of 3 below confirms.
        desk.db.setServerConfigured(true);
        for (int i = 0; i < 3; ++i)
            QVERIFY(!RecordVerification(
                         desk.db, card(QStringLiteral("11010119900101000%1").arg(i), QStringLiteral("甲")))
                         .failed);
        QList<OutboxEntry> entries = WaitingOutboxEntries(db, 10, &error);
        QCOMPARE(entries.size(), 3);
        // An entry without a photo would give an empty array here and fail the comparison.
        QCOMPARE(entries.first().photo.value_or(QByteArray()), QByteArray("jpeg"));
        // Taken once, so that the sent times and the limit are measured from the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(MarkOutboxSent(db, {entries.at(0).seq}, now.addDays(-31), &error));
        QVERIFY(MarkOutboxSent(db, {entries.at(1).seq}, now.addDays(-29), &error));
        // With the limit at 30 days, only the entry sent 31 days ago goes. The one sent 29 days
        // ago is too recent and the third was never sent, which leaves 2 entries with 1 waiting.
        QCOMPARE(PurgeOutbox(db, now.addDays(-30)), 1);
        RawDb raw(desk.db.filePath(), QStringLiteral("purge"));
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM ServerOutbox")).toInt(), 2);
        QCOMPARE(WaitingOutboxCount(db), 1);
        // A sent entry no longer holds the photo.
        QVERIFY(raw.value(QStringLiteral("SELECT Photo FROM ServerOutbox WHERE Seq = ?"), {entries.at(1).seq})
                    .isNull());
    }
};

// Runs with a QCoreApplication, so no display is needed, while the event loop the waits and
// signals depend on is still there.
QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
