// One desk in a process of its own: records cards into its file with the server's sending running,
// as the program does, so that a test can run several desks at once or kill one with SIGKILL.
//
// desk_child DIR SOCKETDIR DATABASE DESKNAME COUNT INTERVALMS NUMBERPREFIX [CLOCKOFFSETSECONDS] [same]
// Prints "recorded K" after each card and "sent" once everything is on the server, then exits.

#include "Clock.h"
#include "Database.h"
#include "Outbox.h"
#include "Recording.h"
#include "ServerSync.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 8) {
        std::fprintf(
            stderr,
            "usage: desk_child DIR SOCKETDIR DATABASE DESK COUNT INTERVALMS PREFIX [OFFSET] [same]\n");
        return 2;
    }
    const QString dir = args.at(1);
    const int count = args.at(5).toInt();
    const int interval = args.at(6).toInt();
    const QString prefix = args.at(7);
    const qint64 offset = args.size() > 8 ? args.at(8).toLongLong() : 0;
    const bool same = args.size() > 9 && args.at(9) == QLatin1String("same");

    cv::Database db;
    QString error;
    if (!db.open(dir, &error)) {
        std::fprintf(stderr, "open: %s\n", qPrintable(error));
        return 1;
    }
    while (db.integrity() == cv::Database::Integrity::Checking)
        QThread::msleep(10);

    cv::ServerSettings settings;
    settings.enabled = true;
    settings.host = args.at(2);
    settings.database = args.at(3);
    settings.user = QStringLiteral("desk");
    settings.sslMode = QStringLiteral("disable");
    settings.desk = args.at(4);
    cv::ServerSync sync(db, settings);
    sync.setRetryWaits(100, 500);
    sync.start();

    int recorded = 0;
    QTimer cards;
    cards.setInterval(interval);
    QObject::connect(&cards, &QTimer::timeout, [&] {
        if (recorded >= count) {
            cards.stop();
            return;
        }
        cv::CardToRecord card;
        const int index = same ? 0 : recorded;
        card.display.esID =
            prefix + QStringLiteral("%1").arg(index, 18 - int(prefix.size()), 10, QLatin1Char('0'));
        card.display.esName = QStringLiteral("桌面%1").arg(index);
        card.display.esSex = QStringLiteral("男");
        card.display.esFolk = QStringLiteral("汉");
        card.display.esAddr = QStringLiteral("北京市东城区");
        card.display.esIssue = QStringLiteral("北京市公安局");
        card.display.esBegin = QStringLiteral("2020.01.01");
        card.display.esEnd = QStringLiteral("2040.01.01");
        card.BirthDate = QStringLiteral("1990-01-01");
        card.photo = QByteArray("photo of ") + card.display.esID.toLatin1();
        card.checkTime = QDateTime::currentDateTime().addSecs(offset);
        const cv::RecordOutcome outcome = cv::RecordVerification(db, card, 5000);
        if (outcome.failed)
            std::fprintf(stderr, "card %d not recorded\n", recorded);
        ++recorded;
        std::printf("recorded %d\n", recorded);
        std::fflush(stdout);
        sync.wake();
    });
    QTimer done;
    done.setInterval(50);
    QObject::connect(&done, &QTimer::timeout, [&] {
        const cv::ServerStatus status = sync.status();
        // The status may be older than the last card: the file says whether anything still waits.
        if (recorded >= count && status.state == cv::ServerStatus::State::Connected && status.waiting == 0 &&
            cv::WaitingOutboxCount(db.connection()) == 0) {
            std::printf("sent\n");
            std::fflush(stdout);
            app.quit();
        }
    });
    cards.start();
    done.start();
    return app.exec();
}
