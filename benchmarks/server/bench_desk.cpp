// One desk of bench_server in a process of its own: records a card on a timer into its own file, as
// the reading cycle's post-read step does, with the server's sending running (or without a server),
// and writes how long each recording took and how late each tick of the timer came, as JSON.
//
//   bench_desk --dir DIR --desk NAME [--socket DIR --database NAME] --cards N [--interval MS]
//              [--burst N --burst-interval MS] [--known N] [--batch N] --prefix DIGITS --out FILE
//
// It prints "ready" once its file is open (and the server connected), then takes commands on its
// standard input, one a line:
//   go     records --cards cards every --interval ms; then "sent" once they are all on the server.
//          Without --burst it then writes its figures and exits; with it, it goes on recording at
//          the same rate and waits for:
//   burst  records --burst cards as fast as --burst-interval allows (the server is down: they wait in
//          the outbox), prints "burst-done", and goes on at --interval;
//   up     the server is back: goes on at --interval, and once the outbox is empty prints
//          "drained MS" (milliseconds since the epoch), writes its figures and exits.
//
// Half the cards are citizens the server already holds (numbers 110101 + 12 digits, 1..--known), half
// are new (--prefix + the card's index); each card has a photo of 4 KB of its own.

#include "Database.h"
#include "Outbox.h"
#include "Recording.h"
#include "ServerSync.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace cv;

namespace {

constexpr int kPhotoBytes = 4096;

enum class Phase { Idle, Cards, After, Burst, Down, Drain };

struct Samples
{
    std::vector<double> stepMs;
    std::vector<double> lateMs;
};

QJsonArray toJson(const std::vector<double>& values)
{
    QJsonArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QtMessageHandler g_defaultHandler = nullptr;

// The database driver complains of every statement it cannot free once the server has gone; the
// benchmark stops the server on purpose, so those lines are left out.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("Unable to free statement")))
        return;
    g_defaultHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    g_defaultHandler = qInstallMessageHandler(quietHandler);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("The desk's folder."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption deskOption(QStringLiteral("desk"), QStringLiteral("The desk's name."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption socketOption(QStringLiteral("socket"),
                                          QStringLiteral("The server's socket folder; none: no server."),
                                          QStringLiteral("DIR"));
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("The server's database."), QStringLiteral("NAME"),
                                            QStringLiteral("postgres"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("The server's role."),
                                        QStringLiteral("NAME"), QStringLiteral("desk"));
    const QCommandLineOption cardsOption(QStringLiteral("cards"), QStringLiteral("Cards on go."),
                                         QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"), QStringLiteral("Ms between cards."),
                                            QStringLiteral("MS"), QStringLiteral("200"));
    const QCommandLineOption burstOption(QStringLiteral("burst"), QStringLiteral("Cards on burst."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption burstIntervalOption(QStringLiteral("burst-interval"),
                                                 QStringLiteral("Ms between burst cards."),
                                                 QStringLiteral("MS"), QStringLiteral("2"));
    const QCommandLineOption knownOption(QStringLiteral("known"),
                                         QStringLiteral("Citizens the server holds (numbers 1..N)."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption prefixOption(QStringLiteral("prefix"),
                                          QStringLiteral("8 digits of new numbers."),
                                          QStringLiteral("DIGITS"), QStringLiteral("20000000"));
    const QCommandLineOption batchOption(QStringLiteral("batch"),
                                         QStringLiteral("Entries per server transaction; 0: the program's."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("The figures' JSON file."),
                                       QStringLiteral("FILE"));
    parser.addOptions({dirOption, deskOption, socketOption, databaseOption, userOption, cardsOption,
                       intervalOption, burstOption, burstIntervalOption, knownOption, prefixOption,
                       batchOption, outOption});
    parser.process(app);

    const int cards = parser.value(cardsOption).toInt();
    const int interval = parser.value(intervalOption).toInt();
    const int burst = parser.value(burstOption).toInt();
    const int burstInterval = parser.value(burstIntervalOption).toInt();
    const qint64 known = parser.value(knownOption).toLongLong();
    const QString prefix = parser.value(prefixOption);
    const bool withServer = parser.isSet(socketOption);

    Database db;
    QString error;
    if (!db.open(parser.value(dirOption), &error)) {
        std::fprintf(stderr, "bench_desk: %s\n", qPrintable(error));
        return 1;
    }
    while (db.integrity() == Database::Integrity::Checking)
        QThread::msleep(10);

    std::unique_ptr<ServerSync> sync;
    if (withServer) {
        ServerSettings settings;
        settings.enabled = true;
        settings.host = parser.value(socketOption);
        settings.database = parser.value(databaseOption);
        settings.user = parser.value(userOption);
        settings.sslMode = QStringLiteral("disable");
        settings.desk = parser.value(deskOption);
        sync = std::make_unique<ServerSync>(db, settings);
        if (parser.value(batchOption).toInt() > 0)
            sync->setBatchSize(parser.value(batchOption).toInt());
        sync->start();
        QElapsedTimer waited;
        waited.start();
        while (sync->status().state != ServerStatus::State::Connected) {
            if (waited.elapsed() > 60000) {
                std::fprintf(stderr, "bench_desk: not connected: %s\n", qPrintable(sync->status().detail));
                return 1;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    }
    const auto allSent = [&] {
        if (!sync)
            return true;
        // The status is the worker's last word, which may be older than the card just recorded:
        // the file says whether anything still waits.
        const ServerStatus status = sync->status();
        return status.state == ServerStatus::State::Connected && status.waiting == 0 &&
               WaitingOutboxCount(db.connection()) == 0;
    };

    QRandomGenerator random(quint32(qHash(parser.value(deskOption))));
    QByteArray photo(kPhotoBytes, '\0');
    random.fillRange(reinterpret_cast<quint32*>(photo.data()), kPhotoBytes / 4);

    Phase phase = Phase::Idle;
    Samples steady, drain;
    int recorded = 0;
    int burstLeft = 0;
    int failed = 0;
    qint64 drainedAt = 0;

    const auto recordOne = [&]() -> double {
        CardToRecord card;
        const bool isKnown = known > 0 && recorded % 2 == 0;
        card.display.esID = isKnown ? QStringLiteral("110101") +
                                          QString::number(random.bounded(known) + 1).rightJustified(12, u'0')
                                    : prefix + QString::number(recorded).rightJustified(10, u'0');
        card.display.esName = QStringLiteral("柜台%1").arg(recorded);
        card.display.esSex = QStringLiteral("男");
        card.display.esFolk = QStringLiteral("汉");
        card.display.esAddr = QStringLiteral("北京市东城区某街道%1号").arg(recorded);
        card.display.esIssue = QStringLiteral("北京市公安局东城分局");
        card.display.esBegin = QStringLiteral("2020.01.01");
        card.display.esEnd = QStringLiteral("2040.01.01");
        card.BirthDate = QStringLiteral("1990-01-01");
        std::memcpy(photo.data(), &recorded, sizeof recorded); // a photo of its own
        card.photo = photo;
        QElapsedTimer clock;
        clock.start();
        const RecordOutcome outcome = RecordVerification(db, card);
        const double ms = clock.nsecsElapsed() / 1e6;
        if (outcome.failed || outcome.locked)
            ++failed;
        ++recorded;
        if (sync)
            sync->wake();
        return ms;
    };

    // Ticks at fixed deadlines, so that a late tick shows as lateness rather than moving the next.
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceStart;
    qint64 deadline = 0; // ns since sinceStart
    int cardsLeft = 0;
    const auto schedule = [&](int ms) {
        deadline += qint64(ms) * 1000000;
        const qint64 now = sinceStart.nsecsElapsed();
        if (deadline < now - qint64(ms) * 1000000) // far behind (after the burst): start again from now
            deadline = now;
        // Rounded up: a millisecond timer never fires before the deadline.
        tick.start(int(std::max<qint64>(0, (deadline - now + 999999) / 1000000)));
    };
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double late = (sinceStart.nsecsElapsed() - deadline) / 1e6;
        const double step = recordOne();
        switch (phase) {
        case Phase::Cards:
            steady.lateMs.push_back(late);
            steady.stepMs.push_back(step);
            if (--cardsLeft == 0)
                phase = Phase::After;
            break;
        case Phase::Burst:
            if (--burstLeft == 0) {
                phase = Phase::Down;
                say("burst-done");
            }
            break;
        case Phase::Drain:
            drain.lateMs.push_back(late);
            drain.stepMs.push_back(step);
            break;
        default:
            break;
        }
        schedule(phase == Phase::Burst ? burstInterval : interval);
    });

    const auto finish = [&] {
        QJsonObject out;
        out.insert(QStringLiteral("desk"), parser.value(deskOption));
        out.insert(QStringLiteral("recorded"), recorded);
        out.insert(QStringLiteral("failed"), failed);
        out.insert(QStringLiteral("steadyStepMs"), toJson(steady.stepMs));
        out.insert(QStringLiteral("steadyLateMs"), toJson(steady.lateMs));
        out.insert(QStringLiteral("drainStepMs"), toJson(drain.stepMs));
        out.insert(QStringLiteral("drainLateMs"), toJson(drain.lateMs));
        out.insert(QStringLiteral("drainedAt"), drainedAt);
        QFile file(parser.value(outOption));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(out).toJson()) < 0) {
            std::fprintf(stderr, "bench_desk: cannot write %s\n", qPrintable(file.fileName()));
            QCoreApplication::exit(1);
            return;
        }
        file.close();
        tick.stop();
        QCoreApplication::quit();
    };

    // The state of the sending, looked at often enough for the drain time.
    bool saidSent = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (phase == Phase::After && !saidSent && allSent()) {
            saidSent = true;
            say("sent");
            if (burst == 0)
                finish();
        } else if (phase == Phase::Drain && drainedAt == 0 && allSent()) {
            drainedAt = QDateTime::currentMSecsSinceEpoch();
            say("drained " + QByteArray::number(drainedAt));
            finish();
        }
    });
    watch.start();

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) { // the benchmark went away
            commands.setEnabled(false);
            QCoreApplication::exit(1);
            return;
        }
        input.append(buffer, n);
        qsizetype end;
        while ((end = input.indexOf('\n')) >= 0) {
            const QByteArray command = input.left(end).trimmed();
            input.remove(0, end + 1);
            if (command == "go" && phase == Phase::Idle) {
                phase = cards > 0 ? Phase::Cards : Phase::After;
                cardsLeft = cards;
                sinceStart.start();
                deadline = 0;
                tick.start(0);
            } else if (command == "burst" && burst > 0) {
                burstLeft = burst;
                phase = Phase::Burst;
            } else if (command == "up") {
                phase = Phase::Drain;
            }
        }
    });

    say("ready");
    return app.exec();
}
