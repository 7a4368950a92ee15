// Several desks recording into one PostgreSQL server: what the reading cycle pays for it, how soon a
// card is on the server, how a backlog drains after an outage, and whether the server's cost per
// entry stays flat as the server grows.
//
//   bench_server [--dir DIR] [--sizes 1000,1000000] [--desks 4] [--cards 150] [--rounds 2]
//                [--backlog 10000] [--burst-interval 2] [--batch N] [--reuse]
//
// For each size a server of its own (tests/support/PgServer.h, with fsync on) is loaded with that
// many citizens (a 256-byte photo and one verification each) by server-side SQL. Then:
//   steady  rounds of: four desks without a server, then four desks with it, each recording --cards
//           cards every 200 ms (bench_desk, one process and file each). The post-read step is the
//           time of RecordVerification; the lateness is that of the desk's 200 ms timer. The upload
//           latency joins each outbox entry's Queued time (written in the card's transaction) to the
//           server's Received (the start of the batch's transaction) and to the outbox's Sent (the
//           worker's clock once the server's COMMIT returned).
//   outage  four desks connected; the server is stopped; each desk records --backlog cards as fast
//           as its timer allows, then goes on every 200 ms; the server is started again, and the
//           time until every desk's outbox is empty is measured, with the steps and the timer's
//           lateness meanwhile. The server's time per entry is the batches' Sent - Received over
//           their entries.
// --batch sets the desks' entries per server transaction (the program's own by default); --rounds 0
// or --backlog 0 leaves out the steady or the outage part. --reuse keeps each size's server in DIR/server-N
// and loads it only the first time; without it the server is removed at the end.

#include "PgServer.h"
#include "Server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

using namespace cv;
using cv::test::PgServer;

namespace {

// Drives bench_desk child processes over their stdin and stdout, and turns what they leave behind
// into one table per server size. main starts and loads a PgServer, then each run goes through
// spawn, waitAll for "ready", tell, waitAll for the next words and collect; the order matters,
// since a desk is waited on for an answer to the command before. The figures come from two places:
// the JSON each desk writes, and entries, which joins the desk's SQLite outbox with the server's
// rows by EventKey. batches groups those entries, figures condenses samples, and printSize prints
// the collected SizeFigures.
constexpr int kInterval = 200;
const QString kDatabase = QStringLiteral("postgres");
// Queued and Sent are text with milliseconds but no zone, so entries parses them as local time
// before turning them into epoch milliseconds.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

// A sample condensed for one printed row. With no samples all the fields stay 0, so count tells an
// empty sample from a fast one.
struct Figures
{
    double median = 0, p99 = 0, max = 0;
    size_t count = 0;
};

// Takes its own copy because it sorts; the callers' vectors keep their order.
Figures figures(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    // Picks an existing sample, without interpolating: the index is q times the size, rounded down
    // and held to the last element. With 150 values the median is index 75 and p99 is index 148
    // (148.5 rounded down); with 4 values the median is index 2, the upper of the two middle ones.
    const auto at = [&values](double q) {
        return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
    };
    return {at(0.5), at(0.99), values.back(), values.size()};
}

void append(std::vector<double>& to, const QJsonArray& from)
{
    for (const QJsonValue& value : from)
        to.push_back(value.toDouble());
}

// One desk process and its folder.
struct Desk
{
    QString name;
    // Declared before process so that it is destroyed after it: QProcess's destructor kills a desk
    // that still runs, and only then is the folder under it removed. This is what cleans up when
    // main returns early.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> process;
    // Every line the desk has printed so far. waitAll only adds to it, so a word said while
    // another desk was being waited for is not lost.
    QStringList lines;
    QJsonObject result;

    QString outPath() const { return dir->filePath(QStringLiteral("figures.json")); }
    // An SQLite file in spite of its extension; entries opens it with QSQLITE.
    QString filePath() const { return dir->filePath(QStringLiteral("cardlog.mdb")); }
};

using Desks = std::vector<std::unique_ptr<Desk>>;

// What one spawn passes to its desks as arguments. A batch of 0 leaves the batch size to the
// program, and known is the number of citizens that preload has put on the server.
struct DeskRun
{
    bool withServer = false;
    int cards = 0;
    int backlog = 0;
    int burstInterval = 2;
    int batch = 0;
    qint64 known = 0;
};

int g_run = 0; // numbers the desk runs, for their names and new numbers

// Starts the desks and returns without waiting for them. A program that cannot be started shows up
// in the first waitAll, as a process that is not running.
Desks spawn(const QString& baseDir, const PgServer& pg, const DeskRun& run, int count)
{
    ++g_run;
    Desks desks;
    // bench_desk has to lie in the same folder as this program.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_desk");
    for (int i = 0; i < count; ++i) {
        auto desk = std::make_unique<Desk>();
        desk->dir = std::make_unique<QTemporaryDir>(baseDir + QStringLiteral("/desk-XXXXXX"));
        // entries selects the server's rows by this name alone, so it has to differ between runs,
        // also between those of separate program starts on a kept server: hence the seconds as
        // well as the run's number.
        desk->name = QStringLiteral("desk-%1-%2-%3")
                         .arg(QDateTime::currentSecsSinceEpoch() % 100000)
                         .arg(g_run)
                         .arg(i + 1);
        // New numbers: 2, the run and the desk, then the card's index.
        const QString prefix =
            QStringLiteral("2%1%2")
                .arg((QDateTime::currentSecsSinceEpoch() + g_run) % 100000, 5, 10, QLatin1Char('0'))
                .arg(i + 1, 2, 10, QLatin1Char('0'));
        // Desks with and without the server get the same arguments here, so that within a steady
        // round the connection is the only difference between them. For the prefix, a time part of
        // 4321 and the third desk give "20432103": padding to 5 and 2 digits keeps the length at
        // 8, so the parts cannot run into each other.
        QStringList arguments = {QStringLiteral("--dir"),
                                 desk->dir->path(),
                                 QStringLiteral("--desk"),
                                 desk->name,
                                 QStringLiteral("--cards"),
                                 QString::number(run.cards),
                                 QStringLiteral("--burst"),
                                 QString::number(run.backlog),
                                 QStringLiteral("--burst-interval"),
                                 QString::number(run.burstInterval),
                                 QStringLiteral("--known"),
                                 QString::number(run.known),
                                 QStringLiteral("--prefix"),
                                 prefix,
                                 QStringLiteral("--batch"),
                                 QString::number(run.batch),
                                 QStringLiteral("--out"),
                                 desk->outPath()};
        if (run.withServer)
            arguments << QStringLiteral("--socket") << pg.socketDir() << QStringLiteral("--database")
                      << kDatabase << QStringLiteral("--user") << PgServer::superUser();
        desk->process = std::make_unique<QProcess>();
        // The desks' errors go straight to this program's stderr, while their stdout stays a pipe
        // that carries only the words waitAll looks for.
        desk->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desk->process->start(program, arguments);
        desks.push_back(std::move(desk));
    }
    return desks;
}

// QProcess buffers the bytes, and no event loop runs here; they go out while the waitAll that
// follows waits on the process. Each command ends with a newline.
void tell(Desks& desks, const QByteArray& command)
{
    for (auto& desk : desks)
        desk->process->write(command + '\n');
}

// Waits until every desk has said a line starting with `word`; false on a desk's end or the time-out.
bool waitAll(Desks& desks, const QString& word, qint64 timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        bool all = true;
        for (auto& desk : desks) {
            QProcess& p = *desk->process;
            // Only whole lines are taken, so a word that has arrived in part is not compared too
            // early.
            while (p.canReadLine())
                desk->lines << QString::fromUtf8(p.readLine()).trimmed();
            // Looks through all lines since the start of the desk. A word that was said once
            // therefore satisfies every later wait for it, and each step of a run needs a word of
            // its own.
            const bool said = std::any_of(desk->lines.begin(), desk->lines.end(),
                                          [&](const QString& line) { return line.startsWith(word); });
            if (!said) {
                all = false;
                if (p.state() == QProcess::NotRunning) {
                    std::fprintf(stderr, "bench_server: %s ended before \"%s\"\n", qPrintable(desk->name),
                                 qPrintable(word));
                    return false;
                }
                // Waits for this desk only, at most 20 ms, which also keeps the loop from
                // spinning. Four silent desks make a pass of up to 80 ms, and the time-out is
                // checked once a pass, so it can be overrun by about that much.
                p.waitForReadyRead(20);
            }
        }
        if (all)
            return true;
        if (clock.elapsed() > timeoutMs) {
            std::fprintf(stderr, "bench_server: no \"%s\" from every desk in %lld s\n", qPrintable(word),
                         static_cast<long long>(timeoutMs / 1000));
            return false;
        }
    }
}

// Waits for the desks to end by themselves, up to two minutes for each, and loads their JSON into
// result. Call it before entries, so that the desk has finished with its outbox file when that is
// read.
bool collect(Desks& desks)
{
    for (auto& desk : desks) {
        if (!desk->process->waitForFinished(120000) || desk->process->exitCode() != 0) {
            std::fprintf(stderr, "bench_server: %s did not end well\n", qPrintable(desk->name));
            return false;
        }
        QFile file(desk->outPath());
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_server: no figures from %s\n", qPrintable(desk->name));
            return false;
        }
        desk->result = QJsonDocument::fromJson(file.readAll()).object();
        // Cards that were not recorded are reported but do not stop the benchmark; the figures
        // then rest on fewer cards.
        if (desk->result.value(QStringLiteral("failed")).toInt() > 0)
            std::fprintf(stderr, "bench_server: %s: %d cards not recorded\n", qPrintable(desk->name),
                         desk->result.value(QStringLiteral("failed")).toInt());
    }
    return true;
}

// An outbox entry of a desk joined with the server's row of it; times in ms since the epoch.
struct Entry
{
    double queued = 0;
    double sent = 0;
    double received = 0;
};

// The entries of the desk's outbox that are on the server.
std::vector<Entry> entries(const Desk& desk, const PgServer& pg)
{
    // The server's Received by event key. It is read first and completely, so the loop over the
    // outbox needs no query per entry.
    QHash<QString, double> received;
    {
        const QString name = QStringLiteral("bench-read-") + desk.name;
        {
            // The inner block ends the life of the QSqlDatabase and the QSqlQuery before
            // removeDatabase; Qt warns that a connection is still in use, and its queries stop
            // working, if either outlives the removal.
            QSqlDatabase server = pg.connect(name);
            QSqlQuery rows(server);
            rows.prepare(QStringLiteral("SELECT EventKey::text, extract(epoch FROM Received) * 1000 FROM "
                                        "verification WHERE Desk = ?"));
            rows.addBindValue(desk.name);
            rows.exec();
            while (rows.next())
                received.insert(rows.value(0).toString(), rows.value(1).toDouble());
        }
        QSqlDatabase::removeDatabase(name);
    }
    std::vector<Entry> out;
    const QString name = QStringLiteral("bench-file-") + desk.name;
    {
        QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        file.setDatabaseName(desk.filePath());
        file.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        file.open();
        QSqlQuery rows(file);
        // Entries not yet sent have no Sent time to compare, so they are left out.
        rows.exec(QStringLiteral("SELECT EventKey, Queued, Sent FROM ServerOutbox WHERE EventKey IS NOT NULL "
                                 "AND Sent IS NOT NULL ORDER BY Seq"));
        while (rows.next()) {
            // Brings the key into the form of PostgreSQL's uuid::text, lower case with hyphens and
            // without braces. The lookup compares strings, so another spelling of the same UUID
            // would not match.
            const QString key = QUuid::fromString(rows.value(0).toString()).toString(QUuid::WithoutBraces);
            const auto at = received.constFind(key);
            if (at == received.constEnd())
                continue;
            out.push_back(
                {double(QDateTime::fromString(rows.value(1).toString(), kTimeFormat).toMSecsSinceEpoch()),
                 double(QDateTime::fromString(rows.value(2).toString(), kTimeFormat).toMSecsSinceEpoch()),
                 *at});
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Batches of one desk's entries: those marked sent at the same moment went in one transaction.
struct Batch
{
    double received = 0;
    double sent = 0;
    int entries = 0;
};

// Leaves out entries sent before `after`, in epoch milliseconds; 0 keeps them all. With entries
// sent at 1000, 1000 and 1250, an `after` of 1100 gives one batch of one entry, and 0 gives two
// batches, of two entries and one.
std::vector<Batch> batches(const std::vector<Entry>& entries, double after)
{
    QMap<double, Batch> bySent;
    for (const Entry& entry : entries) {
        if (entry.sent < after)
            continue;
        // operator[] makes an empty Batch at the first entry of a moment. The entries of one
        // transaction share their Received, so writing it again for each of them changes nothing.
        Batch& batch = bySent[entry.sent];
        batch.sent = entry.sent;
        batch.received = entry.received;
        ++batch.entries;
    }
    // QMap's iterators yield the values, in key order, so the batches come out sorted by Sent.
    return {bySent.begin(), bySent.end()};
}

// Brings the server to at least `citizens` loaded rows and can be repeated: it makes the schema,
// counts what an earlier load left and adds only the rest.
bool preload(PgServer& pg, qint64 citizens)
{
    const QString admin = QStringLiteral("bench-admin");
    QString error;
    // The schema is tried only on an open connection, and `error` keeps the message of whichever
    // step failed. The connection is closed in either case.
    bool ok = OpenServerConnection(pg.settings(kDatabase), admin, &error) &&
              EnsureServerSchema(QSqlDatabase::database(admin, false), &error);
    CloseServerConnection(admin);
    if (!ok) {
        std::fprintf(stderr, "bench_server: schema: %s\n", qPrintable(error));
        return false;
    }
    // Counts only what was loaded under the desk name 'preload', so cards recorded by benchmark
    // desks on a kept server do not pass for loaded ones.
    const qint64 have =
        pg.value(QStringLiteral("SELECT coalesce(sum(citizens), 0) FROM deskcount WHERE Desk = 'preload'"))
            .toLongLong();
    if (have >= citizens)
        return true;

    // The program's own indexes, dropped for the load and made again afterwards from its statements.
    QStringList drop, create;
    // Matches plain CREATE INDEX statements only; others, such as unique indexes, stay in place
    // during the load.
    const QRegularExpression index(QStringLiteral("^CREATE INDEX (\\w+) ON "));
    for (const QString& statement : ServerSchemaStatements()) {
        const QRegularExpressionMatch match = index.match(statement);
        if (match.hasMatch()) {
            drop << QStringLiteral("DROP INDEX ") + match.captured(1);
            create << statement;
        }
    }
    // Continues after the rows already there: with 1000 present and 1000000 wanted, i runs from
    // 1001 to 1000000. The number is six fixed digits and i padded to twelve, 18 characters in
    // all, so 1001 becomes 110101000000001001.
    const QString rows = QStringLiteral("(SELECT i, '110101' || lpad(i::text, 12, '0') AS n "
                                        "FROM generate_series(%1, %2) AS i) AS s")
                             .arg(have + 1)
                             .arg(citizens);
    // Gives the index builds at the end more memory. The setting lasts for the session, so it has
    // to come before them on the same connection.
    QStringList statements = {QStringLiteral("SET maintenance_work_mem = '256MB'")};
    statements << drop;
    // The photo is an MD5 of 32 hex digits repeated 16 times, 512 digits or 256 bytes, and differs
    // for each citizen. Both inserts draw on the same series, so each verification finds its
    // citizen by number.
    statements
        << QStringLiteral(
               "INSERT INTO citizen (NumberKey, IDCardNum, Name, sex, Folk, BirthDay, Address, "
               "NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd, Photo, NameSort, sexSort, "
               "FolkSort, AddressSort, NewAddressSort, IssueOrganSort, Desk) "
               "SELECT n, n, '张' || i, '男', '汉', '1980-05-01', '北京市东城区某街道' || i || '号', '', "
               "'北京市公安局东城分局', '2010-01-01', '2030-01-01', decode(repeat(md5(i::text), 16), "
               "'hex'), decode(md5('name' || i), 'hex'), '\\x4e'::bytea, '\\x48'::bytea, "
               "decode(md5('address' || i), 'hex'), ''::bytea, '\\x42'::bytea, 'preload' FROM ") +
               rows
        << QStringLiteral("INSERT INTO verification (EventKey, NumberKey, IDCardNum, CardTime, Desk) "
                          "SELECT gen_random_uuid(), n, n, '2023-01-01 08:00:00', 'preload' FROM ") +
               rows;
    statements << create;
    // Done now so that the planner has statistics and the load's dirty pages are written out
    // before anything is timed. PostgreSQL refuses VACUUM inside a transaction block, so this list
    // must not be wrapped in one.
    statements << QStringLiteral("VACUUM ANALYZE citizen") << QStringLiteral("VACUUM ANALYZE verification")
               << QStringLiteral("CHECKPOINT");
    return pg.exec(statements, kDatabase);
}

// The results for one server size, filled by main and printed by printSize; main also keeps them
// to compare the first size with the last.
struct SizeFigures
{
    qint64 citizens = 0;
    Figures stepWithout, stepWith, lateWithout, lateWith, toReceived, toSent, steadyBatch;
    double burstSeconds = 0, drainSeconds = 0, firstBatchSeconds = 0, sendingSeconds = 0;
    qint64 drained = 0;
    Figures drainStep, drainLate;
    double msPerEntry = 0;
    double entriesPerBatch = 0;
    // Set once the outage part has been measured; while it is false the drain's fields are not
    // printed.
    bool outage = false;
};

void printSize(const SizeFigures& f, int desks, int backlog)
{
    std::printf("\n== %lld citizens on the server ==\n\n", static_cast<long long>(f.citizens));
    std::printf("| %d desks, a card every 200 ms (ms)          | median | p99     | max     | cards |\n",
                desks);
    std::printf("|---------------------------------------------|-------:|--------:|--------:|------:|\n");
    const auto row = [](const char* what, const Figures& x) {
        std::printf("| %-43s | %6.2f | %7.2f | %7.2f | %5zu |\n", what, x.median, x.p99, x.max, x.count);
    };
    row("post-read step, no server", f.stepWithout);
    row("post-read step, with the server", f.stepWith);
    row("200 ms timer lateness, no server", f.lateWithout);
    row("200 ms timer lateness, with the server", f.lateWith);
    row("upload: local commit to server's Received", f.toReceived);
    row("upload: local commit to server's COMMIT", f.toSent);
    row("server transaction of a 1-entry batch", f.steadyBatch);
    // The floor of 1e-9 avoids a division by zero when there were no steady rounds; the ratio is
    // then 0. The 1.2x is only printed, and no result is checked against it.
    std::printf("\npost-read step with / without the server: median %.2fx, p99 %.2fx (allowed 1.2x)\n",
                f.stepWith.median / std::max(1e-9, f.stepWithout.median),
                f.stepWith.p99 / std::max(1e-9, f.stepWithout.p99));
    if (!f.outage)
        return;
    std::printf("\nOutage: %d desks, %d cards each while the server was down (%.1f s), then a card every 200 "
                "ms\n",
                desks, backlog, f.burstSeconds);
    std::printf(
        "  server started -> every outbox empty: %.1f s (first batch after %.1f s, the worker's retry "
        "wait; sending %.1f s); %lld entries sent\n",
        f.drainSeconds, f.firstBatchSeconds, f.sendingSeconds, static_cast<long long>(f.drained));
    std::printf("  server time per entry in the drain's batches: %.3f ms (%.0f entries a batch)\n",
                f.msPerEntry, f.entriesPerBatch);
    row("post-read step during the drain", f.drainStep);
    row("200 ms timer lateness during the drain", f.drainLate);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Several desks recording into one PostgreSQL server"));
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Working folder."),
                                       QStringLiteral("DIR"), QStringLiteral("/tmp/cardverify-server-bench"));
    const QCommandLineOption sizesOption(QStringLiteral("sizes"), QStringLiteral("Citizens on the server."),
                                         QStringLiteral("N,N"), QStringLiteral("1000,1000000"));
    const QCommandLineOption desksOption(QStringLiteral("desks"), QStringLiteral("Desks (default 4)."),
                                         QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption cardsOption(QStringLiteral("cards"),
                                         QStringLiteral("Cards per desk and steady run (default 150)."),
                                         QStringLiteral("N"), QStringLiteral("150"));
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"), QStringLiteral("Steady rounds, each without then with (default 2)."),
        QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption backlogOption(QStringLiteral("backlog"),
                                           QStringLiteral("Cards per desk during the outage; 0: no outage."),
                                           QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption burstOption(QStringLiteral("burst-interval"),
                                         QStringLiteral("Ms between cards during the outage (default 2)."),
                                         QStringLiteral("MS"), QStringLiteral("2"));
    const QCommandLineOption batchOption(
        QStringLiteral("batch"), QStringLiteral("Entries per server transaction (the program's own)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption reuseOption(
        QStringLiteral("reuse"), QStringLiteral("Keep each size's server in DIR/server-N and reuse it."));
    parser.addOptions({dirOption, sizesOption, desksOption, cardsOption, roundsOption, backlogOption,
                       burstOption, batchOption, reuseOption});
    parser.process(app);

    const QString dir = parser.value(dirOption);
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0755); // the server's own user reaches its folder
    const int deskCount = parser.value(desksOption).toInt();
    const int cards = parser.value(cardsOption).toInt();
    const int rounds = parser.value(roundsOption).toInt();
    const int backlog = parser.value(backlogOption).toInt();
    const int burstInterval = parser.value(burstOption).toInt();
    const int batchSize = parser.value(batchOption).toInt();
    std::vector<SizeFigures> all;

    for (const QString& sizeText : parser.value(sizesOption).split(QLatin1Char(','))) {
        const qint64 citizens = sizeText.toLongLong();
        // Declared before pg so that the PgServer is destroyed first and its temporary folder
        // after it.
        std::unique_ptr<QTemporaryDir> temp;
        std::unique_ptr<PgServer> pg;
        if (parser.isSet(reuseOption)) {
            pg = std::make_unique<PgServer>(dir + QStringLiteral("/server-") + sizeText);
        } else {
            temp = std::make_unique<QTemporaryDir>(dir + QStringLiteral("/server-XXXXXX"));
            pg = std::make_unique<PgServer>(temp->path());
        }
        // These are server command-line settings, so they are set before start. With fsync on, a
        // commit waits for the disk, and the transaction times include that; the larger WAL limit
        // makes checkpoints rarer during the load.
        pg->setOptions(QStringLiteral(" -c fsync=on -c max_wal_size=4GB"));
        QString error;
        if (!pg->start(&error)) {
            std::fprintf(stderr, "bench_server: %s\n", qPrintable(error));
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        if (!preload(*pg, citizens))
            return 1;
        SizeFigures f;
        // Counted rather than taken from the option, as a kept server also holds what earlier runs
        // added.
        f.citizens = pg->value(QStringLiteral("SELECT count(*) FROM citizen"), kDatabase).toLongLong();
        std::printf("%lld citizens, %lld verifications on the server, ready in %.1f s ",
                    static_cast<long long>(f.citizens),
                    pg->value(QStringLiteral("SELECT count(*) FROM verification"), kDatabase).toLongLong(),
                    clock.elapsed() / 1000.0);
        std::fflush(stdout);

        // Steady: rounds without, then with the server, so that a change of load meets both.
        std::vector<double> stepWithout, stepWith, lateWithout, lateWith, toReceived, toSent, steadyBatch;
        for (int round = 0; round < rounds; ++round) {
            for (const bool withServer : {false, true}) {
                DeskRun run;
                run.withServer = withServer;
                run.cards = cards;
                run.known = citizens;
                run.batch = batchSize;
                Desks desks = spawn(dir, *pg, run, deskCount);
                if (!waitAll(desks, QStringLiteral("ready"), 300000))
                    return 1;
                tell(desks, "go");
                // The allowance grows with the run: 150 cards at 200 ms take 30 s, and ten minutes
                // are added for the uploads.
                if (!waitAll(desks, QStringLiteral("sent"), qint64(cards) * kInterval + 600000) ||
                    !collect(desks))
                    return 1;
                for (auto& desk : desks) {
                    append(withServer ? stepWith : stepWithout, desk->result.value("steadyStepMs").toArray());
                    append(withServer ? lateWith : lateWithout, desk->result.value("steadyLateMs").toArray());
                    if (!withServer)
                        continue;
                    const std::vector<Entry> sent = entries(*desk, *pg);
                    // entries leaves out what it cannot match, so a shortfall is reported here
                    // instead of quietly thinning the latencies.
                    if (sent.size() != size_t(cards))
                        std::fprintf(stderr, "bench_server: %s: %zu of %d entries found on the server\n",
                                     qPrintable(desk->name), sent.size(), cards);
                    for (const Entry& entry : sent) {
                        // Received is the server's clock and Queued the desk's. They can be
                        // subtracted because the desks connect through a local socket, so both run
                        // on one machine.
                        toReceived.push_back(entry.received - entry.queued);
                        toSent.push_back(entry.sent - entry.queued);
                    }
                    // Only batches of one entry count, so that the median compares like with like
                    // between sizes; entries that went up together are left out of this row.
                    for (const Batch& batch : batches(sent, 0))
                        if (batch.entries == 1)
                            steadyBatch.push_back(batch.sent - batch.received);
                }
                std::printf(".");
                std::fflush(stdout);
            }
        }
        std::printf("\n");
        f.stepWithout = figures(stepWithout);
        f.stepWith = figures(stepWith);
        f.lateWithout = figures(lateWithout);
        f.lateWith = figures(lateWith);
        f.toReceived = figures(toReceived);
        f.toSent = figures(toSent);
        f.steadyBatch = figures(steadyBatch);

        if (backlog > 0) {
            DeskRun run;
            run.withServer = true;
            // A few cards go up first, so every desk has a working connection and an empty start
            // before the server goes away.
            run.cards = 10;
            run.backlog = backlog;
            run.burstInterval = burstInterval;
            run.known = citizens;
            run.batch = batchSize;
            Desks desks = spawn(dir, *pg, run, deskCount);
            if (!waitAll(desks, QStringLiteral("ready"), 300000))
                return 1;
            tell(desks, "go");
            if (!waitAll(desks, QStringLiteral("sent"), 600000))
                return 1;
            // Stopped only after every desk has said "sent", and before "burst", so the whole
            // backlog meets a missing server.
            pg->stop();
            QElapsedTimer burst;
            burst.start();
            tell(desks, "burst");
            if (!waitAll(desks, QStringLiteral("burst-done"), 3600000))
                return 1;
            f.burstSeconds = burst.elapsed() / 1000.0;
            if (!pg->start(&error)) {
                std::fprintf(stderr, "bench_server: %s\n", qPrintable(error));
                return 1;
            }
            // Taken once start has returned, so the server's own start-up is not part of the
            // drain. It also serves as the limit that keeps the batches from before the outage out
            // of the figures below.
            const double up = double(QDateTime::currentMSecsSinceEpoch());
            tell(desks, "up");
            if (!waitAll(desks, QStringLiteral("drained"), 3600000) || !collect(desks))
                return 1;
            std::vector<double> drainStep, drainLate;
            // Starting from `up` keeps the drain time from going negative. firstSent holds the
            // earliest Received, not a Sent, and 0 means that no batch has been seen yet.
            double drainedAt = up, firstSent = 0, lastSent = 0, batchMs = 0;
            qint64 batchEntries = 0, batchCount = 0;
            for (auto& desk : desks) {
                append(drainStep, desk->result.value("drainStepMs").toArray());
                append(drainLate, desk->result.value("drainLateMs").toArray());
                // The slowest desk decides, as the drain is over when the last outbox is empty.
                drainedAt = std::max(drainedAt, desk->result.value("drainedAt").toDouble());
                for (const Batch& batch : batches(entries(*desk, *pg), up)) {
                    firstSent = firstSent == 0 ? batch.received : std::min(firstSent, batch.received);
                    lastSent = std::max(lastSent, batch.sent);
                    // Adds up the transactions of all desks, although they overlap in time. The
                    // result is the server's time per entry, not elapsed time: 500 entries in 100
                    // ms and 300 in 60 ms give 160 / 800 = 0.2 ms.
                    batchMs += batch.sent - batch.received;
                    batchEntries += batch.entries;
                    ++batchCount;
                }
            }
            f.outage = true;
            f.drainSeconds = (drainedAt - up) / 1000.0;
            f.firstBatchSeconds = (firstSent - up) / 1000.0;
            f.sendingSeconds = (lastSent - firstSent) / 1000.0;
            // Includes the cards recorded while the backlog was draining, so it can exceed the
            // desks times the backlog.
            f.drained = batchEntries;
            f.msPerEntry = batchEntries > 0 ? batchMs / double(batchEntries) : 0;
            f.entriesPerBatch = batchCount > 0 ? double(batchEntries) / double(batchCount) : 0;
            f.drainStep = figures(drainStep);
            f.drainLate = figures(drainLate);
        }
        printSize(f, deskCount, backlog);
        std::fflush(stdout);
        all.push_back(f);
        pg->stop();
    }

    // Compares the first size with the last in the order given to --sizes, so the ratio shows
    // growth only when they ascend. It needs two sizes with an outage part.
    if (all.size() > 1 && all.front().outage && all.back().outage)
        std::printf("\nserver time per entry, %lld -> %lld citizens: %.3f -> %.3f ms (%.2fx); 1-entry batch "
                    "median %.2f -> %.2f ms (%.2fx)\n",
                    static_cast<long long>(all.front().citizens), static_cast<long long>(all.back().citizens),
                    all.front().msPerEntry, all.back().msPerEntry,
                    all.back().msPerEntry / std::max(1e-9, all.front().msPerEntry),
                    all.front().steadyBatch.median, all.back().steadyBatch.median,
                    all.back().steadyBatch.median / std::max(1e-9, all.front().steadyBatch.median));
    return 0;
}
