// Measures what the reading cycle itself costs per card, beside the reader library's own calls:
// the read attempt (decoding, display, region and check, photo file work, JPEG, display of the
// photo) and the post-read step (new address, validity test, recording into a real database).
// The cards come from the demo deck through the virtual reader; the window is a no-op host.
//
//   bench_cycle [--cards N] [--deck DIR] [--save-raw] [--same-people] [--locked N]
//
// Each card gets a number of its own unless --same-people is given, so that every recording adds a
// citizen with a photo (the costlier path). --locked N lets a second connection hold the database's
// write lock while the first N cards are read, prints how long each of their ticks held the thread,
// then lets go and counts what was kept and written afterwards.

#include "Clock.h"
#include "Database.h"
#include "IdNumber.h"
#include "ReadingCycle.h"
#include "Recording.h"
#include "VReaderState.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace cv;

namespace {

// The window, doing nothing but what a measurement needs: recording goes to the real database.
class BenchHost : public CycleHost
{
public:
    explicit BenchHost(Recorder& recorder) : m_recorder(recorder) {}

    // main fills these before it builds the cycle; each cycleSettings() call hands back a copy, so
    // a later change would show from the next call on.
    CycleSettings settings;
    // The last text the cycle set. main prints it when a card was not read, as the reason.
    QString status;
    // Goes up by at most one per recording, so cards that were kept and are written during a later
    // card's recording are not added one by one.
    int recorded = 0;
    // Recordings whose outcome said the database was locked.
    int kept = 0;
    // main sets it to 0 before each post-read tick, so a tick that records nothing counts as 0 and
    // not as the card before it.
    qint64 recordingNanos = 0; // of the last recording

    void setStatusText(const QString& text) override { status = text; }
    void setStartButtonCaption(const QString&) override {}
    void setReaderButtonsEnabled(bool) override {}
    // Emptied as well as refilled, because recordVerification() records whatever is held here.
    void clearCardDisplay() override { m_display = {}; }
    void showCard(const CardDisplay& card) override { m_display = card; }
    void showManagement(const QString&, const QString&, const QString&) override {}
    void setElapsedText(const QString&) override {}
    void setRegionText(const QString&) override {}
    void showNewAddress(const QString&) override {}
    void showPhoto(const QImage&) override {}
    void ShowMessageBox(const QString&, const QString&, MessageIcon) override {}
    void beep() override {}
    // Returns at once, so a pause the cycle asks for does not end up in the measured time.
    void wait(int) override {}
    void CheckHideAndClear() override {}
    void ArmAfterCard() override {}
    void FillAllTargets() override {}
    void FillTarget(int, const QString&) override {}
    bool managementFieldsShown() const override { return true; }
    CycleSettings cycleSettings() const override { return settings; }
    // Joins the fields last given to showCard() with the new address, birth date and photo path of
    // this call. The clock covers only record(), not the copying before it.
    QString recordVerification(const strInfo& card, const QString& photoJpeg) override
    {
        CardToRecord toRecord;
        toRecord.display = m_display;
        toRecord.esNewAddr = card.NewAddress;
        toRecord.BirthDate = card.BirthDate;
        toRecord.photoPath = photoJpeg;
        QElapsedTimer clock;
        clock.start();
        const RecordOutcome outcome = m_recorder.record(toRecord);
        recordingNanos = clock.nsecsElapsed();
        recorded += outcome.verificationAdded ? 1 : 0;
        kept += outcome.locked ? 1 : 0;
        return outcome.statusText;
    }
    void closeMainWindow() override {}

private:
    // Not owned; the recorder has to outlive the host.
    Recorder& m_recorder;
    CardDisplay m_display;
};

// One card as raw bytes, ready to be written into the virtual reader's folder.
struct DeckCard
{
    QByteArray card;       // text + photo block
    QByteArray newAddress; // empty: none
};

// Sorted by name, so that card i is the same in every run over the same deck. Card files that
// cannot be opened are left out; a missing folder gives an empty list, which main refuses.
QList<DeckCard> loadDeck(const QString& dir)
{
    QList<DeckCard> cards;
    const QDir deck(dir);
    for (const QString& name : deck.entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name)) {
        QFile card(deck.filePath(name));
        // Cutting the four characters of ".id2" gives the partner's name: "a.id2" goes with
        // "a.newaddr".
        QFile newAddress(deck.filePath(name.chopped(4) + QStringLiteral(".newaddr")));
        if (!card.open(QIODevice::ReadOnly))
            continue;
        cards << DeckCard{card.readAll(),
                          newAddress.open(QIODevice::ReadOnly) ? newAddress.readAll() : QByteArray()};
    }
    return cards;
}

// A number of its own for card i: a fixed region and birth date, i as sequence, a right check character.
void giveNumber(QByteArray& card, int i)
{
    // Every 1000 cards the birth date moves on a day, so the sequence stays at three digits and
    // numbers do not repeat. For i = 2345: 2 days after 1980-01-01 and sequence 345, giving the 17
    // characters 11010119800103345, to which the check character is added.
    const QString body = QStringLiteral("110101") + QDate(1980, 1, 1).addDays(i / 1000).toString("yyyyMMdd") +
                         QString::number(i % 1000).rightJustified(3, u'0');
    const QString number = DeriveIDNumber(body);
    // The card holds the number as 18 UTF-16 units, low byte first, in bytes 122 to 157: a "1"
    // becomes 0x31 0x00. The card must therefore be at least 158 bytes long. Nothing else in it
    // changes.
    for (int c = 0; c < 18; ++c) {
        card[122 + 2 * c] = static_cast<char>(number.at(c).unicode() & 0xFF);
        card[122 + 2 * c + 1] = static_cast<char>(number.at(c).unicode() >> 8);
    }
}

// Puts a card on the virtual reader within one session. The first step that fails stops the rest,
// but a session that was begun is ended in either case.
bool place(const DeckCard& card)
{
    vr_session s;
    if (!vr_begin(&s))
        return false;
    bool ok = vr_remove(&s, VR_FILE_CARDSTATE) &&
              vr_write(&s, VR_FILE_CARD, card.card.constData(), card.card.size());
    // Without the removal, a card that has no new address would be read with the one left by the
    // card before it.
    ok = ok && (card.newAddress.isEmpty()
                    ? vr_remove(&s, VR_FILE_NEWADDR)
                    : vr_write(&s, VR_FILE_NEWADDR, card.newAddress.constData(), card.newAddress.size()));
    vr_end(&s);
    return ok;
}

// Connects the virtual reader at a port and drops its old log; false when the session or either
// step fails.
bool plug(int port)
{
    vr_session s;
    if (!vr_begin(&s))
        return false;
    const bool ok = vr_plug(&s, port) && vr_remove(&s, VR_FILE_LOG);
    vr_end(&s);
    return ok;
}

// All in milliseconds.
struct Figures
{
    double median, p99, max;
};

// Takes its own copy because it sorts. The list must not be empty; main makes sure of that by
// refusing fewer than one card.
Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    // Picks a measured value, without averaging. Of 300 values the median is index 150 and p99
    // index 297, the third largest; of 50, p99 is index 49, the same as max.
    const auto at = [&ms](double q) {
        return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
    };
    return {at(0.5), at(0.99), ms.back()};
}

} // namespace

// Returns 2 when there is nothing to read, 1 when the setup or a card fails, and 0 after printing
// the table.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Time the reading cycle spends per card beside the reader library"));
    parser.addHelpOption();
    const QCommandLineOption cardsOption(QStringLiteral("cards"),
                                         QStringLiteral("Cards to read (default 300)."), QStringLiteral("N"),
                                         QStringLiteral("300"));
    const QCommandLineOption deckOption(QStringLiteral("deck"), QStringLiteral("The demo deck's folder."),
                                        QStringLiteral("DIR"), QStringLiteral(CARDVERIFY_DEMO_DECK));
    const QCommandLineOption rawOption(QStringLiteral("save-raw"),
                                       QStringLiteral("Also keep each raw card file."));
    const QCommandLineOption sameOption(
        QStringLiteral("same-people"),
        QStringLiteral("Keep the deck's numbers: citizens are known after a round."));
    const QCommandLineOption lockedOption(
        QStringLiteral("locked"), QStringLiteral("Cards read while another connection holds the write lock."),
        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({cardsOption, deckOption, rawOption, sameOption, lockedOption});
    parser.process(app);

    // Text that is not a number becomes 0 and is refused below.
    const int count = parser.value(cardsOption).toInt();
    const QList<DeckCard> deck = loadDeck(parser.value(deckOption));
    if (count < 1 || deck.isEmpty()) {
        std::fprintf(stderr, "bench_cycle: no cards to read (deck %s, --cards %s)\n",
                     qPrintable(parser.value(deckOption)), qPrintable(parser.value(cardsOption)));
        return 2;
    }

    // Declared before the database and the cycle, so that these are destroyed while their folders
    // still exist.
    QTemporaryDir readerDir, programDir;
    // Has to come before plug(), which makes the first calls to the virtual reader.
    qputenv("VREADER_DIR", readerDir.path().toLocal8Bit());
    if (!plug(1001)) {
        std::fprintf(stderr, "bench_cycle: cannot use the virtual reader's folder %s\n",
                     qPrintable(readerDir.path()));
        return 1;
    }
    Database db;
    QString error;
    if (!db.open(programDir.path(), &error)) {
        std::fprintf(stderr, "bench_cycle: %s\n", qPrintable(error));
        return 1;
    }

    Recorder recorder(db);
    BenchHost host(recorder);
    const int locked = parser.value(lockedOption).toInt();
    // A connection of its own, because SQLite's locks work between connections; the recorder's
    // would not be held up by its own transaction.
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    holder.setDatabaseName(db.filePath());
    // IMMEDIATE takes the write lock now, where a plain BEGIN would wait for the first write. The
    // transaction stays open until the ROLLBACK in the loop.
    if (locked > 0 && (!holder.open() || !QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE")))) {
        std::fprintf(stderr, "bench_cycle: cannot take the write lock\n");
        return 1;
    }
    std::vector<double> lockedTicks;
    host.settings.AutoPushDatabase = true;
    host.settings.bReadNewAddr = true;
    host.settings.bSaveSrv = parser.isSet(rawOption);
    ReadingCycle cycle(host, db.SearchSet(), programDir.path());
    cycle.FormCreateConnect();
    if (!cycle.reading()) {
        std::fprintf(stderr, "bench_cycle: the virtual reader was not found\n");
        return 1;
    }
    cycle.Timer1().stop(); // ticks are called here, one after another

    std::vector<double> readOwn, readLibrary, postOwn, postLibrary, recording;
    QElapsedTimer clock;
    for (int i = 0; i < count; ++i) {
        // A copy, so the new number does not change the deck, which starts over when it runs out:
        // with 5 deck cards, card 7 is deck card 2.
        DeckCard card = deck[i % deck.size()];
        if (!parser.isSet(sameOption))
            giveNumber(card.card, i);
        // Done before the clock starts, so writing the card's files is not measured.
        if (!place(card)) {
            std::fprintf(stderr, "bench_cycle: cannot place card %d\n", i);
            return 1;
        }

        // The library's time is counted from zero for each tick and taken off the total: a 12 ms
        // tick with 9 ms in the library leaves 3 ms for the program.
        cycle.resetLibraryNanoseconds();
        clock.start();
        cycle.Timer1Timer();
        const qint64 read = clock.nsecsElapsed();
        readOwn.push_back((read - cycle.libraryNanoseconds()) / 1e6);
        readLibrary.push_back(cycle.libraryNanoseconds() / 1e6);
        // The next tick is the post-read step only if this one read the card; otherwise the two
        // kinds of figures would mix.
        if (!cycle.postReadPending()) {
            std::fprintf(stderr, "bench_cycle: card %d was not read: %s\n", i, qPrintable(host.status));
            return 1;
        }

        host.recordingNanos = 0;
        cycle.resetLibraryNanoseconds();
        clock.start();
        cycle.Timer1Timer();
        recording.push_back(host.recordingNanos / 1e6);
        const qint64 post = clock.nsecsElapsed();
        // The whole tick counts here, library included, since that is how long the thread was
        // held. With --locked 3, cards 0 to 2 are recorded under the lock, which goes after the
        // third is timed.
        if (i < locked) {
            lockedTicks.push_back(post / 1e6);
            if (i + 1 == locked)
                QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"));
        }
        postOwn.push_back((post - cycle.libraryNanoseconds()) / 1e6);
        postLibrary.push_back(cycle.libraryNanoseconds() / 1e6);
    }

    if (locked > 0) {
        std::printf("Database locked for the first %d cards: each post-read tick held the thread (ms):",
                    locked);
        for (const double ms : lockedTicks)
            std::printf(" %.0f", ms);
        std::printf("\n%d kept while locked; the lock went before card %d, whose recording wrote the kept "
                    "ones first; %lld still kept at the end\n",
                    host.kept, locked + 1, static_cast<long long>(recorder.pendingCount()));
        // Counted in the table itself, so cards written later than their own tick are included.
        QSqlQuery rows(db.connection());
        rows.exec(QStringLiteral("SELECT COUNT(*) FROM CardTime"));
        rows.next();
        std::printf("verification rows in the database: %d of %d cards\n\n", rows.value(0).toInt(), count);
    }

    // Recording is a part of the post-read share, not an addition to it. Each list is sorted by
    // itself, so the figures of one column may come from different cards and need not add up.
    const Figures ro = figures(readOwn), rl = figures(readLibrary), po = figures(postOwn),
                  pl = figures(postLibrary), rec = figures(recording);
    std::printf("%d cards from %lld deck cards, %d recorded%s\n\n", count,
                static_cast<long long>(deck.size()), host.recorded,
                host.settings.bSaveSrv ? ", raw card files kept" : "");
    std::printf("| per card (ms)                       | median | p99    | max    |\n");
    std::printf("|-------------------------------------|--------|--------|--------|\n");
    std::printf("| read attempt, program's own share   | %6.2f | %6.2f | %6.2f |\n", ro.median, ro.p99,
                ro.max);
    std::printf("| read attempt, reader library        | %6.2f | %6.2f | %6.2f |\n", rl.median, rl.p99,
                rl.max);
    std::printf("| post-read step, program's own share | %6.2f | %6.2f | %6.2f |\n", po.median, po.p99,
                po.max);
    std::printf("|   of which recording (database)     | %6.2f | %6.2f | %6.2f |\n", rec.median, rec.p99,
                rec.max);
    std::printf("| post-read step, reader library      | %6.2f | %6.2f | %6.2f |\n", pl.median, pl.p99,
                pl.max);
    // Only printed for comparison; missing a target does not change the exit code.
    std::printf("\ntargets: read attempt < 10 ms, post-read step < 15 ms (program's own share)\n");
    return 0;
}
