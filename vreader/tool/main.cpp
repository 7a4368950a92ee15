// vreader: controls the virtual card reader (libsdtapi/libWltRS) through its state directory,
// makes card files and the demo deck.
#include "CardFile.h"
#include "Deck.h"
#include "Portrait.h"
#include "VReaderState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace vreader;

namespace {

// Exit codes: 2 for a command line that cannot be accepted, 1 for an operation that failed, and 0
// from commands that succeed. usage() and fail() return them, and main passes a command's result
// on as the exit status.
constexpr int kUsageError = 2;
constexpr int kFailure = 1;

// The help command prints this text as it stands. The defaults named in it (port 1001, 4 seconds,
// 1 second) are repeated as initial values in cmdPlug and cmdDemo, so both places have to change
// together.
const char* const kUsage = R"(Usage: vreader [--dir DIR] COMMAND [ARGUMENTS]

The virtual card reader keeps its state in a directory ($VREADER_DIR, else
$XDG_RUNTIME_DIR/vreader, else /tmp/vreader-UID); --dir chooses another one.

Reader:
  status                      show the reader's state
  plug [PORT]                 the reader answers on PORT (default 1001; 1-16, 21-24 serial,
                              1001-1016 USB)
  unplug                      the reader answers on no port
  place FILE.id2              put a card on the reader (with FILE.newaddr / FILE.mng if present)
  remove                      take the card off the reader
  refind on|off               find the same card again after it was read (default off)
  sam ok|fail|second          the security module answers; fails; fails the first status
                              query after each opening of the port, then answers
  baud RATE                   the security module's current serial rate
  newaddr TEXT|--hex HEX|--clear
                              the new address of the card on the reader
  mng HEX|--clear             the card's 28 bytes of management data (56 hex digits)
  force FUNCTION RESULT...    queue results the function returns instead of working, in
                              order; "pass" lets one call work normally. FUNCTION is
                              SDT_OpenPort, SDT_StartFindIDCard, ... or GetBmp
  force --clear [FUNCTION]    drop queued results; "force" alone lists them
  log [--clear]               the call log: FUNCTION PORT RESULT per call (GetBmp logs
                              the interface in the port column)
  reset                       unplugged, no card, defaults, empty log

Cards:
  make FILE.id2 --name N --sex C --nation CC --birth YYYYMMDD --address A --number N
       --authority A --from YYYYMMDD --to YYYYMMDD|长期 (--photo PICTURE | --portrait LOOK)
       [--new-address A] [--mng HEX]
                              make a card file; a 17-digit number gets its check character
  make FILE.id2 --kind J|I|Y FIELDS... (--photo PICTURE | --portrait LOOK)
                              a card of another kind, with its own fields:
                              J (residence permit): --name --sex --birth --address --number
                                --authority --from --to --pass-number --issue-count
                              I (foreigner card, 2017): --english-name --sex --number
                                --nationality [--name] --from --to --birth --card-version
                                --authority-code; 14 characters get the check character
                              Y (foreigner card, 2023): --name --sex --renewal-count --birth
                                --english-name --number --from --to --nationality
                                [--earlier-link]
  show FILE.id2 [--photo OUT.png]
                              print a card file's fields (and save its photo)
  deck DIR                    write the demo deck (cards and portraits) into DIR
  demo [--deck DIR] [--seconds S] [--gap S] [--rounds N] [--port PORT]
                              place the demo deck's cards one after another, S seconds each
                              (default 4), removed for --gap seconds (default 1) between
                              cards, until stopped (or N rounds)
)";

// Flushes after each line, so that output sent to a pipe or a file appears while a long-running
// demo is still going and not only when the buffer fills.
void say(const QString& text)
{
    std::fputs(qPrintable(text + u'\n'), stdout);
    std::fflush(stdout);
}

// Hands back the exit code it was given, so a command can report and leave in one statement:
// return fail(...).
int fail(const QString& text, int code = kFailure)
{
    std::fputs(qPrintable(QStringLiteral("vreader: ") + text + u'\n'), stderr);
    return code;
}

// Like fail(), but with exit code 2 and a pointer to the help text, for mistakes in the arguments.
int usage(const QString& text)
{
    return fail(text + QStringLiteral("\n(see vreader --help)"), kUsageError);
}

// The state directory, locked for the life of the object.
class Session
{
public:
    // A constructor cannot return a result, so vr_begin's outcome is kept in ok; test it before
    // using the other members. The member initialisers run before this body, so s is already
    // zeroed when vr_begin gets it.
    Session() { ok = vr_begin(&s) != 0; }
    ~Session() { vr_end(&s); }
    // A copy would make vr_end run twice for the same session, so an object is only passed by
    // reference.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ok = false;
    vr_session s{};
    const vr_session* operator->() const { return &s; }
    const vr_session* get() const { return &s; }

    // Reads at most cap bytes (65536 by default). A failed read and an empty entry both give an
    // empty array, so callers treat the two alike and check the size when they need an exact
    // length.
    QByteArray read(const char* name, size_t cap = 1 << 16) const
    {
        QByteArray data(qsizetype(cap), '\0');
        const long n = vr_read(&s, name, data.data(), cap);
        if (n < 0)
            return {};
        // Clamped to cap, so a count larger than the buffer can never make the array grow past the
        // bytes that were asked for.
        data.resize(qMin<qsizetype>(n, qsizetype(cap)));
        return data;
    }
    bool exists(const char* name) const { return QFile::exists(path(name)); }
    // Reads a small setting as UTF-8 text through a 4096-byte buffer. An empty result stands for
    // "not set", which the commands turn into their default.
    QString text(const char* name) const
    {
        char buf[4096];
        return vr_read_text(&s, name, buf, sizeof buf) ? QString::fromUtf8(buf) : QString();
    }
    bool write(const char* name, const QByteArray& data) const
    {
        return vr_write(&s, name, data.constData(), size_t(data.size())) != 0;
    }
    bool writeText(const char* name, const QString& text) const
    {
        return vr_write_text(&s, name, text.toUtf8().constData()) != 0;
    }
    bool remove(const char* name) const { return vr_remove(&s, name) != 0; }
    // The full name of an entry, for error messages and for code that opens the file with Qt
    // instead of going through vr_read.
    QString path(const char* name) const
    {
        return QString::fromLocal8Bit(s.dir) + u'/' + QLatin1String(name);
    }
    QString dir() const { return QString::fromLocal8Bit(s.dir); }
};

// A macro because it has to declare a variable in the caller's scope and also return from the
// caller; it therefore fits only functions returning int. The session lasts to the end of the
// enclosing block, so put braces around it where the lock must end earlier, as cmdDemo does.
#define OPEN_SESSION(session)                                                                                \
    Session session;                                                                                         \
    if (!session.ok)                                                                                         \
        return fail(                                                                                         \
            QStringLiteral("cannot use the state directory (set VREADER_DIR to a directory of yours)"));

// The one list of functions whose results can be forced. Each name is appended to
// VR_FILE_FORCE_PREFIX to form the entry holding its queue, so the spelling here is also the
// spelling in the state directory. Status, force and reset walk this list; a name left out of it
// is neither shown nor cleared.
const QStringList& functionNames()
{
    static const QStringList names = {
        QStringLiteral("SDT_OpenPort"),        QStringLiteral("SDT_ClosePort"),
        QStringLiteral("SDT_GetSAMStatus"),    QStringLiteral("SDT_ResetSAM"),
        QStringLiteral("SDT_StartFindIDCard"), QStringLiteral("SDT_SelectIDCard"),
        QStringLiteral("SDT_ReadBaseMsg"),     QStringLiteral("SDT_ReadNewAppMsg"),
        QStringLiteral("SDT_ReadMngInfo"),     QStringLiteral("SDT_GetCOMBaud"),
        QStringLiteral("SDT_SetCOMBaud"),      QStringLiteral("GetBmp"),
    };
    return names;
}

// Finds the listed spelling of a function name, ignoring case and allowing the SDT_ prefix to be
// left out: "openport" matches "SDT_OpenPort" because the text after its first 4 characters is
// compared too. Returns an empty string for an unknown name. Use the result, not the typed text,
// to build an entry name.
QString canonicalFunction(const QString& name)
{
    for (const QString& f : functionNames()) {
        if (f.compare(name, Qt::CaseInsensitive) == 0)
            return f;
        if (f.startsWith(QStringLiteral("SDT_")) && f.mid(4).compare(name, Qt::CaseInsensitive) == 0)
            return f;
    }
    return {};
}

// Writes *port only on success, so a default that the caller put there survives a refused text.
bool parsePort(const QString& text, int32_t* port)
{
    bool ok = false;
    const int p = text.toInt(&ok);
    if (!ok || !vr_valid_port(p))
        return false;
    *port = p;
    return true;
}

// Ports above 1000 are labelled USB, the others serial: 1001 gives "1001 (USB)" and 3 gives "3
// (serial)".
QString portText(int32_t port)
{
    return QStringLiteral("%1 (%2)").arg(port).arg(port > 1000 ? QStringLiteral("USB")
                                                               : QStringLiteral("serial"));
}

// Needs only the text part at the start of a card file, so the photo bytes are cut off before
// parsing. The values go into one arg() call, which substitutes in a single pass; a "%2" inside a
// name is then printed as it is.
QString describeCard(const QByteArray& data)
{
    const CardFields f = parseTextBlock(data.left(VR_CARD_TEXT_SIZE));
    return QStringLiteral("%1, %2, valid %3-%4").arg(f.name, f.number, f.validFrom, f.validTo);
}

// --- reader commands ---------------------------------------------------------------------

int cmdStatus(const QStringList& args)
{
    if (!args.isEmpty())
        return usage(QStringLiteral("status takes no arguments"));
    OPEN_SESSION(s);
    say(QStringLiteral("state directory: %1").arg(s.dir()));
    int32_t port = 0;
    // The condition is evaluated before either branch, so vr_plugged has filled in port by the
    // time portText reads it.
    say(vr_plugged(s.get(), &port, nullptr) ? QStringLiteral("reader: plugged on port %1").arg(portText(port))
                                            : QStringLiteral("reader: unplugged"));
    const QByteArray card = s.read(VR_FILE_CARD);
    // The exact size decides whether there is a card: a missing entry reads as empty and a
    // shortened one has another length, and both are shown as no card.
    if (card.size() == VR_CARD_FILE_SIZE) {
        QString source = s.text("card.source");
        say(QStringLiteral("card: %1%2")
                .arg(describeCard(card), source.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(source)));
        const QString st = s.text(VR_FILE_CARDSTATE);
        const QStringList flags = st.split(u' ', Qt::SkipEmptyParts);
        // The state is three flags separated by spaces, for found, selected and read. "1 1 0"
        // prints "found, selected" and "0 0 0" prints "placed". Without three flags the card
        // counts as not yet found, which is how placeCard leaves it by removing this entry.
        if (flags.size() == 3) {
            QStringList state;
            if (flags[0] == u"1")
                state << QStringLiteral("found");
            if (flags[1] == u"1")
                state << QStringLiteral("selected");
            if (flags[2] == u"1")
                state << QStringLiteral("read (not found again until placed again)");
            say(QStringLiteral("card state: %1")
                    .arg(state.isEmpty() ? QStringLiteral("placed") : state.join(u", ")));
        } else {
            say(QStringLiteral("card state: placed, not yet found"));
        }
        const QByteArray nad = s.read(VR_FILE_NEWADDR);
        say(QStringLiteral("new address: %1")
                .arg(nad.isEmpty() ? QStringLiteral("none") : u'"' + parseNewAddressBlock(nad) + u'"'));
        const QByteArray mng = s.read(VR_FILE_MNG);
        say(QStringLiteral("management data: %1")
                .arg(mng.size() == VR_MNG_SIZE ? QString::fromLatin1(mng.toHex().toUpper())
                                               : QStringLiteral("derived from the card")));
    } else {
        say(QStringLiteral("card: none"));
    }
    // The settings below may be absent, and each absent one is shown with its default. That is why
    // reset can restore the defaults just by removing entries.
    const QString sam = s.text(VR_FILE_SAM);
    say(QStringLiteral("security module: %1").arg(sam.isEmpty() ? QStringLiteral("ok") : sam));
    const QString baud = s.text(VR_FILE_BAUD);
    say(QStringLiteral("baud rate: %1").arg(baud.isEmpty() ? QString::number(VR_DEFAULT_BAUD) : baud));
    const QString refind = s.text(VR_FILE_REFIND);
    say(QStringLiteral("refind: %1").arg(refind.isEmpty() ? QStringLiteral("off") : refind));
    for (const QString& f : functionNames()) {
        const QString queue = s.text((VR_FILE_FORCE_PREFIX + f).toLatin1().constData());
        if (!queue.isEmpty())
            say(QStringLiteral("forced: %1 %2").arg(f, queue));
    }
    return 0;
}

// The arguments are checked before the session is opened, so a mistyped command does not touch the
// state directory or wait for its lock.
int cmdPlug(const QStringList& args)
{
    int32_t port = 1001;
    if (args.size() > 1)
        return usage(QStringLiteral("plug takes at most one port"));
    if (args.size() == 1 && !parsePort(args[0], &port))
        return usage(QStringLiteral("\"%1\" is not a reader port (1-16, 21-24, 1001-1016)").arg(args[0]));
    OPEN_SESSION(s);
    if (!vr_plug(s.get(), port))
        return fail(QStringLiteral("cannot write %1").arg(s.path(VR_FILE_PORT)));
    say(QStringLiteral("reader plugged on port %1").arg(portText(port)));
    return 0;
}

int cmdUnplug(const QStringList& args)
{
    if (!args.isEmpty())
        return usage(QStringLiteral("unplug takes no arguments"));
    OPEN_SESSION(s);
    // Being unplugged is stored as the absence of the port entry, so there is nothing to write.
    if (!s.remove(VR_FILE_PORT))
        return fail(QStringLiteral("cannot remove %1").arg(s.path(VR_FILE_PORT)));
    say(QStringLiteral("reader unplugged"));
    return 0;
}

// Returns the whole card file, or an empty array with *error set. A good card file has a fixed
// length above zero, so callers can take an empty result as failure.
QByteArray readCardFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return {};
    }
    // Asks for one byte more than a card file has. A longer file then shows by its size without
    // being read to the end, and the message takes the true length from QFileInfo.
    const QByteArray data = file.read(VR_CARD_FILE_SIZE + 1);
    if (data.size() != VR_CARD_FILE_SIZE) {
        *error = QStringLiteral("%1 is not a card file: %2 bytes, a card file has %3 (256 text + 1024 photo)")
                     .arg(path)
                     .arg(QFileInfo(path).size())
                     .arg(VR_CARD_FILE_SIZE);
        return {};
    }
    return data;
}

// Puts a card on the reader: the card and its sidecars change in one locked step, and the
// reader's memory of the previous card is gone.
bool placeCard(const Session& s, const QString& path, QString* error)
{
    // The card and both sidecars are read and checked before the first change to the state, so a
    // bad file leaves the card now on the reader as it was.
    const QByteArray card = readCardFile(path, error);
    if (card.isEmpty())
        return false;
    QByteArray nad, mng;
    const QString nadPath = sidecarPath(path, QStringLiteral(".newaddr"));
    const QString mngPath = sidecarPath(path, QStringLiteral(".mng"));
    if (QFile::exists(nadPath)) {
        QFile f(nadPath);
        // The extra byte reveals a sidecar over the limit: one of exactly VR_NEWADDR_MAX bytes
        // passes, one more byte is refused. The management data below is stricter and must have
        // exactly VR_MNG_SIZE bytes.
        if (!f.open(QIODevice::ReadOnly) || (nad = f.read(VR_NEWADDR_MAX + 1)).size() > VR_NEWADDR_MAX) {
            *error =
                QStringLiteral("%1: unreadable or longer than %2 bytes").arg(nadPath).arg(VR_NEWADDR_MAX);
            return false;
        }
    }
    if (QFile::exists(mngPath)) {
        QFile f(mngPath);
        if (!f.open(QIODevice::ReadOnly) || (mng = f.read(VR_MNG_SIZE + 1)).size() != VR_MNG_SIZE) {
            *error = QStringLiteral("%1: management data must be %2 bytes").arg(mngPath).arg(VR_MNG_SIZE);
            return false;
        }
    }
    // A sidecar the new card lacks is removed from the state, or the new card would show the
    // previous card's address or management data. An empty .newaddr file counts as absent. The
    // chain stops at the first step that fails. The source path is stored as absolute, so that
    // status shows a usable path from any working directory.
    bool ok = s.remove(VR_FILE_CARDSTATE) && s.write(VR_FILE_CARD, card) &&
              (nad.isEmpty() ? s.remove(VR_FILE_NEWADDR) : s.write(VR_FILE_NEWADDR, nad)) &&
              (mng.isEmpty() ? s.remove(VR_FILE_MNG) : s.write(VR_FILE_MNG, mng)) &&
              s.writeText("card.source", QFileInfo(path).absoluteFilePath());
    if (!ok)
        *error = QStringLiteral("cannot write the state directory %1").arg(s.dir());
    return ok;
}

// Removes the same five entries that placeCard sets; an entry added there has to be added here
// too. The card goes first, so a later failure still leaves the reader without a card. The caller
// supplies the open session, which lets reset and the demo use this as part of a longer step.
bool removeCard(const Session& s)
{
    return s.remove(VR_FILE_CARD) && s.remove(VR_FILE_CARDSTATE) && s.remove(VR_FILE_NEWADDR) &&
           s.remove(VR_FILE_MNG) && s.remove("card.source");
}

int cmdPlace(const QStringList& args)
{
    if (args.size() != 1)
        return usage(QStringLiteral("place takes one card file"));
    OPEN_SESSION(s);
    QString error;
    if (!placeCard(s, args[0], &error))
        return fail(error);
    // Read back from the state directory rather than from the file, so the message describes the
    // card that was actually stored.
    say(QStringLiteral("card placed: %1").arg(describeCard(s.read(VR_FILE_CARD))));
    return 0;
}

int cmdRemove(const QStringList& args)
{
    if (!args.isEmpty())
        return usage(QStringLiteral("remove takes no arguments"));
    OPEN_SESSION(s);
    if (!removeCard(s))
        return fail(QStringLiteral("cannot change the state directory %1").arg(s.dir()));
    say(QStringLiteral("card removed"));
    return 0;
}

// Serves the settings that hold one word out of a fixed list, refind and sam. The match is exact,
// including case, so "ON" is refused, and the word is stored as typed for cmdStatus to print.
int cmdChoice(const QString& command, const QStringList& args, const QStringList& choices, const char* file)
{
    if (args.size() != 1 || !choices.contains(args[0]))
        return usage(QStringLiteral("%1 takes one of: %2").arg(command, choices.join(u' ')));
    OPEN_SESSION(s);
    if (!s.writeText(file, args[0]))
        return fail(QStringLiteral("cannot write %1").arg(s.path(file)));
    say(QStringLiteral("%1: %2").arg(command, args[0]));
    return 0;
}

int cmdBaud(const QStringList& args)
{
    bool ok = false;
    // With the wrong number of arguments ok stays false, so the single test below covers the
    // count, text that is no number, negative numbers and overflow. Zero is refused separately
    // because it parses well.
    const uint rate = args.size() == 1 ? args[0].toUInt(&ok) : 0;
    if (!ok || rate == 0)
        return usage(QStringLiteral("baud takes one rate, such as 115200"));
    OPEN_SESSION(s);
    // Stores the parsed number and not the typed text, so "0115200" is saved as "115200".
    if (!s.writeText(VR_FILE_BAUD, QString::number(rate)))
        return fail(QStringLiteral("cannot write %1").arg(s.path(VR_FILE_BAUD)));
    say(QStringLiteral("baud rate: %1").arg(rate));
    return 0;
}

// Takes a text to be encoded, a ready-made block in hexadecimal, or --clear. The first argument
// selects the form, and each form then checks its own argument count.
int cmdNewAddress(const QStringList& args)
{
    if (args.isEmpty() || args.size() > 2)
        return usage(QStringLiteral("newaddr takes TEXT, --hex HEX or --clear"));
    OPEN_SESSION(s);
    if (args[0] == u"--clear") {
        if (args.size() != 1)
            return usage(QStringLiteral("newaddr --clear takes nothing more"));
        if (!s.remove(VR_FILE_NEWADDR))
            return fail(QStringLiteral("cannot remove %1").arg(s.path(VR_FILE_NEWADDR)));
        say(QStringLiteral("new address: none"));
        return 0;
    }
    QByteArray block;
    if (args[0] == u"--hex") {
        if (args.size() != 2)
            return usage(QStringLiteral("newaddr --hex takes the block in hexadecimal"));
        QString hex = args[1];
        // Spaces are dropped before the conversion because the check below expects two characters
        // for each byte: "61 62" becomes "6162", 4 characters for 2 bytes.
        hex.remove(u' ');
        block = QByteArray::fromHex(hex.toLatin1());
        if (block.isEmpty() || block.size() * 2 != hex.size() || block.size() > VR_NEWADDR_MAX)
            return usage(QStringLiteral("\"%1\" is not a block of 1 to %2 bytes in hexadecimal")
                             .arg(args[1])
                             .arg(VR_NEWADDR_MAX));
    } else {
        if (args.size() != 1)
            return usage(QStringLiteral("newaddr takes one text (quote it)"));
        QString error;
        if (!buildNewAddressBlock(args[0], &block, &error))
            return usage(error);
    }
    // Only a note; the block is written with or without a card. A later place command replaces it
    // with that card's own .newaddr, or removes it when the card has none.
    if (!s.exists(VR_FILE_CARD))
        say(QStringLiteral(
            "note: no card on the reader; the new address waits for the next card placed by hand"));
    if (!s.write(VR_FILE_NEWADDR, block))
        return fail(QStringLiteral("cannot write %1").arg(s.path(VR_FILE_NEWADDR)));
    say(QStringLiteral("new address block: %1 bytes").arg(block.size()));
    return 0;
}

int cmdManagement(const QStringList& args)
{
    if (args.size() != 1)
        return usage(QStringLiteral("mng takes 56 hexadecimal digits or --clear"));
    OPEN_SESSION(s);
    if (args[0] == u"--clear") {
        if (!s.remove(VR_FILE_MNG))
            return fail(QStringLiteral("cannot remove %1").arg(s.path(VR_FILE_MNG)));
        say(QStringLiteral("management data: derived from the card"));
        return 0;
    }
    QByteArray bytes;
    QString error;
    // The digits are checked before anything is written, so a refused text leaves the earlier
    // management data in place.
    if (!parseManagementHex(args[0], &bytes, &error))
        return usage(error);
    if (!s.write(VR_FILE_MNG, bytes))
        return fail(QStringLiteral("cannot write %1").arg(s.path(VR_FILE_MNG)));
    say(QStringLiteral("management data: %1").arg(QString::fromLatin1(bytes.toHex().toUpper())));
    return 0;
}

// Without arguments it lists the queues, with --clear it drops one or all of them, and otherwise
// it adds results to the queue of one function.
int cmdForce(const QStringList& args)
{
    OPEN_SESSION(s);
    if (args.isEmpty()) {
        bool any = false;
        for (const QString& f : functionNames()) {
            const QString queue = s.text((VR_FILE_FORCE_PREFIX + f).toLatin1().constData());
            if (!queue.isEmpty()) {
                say(QStringLiteral("%1 %2").arg(f, queue));
                any = true;
            }
        }
        if (!any)
            say(QStringLiteral("no forced results"));
        return 0;
    }
    if (args[0] == u"--clear") {
        if (args.size() > 2)
            return usage(QStringLiteral("force --clear takes at most one function"));
        // Starts from all functions and narrows to one if a name is given, so a single loop serves
        // both forms of --clear.
        QStringList functions = functionNames();
        if (args.size() == 2) {
            const QString f = canonicalFunction(args[1]);
            if (f.isEmpty())
                return usage(QStringLiteral("unknown function \"%1\"; one of: %2")
                                 .arg(args[1], functionNames().join(u' ')));
            functions = {f};
        }
        for (const QString& f : functions)
            if (!s.remove((VR_FILE_FORCE_PREFIX + f).toLatin1().constData()))
                return fail(QStringLiteral("cannot change the state directory %1").arg(s.dir()));
        say(QStringLiteral("forced results cleared"));
        return 0;
    }
    const QString function = canonicalFunction(args[0]);
    if (function.isEmpty())
        return usage(
            QStringLiteral("unknown function \"%1\"; one of: %2").arg(args[0], functionNames().join(u' ')));
    if (args.size() < 2)
        return usage(QStringLiteral("force %1 needs at least one result").arg(function));
    // All results are checked before the queue is written, so one bad value among several leaves
    // the queue unchanged.
    QStringList values;
    for (const QString& v : args.mid(1)) {
        int32_t value;
        // The value is parsed only to see that it is valid; the queue keeps the text as typed,
        // decimal or hexadecimal. "pass" has to be in lower case.
        if (v != u"pass" && !vr_parse_result(v.toLatin1().constData(), &value))
            return usage(QStringLiteral("\"%1\" is not a result (decimal, 0x hexadecimal, or pass)").arg(v));
        values << v;
    }
    const QByteArray file = (VR_FILE_FORCE_PREFIX + function).toLatin1();
    // New results go behind those still waiting: a queue of "1 2" and the argument pass give "1 2
    // pass". With an empty queue the joined text starts with a space, which trimmed() takes off.
    const QString queue = (s.text(file.constData()) + u' ' + values.join(u' ')).trimmed();
    if (!s.writeText(file.constData(), queue))
        return fail(QStringLiteral("cannot write %1").arg(s.path(file.constData())));
    say(QStringLiteral("%1 will return: %2").arg(function, queue));
    return 0;
}

int cmdLog(const QStringList& args)
{
    if (args.size() > 1 || (args.size() == 1 && args[0] != u"--clear"))
        return usage(QStringLiteral("log takes nothing or --clear"));
    OPEN_SESSION(s);
    if (args.size() == 1) {
        // Clears the current log and the ".old" one beside it. The two adjacent literals are
        // joined at compile time, so VR_FILE_LOG has to remain a string literal macro.
        if (!s.remove(VR_FILE_LOG) || !s.remove(VR_FILE_LOG ".old"))
            return fail(QStringLiteral("cannot remove the log in %1").arg(s.dir()));
        return 0;
    }
    QFile log(s.path(VR_FILE_LOG));
    // A log that cannot be opened, as when no call has been logged, prints nothing and still
    // counts as success.
    if (log.open(QIODevice::ReadOnly)) {
        const QByteArray data = log.readAll();
        // Written as raw bytes instead of through say(), so the log is neither re-encoded nor
        // given an extra newline.
        std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
    }
    return 0;
}

int cmdReset(const QStringList& args)
{
    if (!args.isEmpty())
        return usage(QStringLiteral("reset takes no arguments"));
    OPEN_SESSION(s);
    // The failure is remembered instead of returned, so that the rest of the state is still
    // cleared.
    bool ok = removeCard(s);
    for (const char* f :
         {VR_FILE_PORT, VR_FILE_SAM, VR_FILE_BAUD, VR_FILE_REFIND, VR_FILE_LOG, VR_FILE_LOG ".old"})
        ok = s.remove(f) && ok;
    for (const QString& f : functionNames())
        ok = s.remove((VR_FILE_FORCE_PREFIX + f).toLatin1().constData()) && ok;
    if (!ok)
        return fail(QStringLiteral("cannot change the state directory %1").arg(s.dir()));
    say(QStringLiteral("reader reset: unplugged, no card"));
    return 0;
}

// --- card commands -------------------------------------------------------------------------

int cmdMake(const QStringList& args)
{
    // The output file must come first. Checking for a leading dash catches a command line that
    // starts with an option, which would otherwise be taken as the file name.
    if (args.isEmpty() || args[0].startsWith(u'-'))
        return usage(QStringLiteral("make needs the card file to write first"));
    const QString out = args[0];
    QHash<QString, QString> options;
    const QStringList known = {"name",          "sex",          "nation",
                               "birth",         "address",      "number",
                               "authority",     "from",         "to",
                               "photo",         "portrait",     "new-address",
                               "mng",           "kind",         "english-name",
                               "nationality",   "pass-number",  "issue-count",
                               "renewal-count", "card-version", "authority-code",
                               "earlier-link"};
    // Accepts both "--key value" and "--key=value". In the first form the next argument is the
    // value whatever it looks like, even if it starts with dashes or is empty.
    for (int i = 1; i < args.size(); ++i) {
        QString key = args[i];
        QString value;
        if (!key.startsWith(QStringLiteral("--")))
            return usage(QStringLiteral("make: unexpected \"%1\"").arg(key));
        key = key.mid(2);
        // Splits at the first "=" only, since values may contain more of them:
        // "--portrait=hair=black;hat=none" gives the key "portrait" and the value
        // "hair=black;hat=none".
        const qsizetype eq = key.indexOf(u'=');
        if (eq >= 0) {
            value = key.mid(eq + 1);
            key = key.left(eq);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return usage(QStringLiteral("make: --%1 needs a value").arg(key));
        }
        if (!known.contains(key))
            return usage(QStringLiteral("make: unknown option --%1").arg(key));
        // A repeated option is refused, because insert() would silently replace the first value.
        if (options.contains(key))
            return usage(QStringLiteral("make: --%1 given twice").arg(key));
        options.insert(key, value);
    }
    // Without --kind this is an empty string, which selects the resident card. An empty field list
    // below therefore means an unknown kind, not a missing option.
    const QString kind = options.value(QStringLiteral("kind")).toUpper();
    const QStringList fieldNames = kindFieldNames(kind);
    if (fieldNames.isEmpty())
        return usage(QStringLiteral("make: --kind takes J, I or Y (none: the resident card)"));
    // A field has to be named even when it is meant to be blank, so that a forgotten one is
    // noticed. Only earlier-link, and the name on a card of kind I, may be left out.
    for (const QString& required : fieldNames)
        if (!options.contains(required) && required != u"earlier-link" &&
            !(kind == u"I" && required == u"name"))
            return usage(
                QStringLiteral("make: --%1 is missing (give --%1 \"\" for an empty field)").arg(required));
    // Only used to ask cardField whether an option is a card field at all. Options such as --photo
    // are not and pass; a real field has to belong to the chosen kind, or its value would be
    // dropped without a word.
    CardFields probe;
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        if (cardField(probe, it.key()) && !fieldNames.contains(it.key()))
            return usage(QStringLiteral("make: --%1 is no field of this kind of card").arg(it.key()));
    // The two tests are equal when both options are given and when neither is, so one comparison
    // refuses both cases.
    if (options.contains(QStringLiteral("photo")) == options.contains(QStringLiteral("portrait")))
        return usage(QStringLiteral("make: give either --photo PICTURE or --portrait LOOK"));

    CardFields f;
    f.kind = kind;
    // The pointer is used without a check, so every name that kindFieldNames returns must be known
    // to cardField. An optional field that was left out becomes an empty string.
    for (const QString& name : fieldNames)
        *cardField(f, name) = options.value(name);
    if (kind != u"I" && f.number.size() == 17 && !checkCharacter(f.number).isEmpty())
        f.number += checkCharacter(f.number);
    if (kind == u"I" && f.number.size() == 14 && !foreignerCheckCharacter(f.number).isEmpty())
        f.number += foreignerCheckCharacter(f.number);

    QImage picture;
    QString error;
    if (options.contains(QStringLiteral("photo"))) {
        QImageReader reader(options.value(QStringLiteral("photo")));
        // Applies the orientation stored in the picture's metadata, so that photos taken with a
        // turned camera come out upright.
        reader.setAutoTransform(true);
        picture = reader.read();
        if (picture.isNull())
            return fail(QStringLiteral("cannot read the picture %1: %2")
                            .arg(options.value(QStringLiteral("photo")), reader.errorString()));
    } else {
        // A bad look is a mistake in the arguments and ends with the usage code, while a picture
        // file that cannot be read ends with the failure code.
        picture = drawPortrait(options.value(QStringLiteral("portrait")), &error);
        if (picture.isNull())
            return usage(error);
    }
    QStringList notes;
    if (!writeCardFile(out, f, picture, options.value(QStringLiteral("new-address")),
                       options.value(QStringLiteral("mng")), &notes, &error))
        return fail(error);
    // Reached only after the card was written: the notes are remarks about a finished card, not
    // reasons for refusing it.
    for (const QString& note : notes)
        say(QStringLiteral("note: %1").arg(note));
    say(QStringLiteral("card written: %1").arg(out));
    return 0;
}

int cmdShow(const QStringList& args)
{
    QString photoOut;
    QStringList rest = args;
    // The option and its file name are cut out wherever they stand, before or after the card file;
    // what remains must be exactly one argument.
    const qsizetype at = rest.indexOf(QStringLiteral("--photo"));
    if (at >= 0) {
        if (at + 1 >= rest.size())
            return usage(QStringLiteral("show: --photo needs a file name"));
        photoOut = rest.at(at + 1);
        rest.remove(at, 2);
    }
    if (rest.size() != 1)
        return usage(QStringLiteral("show takes one card file"));
    QString error;
    const QByteArray data = readCardFile(rest[0], &error);
    if (data.isEmpty())
        return fail(error);
    CardFields f = parseTextBlock(data.left(VR_CARD_TEXT_SIZE));
    // An empty kind is the resident card, printed with its own fixed layout. Other kinds print
    // their fields in the order of kindFieldNames, the same list that cmdMake fills them from.
    if (f.kind.isEmpty()) {
        say(QStringLiteral("name: %1\nsex: %2\nnation: %3\nbirth: %4\naddress: %5\nnumber: %6\nauthority: "
                           "%7\nvalid: %8-%9")
                .arg(f.name, f.sex, f.nation, f.birth, f.address, f.number, f.authority, f.validFrom,
                     f.validTo));
    } else {
        say(QStringLiteral("kind: %1").arg(f.kind));
        for (const QString& name : kindFieldNames(f.kind))
            say(QStringLiteral("%1: %2").arg(name, *cardField(f, name)));
    }
    for (const QString& w : fieldWarnings(f))
        say(QStringLiteral("note: %1").arg(w));
    QFile nad(sidecarPath(rest[0], QStringLiteral(".newaddr")));
    if (nad.open(QIODevice::ReadOnly))
        say(QStringLiteral("new address: %1").arg(parseNewAddressBlock(nad.readAll())));
    // The photo is everything after the text part. One that does not decode is reported without
    // failing the command, unless --photo asked for it to be saved.
    const QImage photo = decodePhotoBlock(data.mid(VR_CARD_TEXT_SIZE));
    say(photo.isNull() ? QStringLiteral("photo: does not decode") : QStringLiteral("photo: 102 x 126"));
    if (!photoOut.isEmpty()) {
        if (photo.isNull())
            return fail(QStringLiteral("no photo to save"));
        if (!photo.save(photoOut))
            return fail(QStringLiteral("cannot write %1").arg(photoOut));
    }
    return 0;
}

// Dates in the deck are worked out relative to today, so the result differs from day to day. If
// parsing fails nothing is written, and error comes from whichever step failed.
bool makeDeck(const QString& dir, QString* error)
{
    QList<DeckCard> cards;
    return parseDeck(builtInDeck(), QDate::currentDate(), &cards, error) && writeDeck(cards, dir, error);
}

int cmdDeck(const QStringList& args)
{
    if (args.size() != 1)
        return usage(QStringLiteral("deck takes the directory to write into"));
    QString error;
    if (!makeDeck(args[0], &error))
        return fail(error);
    say(QStringLiteral("demo deck written to %1").arg(args[0]));
    return 0;
}

// The type that a signal handler may write portably; volatile makes the waiting loops read it
// afresh each time.
volatile std::sig_atomic_t stopRequested = 0;

// Only sets the flag. Removing the card takes file access and a lock, which must not happen inside
// a signal handler, so cmdDemo does that once pause() returns.
void onStopSignal(int)
{
    stopRequested = 1;
}

// Waits, returning false as soon as a stop was asked for.
bool pause(double seconds)
{
    // Sleeps in slices of at most 50 ms, so a stop is noticed soon even during a long wait. For
    // 0.12 seconds ms starts at 120 and the slices are 50, 50 and 20. A time of zero does not
    // sleep and only reports the flag.
    for (int ms = int(seconds * 1000); ms > 0 && !stopRequested; ms -= 50)
        QThread::msleep(ulong(qMin(ms, 50)));
    return !stopRequested;
}

// Prepares the deck and the reader in one session, then opens a short session for each change of
// card. No session is open during the waits, because the lock would keep the programs using the
// reader away from its state.
int cmdDemo(const QStringList& args)
{
    QString deckDir;
    // Zero rounds means no limit and is only the built-in default; --rounds itself accepts nothing
    // below 1.
    double seconds = 4, gap = 1;
    int rounds = 0;
    int32_t port = 1001;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Every demo option takes a value, so an option at the end of the line is an error
        // whatever its name.
        if (i + 1 >= args.size())
            return usage(QStringLiteral("demo: %1 needs a value").arg(a));
        const QString v = args[++i];
        bool ok = true;
        if (a == u"--deck")
            deckDir = v;
        else if (a == u"--seconds")
            seconds = v.toDouble(&ok), ok = ok && seconds > 0;
        else if (a == u"--gap")
            gap = v.toDouble(&ok), ok = ok && gap >= 0;
        else if (a == u"--rounds")
            rounds = v.toInt(&ok), ok = ok && rounds > 0;
        else if (a == u"--port")
            ok = parsePort(v, &port);
        else
            return usage(QStringLiteral("demo: unknown option %1").arg(a));
        if (!ok)
            return usage(QStringLiteral("demo: %1 %2 is not valid").arg(a, v));
    }
    QString error;
    {
        // This block ends the session before the loop below opens its own; holding it longer would
        // keep the directory locked through the whole demo.
        OPEN_SESSION(s);
        if (deckDir.isEmpty()) {
            // Made afresh, so that "expired" and "valid from tomorrow" hold today.
            deckDir = s.dir() + QStringLiteral("/deck");
            if (!makeDeck(deckDir, &error))
                return fail(error);
        }
        // A reader that is already plugged keeps its port, so --port matters only when the reader
        // is unplugged.
        if (!vr_plugged(s.get(), nullptr, nullptr)) {
            if (!vr_plug(s.get(), port))
                return fail(QStringLiteral("cannot plug the reader"));
            say(QStringLiteral("reader plugged on port %1").arg(portText(port)));
        }
    }
    // Sorted by name, so the cards appear in the same order in each round.
    QStringList files = QDir(deckDir).entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name);
    // The other kinds' cards after the resident ones.
    for (const QString& name : QDir(QDir(deckDir).filePath(kKindsFolder))
                                   .entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name))
        files << kKindsFolder + u'/' + name;
    if (files.isEmpty())
        return fail(QStringLiteral("no card files (*.id2) in %1").arg(deckDir));

    // Installed only once the preparation is done. From here on a stop has to pass through the
    // loop, which takes the card off before the program ends.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    say(QStringLiteral("demo: %1 cards from %2, %3 s each; Ctrl+C stops")
            .arg(files.size())
            .arg(deckDir)
            .arg(seconds));
    for (int round = 0; !stopRequested && (rounds == 0 || round < rounds); ++round) {
        for (const QString& name : files) {
            if (stopRequested)
                break;
            const QString path = QDir(deckDir).filePath(name);
            {
                Session s;
                if (!s.ok)
                    return fail(QStringLiteral("cannot use the state directory"));
                // A card that cannot be placed ends the demo instead of being skipped.
                if (!placeCard(s, path, &error))
                    return fail(error);
            }
            // The temporary session lasts only for this statement. It has to come after the block
            // above, whose session still holds the lock until its closing brace.
            say(QStringLiteral("placed %1: %2").arg(name, describeCard(Session().read(VR_FILE_CARD))));
            // The answer is kept and acted on only after the card has been removed, so a stop
            // during the wait does not leave the demo's card on the reader.
            const bool going = pause(seconds);
            {
                Session s;
                if (s.ok)
                    removeCard(s);
            }
            if (!going)
                break;
            say(QStringLiteral("removed"));
            // This break leaves only the inner loop; the outer condition then sees stopRequested
            // and ends the rounds as well.
            if (!pause(gap))
                break;
        }
    }
    say(QStringLiteral("demo stopped, card removed"));
    return 0;
}

} // namespace

// Handles --dir, takes the command word off the list and passes the remaining arguments to that
// command, whose return value becomes the exit status.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // --dir is recognised only before the command; further along it belongs to the command's own
    // arguments. The choice travels through the environment variable, so it must be set before the
    // first session opens. encodeName turns the text into the bytes used for file names.
    if (args.size() >= 2 && args[0] == u"--dir") {
        qputenv("VREADER_DIR", QFile::encodeName(args[1]));
        args = args.mid(2);
    } else if (!args.isEmpty() && args[0].startsWith(QStringLiteral("--dir="))) {
        // The 6 characters skipped are "--dir=" itself.
        qputenv("VREADER_DIR", QFile::encodeName(args[0].mid(6)));
        args = args.mid(1);
    }
    if (args.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    // Help that was asked for goes to standard output with exit code 0, unlike a usage error,
    // which goes to standard error with code 2.
    if (command == u"help" || command == u"--help" || command == u"-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == u"status")
        return cmdStatus(args);
    if (command == u"plug")
        return cmdPlug(args);
    if (command == u"unplug")
        return cmdUnplug(args);
    if (command == u"place")
        return cmdPlace(args);
    if (command == u"remove")
        return cmdRemove(args);
    // The words allowed for each setting are given here together with the entry that stores them,
    // so a new value for refind or sam is added at these calls.
    if (command == u"refind")
        return cmdChoice(command, args, {QStringLiteral("on"), QStringLiteral("off")}, VR_FILE_REFIND);
    if (command == u"sam")
        return cmdChoice(command, args,
                         {QStringLiteral("ok"), QStringLiteral("fail"), QStringLiteral("second")},
                         VR_FILE_SAM);
    if (command == u"baud")
        return cmdBaud(args);
    if (command == u"newaddr")
        return cmdNewAddress(args);
    if (command == u"mng")
        return cmdManagement(args);
    if (command == u"force")
        return cmdForce(args);
    if (command == u"log")
        return cmdLog(args);
    if (command == u"reset")
        return cmdReset(args);
    if (command == u"make")
        return cmdMake(args);
    if (command == u"show")
        return cmdShow(args);
    if (command == u"deck")
        return cmdDeck(args);
    if (command == u"demo")
        return cmdDemo(args);
    return usage(QStringLiteral("unknown command \"%1\"").arg(command));
}
