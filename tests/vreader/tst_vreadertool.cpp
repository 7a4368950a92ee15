// The vreader tool: its errors, card files, the demo deck and the demo.
#include "ReaderLibrary.h"
#include "VReaderTestSupport.h"

#include <QDate>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QThread>

#include <csignal>

using namespace vreadertest;

namespace {

// Takes a byte offset, which may be odd: the new-address block has one byte ahead of its text and
// is read from offset 1. Trailing characters up to 0x20 are cut, so a blank field gives an empty
// string.
QString field(const QByteArray& text, int offset, int characters)
{
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(text.constData() + offset), characters);
    while (!s.isEmpty() && s.back().unicode() <= 0x20)
        s.chop(1);
    return s;
}

// Multiplies the first 17 digits by their weights and uses the sum modulo 11 as an index into the
// table. For 11010119800501001 the sum is 136, the remainder 4 and the character 8. Further
// characters are ignored, so a full 18-character number can be passed. The result X is a capital.
QString checkCharacter(const QString& body)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += body.at(i).digitValue() * weights[i];
    return QString(QChar::fromLatin1("10X98765432"[sum % 11]));
}

// A complete command line for a valid resident card, from which the tests derive their variants.
// The number has 17 digits, so the tool has to add the check character.
QStringList makeArgs(const QString& out)
{
    return {"make",        out,
            "--name",      "张三",
            "--sex",       "1",
            "--nation",    "01",
            "--birth",     "19800501",
            "--address",   "北京市东城区景山前街4号",
            "--number",    "11010119800501001",
            "--authority", "北京市公安局东城分局",
            "--from",      "20150101",
            "--to",        "长期",
            "--portrait",  "style=short"};
}

// Works on its own copy of the list. An option that is present gets the new value; one that is
// absent is appended, which is how the rows add an unknown option or --mng.
QStringList withOption(QStringList args, const QString& option, const QString& value)
{
    const qsizetype at = args.indexOf(option);
    if (at >= 0)
        args[at + 1] = value;
    else
        args << option << value;
    return args;
}

// Removes the option together with its value. Taking out the name alone would leave the value
// behind as a stray argument.
QStringList withoutOption(QStringList args, const QString& option)
{
    const qsizetype at = args.indexOf(option);
    if (at >= 0)
        args.remove(at, 2);
    return args;
}

} // namespace

// Judges the tool by its exit codes, output and files. The SDT functions come in just where a
// command has to show its effect on a program that uses the reader, as in the status and demo
// tests.
class TestVReaderTool : public QObject
{
    Q_OBJECT

private:
    StateDirs dirs;
    QString state;
    QTemporaryDir work;

private slots:
    void initTestCase()
    {
        dirs.init();
        QVERIFY(work.isValid());
    }
    void init() { state = dirs.fresh(); }
    // The demo test opens 1001 and does not close it itself, and a handle lives as long as this
    // process. In the other tests the call has nothing to do.
    void cleanup() { SDT_ClosePort(1001); }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // badArguments() looks for this same file name after each row, so the two must stay equal.
        const QString card = work.filePath("bad.id2");
        QTest::newRow("nothing") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command";
        QTest::newRow("port 17") << QStringList{"plug", "17"} << "not a reader port";
        QTest::newRow("port text") << QStringList{"plug", "usb"} << "not a reader port";
        QTest::newRow("two ports") << QStringList{"plug", "1", "2"} << "at most one port";
        QTest::newRow("sam") << QStringList{"sam", "maybe"} << "ok fail second";
        QTest::newRow("refind") << QStringList{"refind"} << "on off";
        QTest::newRow("force function") << QStringList{"force", "SDT_Nothing", "1"} << "unknown function";
        QTest::newRow("force value") << QStringList{"force", "SDT_OpenPort", "lots"} << "not a result";
        QTest::newRow("force empty") << QStringList{"force", "SDT_OpenPort"} << "at least one result";
        QTest::newRow("place nothing") << QStringList{"place"} << "one card file";
        QTest::newRow("mng short") << QStringList{"mng", "0A0B"} << "56 hexadecimal digits";
        // One character more than the 35 that the address block holds.
        QTest::newRow("newaddr long") << QStringList{"newaddr", QString(36, u'址')} << "at most 35";
        QTest::newRow("demo option") << QStringList{"demo", "--fast", "1"} << "unknown option";
        QTest::newRow("demo seconds") << QStringList{"demo", "--seconds", "-1"} << "not valid";
        QTest::newRow("make no file") << QStringList{"make"} << "card file";
        // From here on the rows start from the valid command line and spoil one thing, so the
        // expected message can come from that one alone.
        QTest::newRow("make missing field")
            << withoutOption(makeArgs(card), "--authority") << "--authority is missing";
        QTest::newRow("make no picture") << withoutOption(makeArgs(card), "--portrait") << "--photo";
        QTest::newRow("make name too long")
            << withOption(makeArgs(card), "--name", QString(16, u'名')) << "16 characters, the card holds 15";
        // Eight digits in the right form, but 31 February does not exist, so checking the form is
        // not enough.
        QTest::newRow("make bad date") << withOption(makeArgs(card), "--birth", "19800231") << "not a date";
        QTest::newRow("make bad end") << withOption(makeArgs(card), "--to", "forever") << "长期";
        QTest::newRow("make bad nation") << withOption(makeArgs(card), "--nation", "1") << "two-digit";
        // Seventeen digits are fine without a final character, but when an eighteenth is given it
        // must be a digit or X.
        QTest::newRow("make bad number")
            << withOption(makeArgs(card), "--number", "11010119800501001Y") << "final X";
        QTest::newRow("make bad option") << withOption(makeArgs(card), "--colour", "red") << "unknown option";
        // The option itself is known here; it is the style inside its value that gets refused.
        QTest::newRow("make bad portrait")
            << withOption(makeArgs(card), "--portrait", "style=mohawk") << "style must be";
        QTest::newRow("make missing photo")
            << withoutOption(withOption(makeArgs(card), "--photo", work.filePath("none.png")), "--portrait")
            << "cannot read the picture";
        QTest::newRow("make bad mng") << withOption(makeArgs(card), "--mng", "XYZ") << "hexadecimal";
    }
    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const ToolResult r = runTool(args);
        QVERIFY2(r.exitCode != 0, qPrintable(r.out));
        QVERIFY2(r.err.contains(message), qPrintable(QStringLiteral("stderr: %1").arg(r.err)));
        // A refused command must leave no card behind, also when the fault shows up late, as with
        // a picture that cannot be read.
        QVERIFY(!QFile::exists(work.filePath("bad.id2")));
    }

    void badCardFiles()
    {
        const ToolResult missing = runTool({"place", work.filePath("missing.id2")});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains("cannot open"), qPrintable(missing.err));
        QFile shortFile(work.filePath("short.id2"));
        QVERIFY(shortFile.open(QIODevice::WriteOnly));
        // Blank content of 1000 bytes instead of 1280, so the size is what gives it away.
        shortFile.write(QByteArray(1000, ' '));
        // Closing flushes the bytes to disk; the tool is another process and would otherwise see a
        // shorter file than its message is expected to name.
        shortFile.close();
        const ToolResult wrongSize = runTool({"place", shortFile.fileName()});
        QCOMPARE(wrongSize.exitCode, 1);
        QVERIFY2(wrongSize.err.contains("not a card file: 1000 bytes"), qPrintable(wrongSize.err));
        // Neither of the two refused place commands may have put a card into the reader state.
        QVERIFY(!QFile::exists(state + "/card.id2"));
        const ToolResult show = runTool({"show", shortFile.fileName()});
        QCOMPARE(show.exitCode, 1);
    }

    void makeWritesTheCardLayout()
    {
        const QString card = work.filePath("zhang.id2");
        QStringList args = makeArgs(card);
        args << "--new-address"
             << "北京市西城区西长安街1号"
             << "--mng" << QString(56, u'F');
        const ToolResult r = runTool(args);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QByteArray data = readAll(card);
        QCOMPARE(data.size(), 1280);
        QCOMPARE(field(data, 0, 15), QStringLiteral("张三"));
        // The name has two characters in bytes 0 to 3, so byte 4 is the first of the padding.
        // field() trims padding away, which is why the raw bytes are compared here.
        QCOMPARE(data.mid(4, 2), QByteArray(" \0", 2)); // padded with spaces, UCS-2 little-endian
        QCOMPARE(field(data, 30, 1), QStringLiteral("1"));
        QCOMPARE(field(data, 32, 2), QStringLiteral("01"));
        QCOMPARE(field(data, 36, 8), QStringLiteral("19800501"));
        QCOMPARE(field(data, 52, 35), QStringLiteral("北京市东城区景山前街4号"));
        // The 17 digits from makeArgs() have the weighted sum 136, and 136 modulo 11 is 4, which
        // stands for the character 8.
        QCOMPARE(field(data, 122, 18), QStringLiteral("110101198005010018")); // check character added
        QCOMPARE(field(data, 158, 15), QStringLiteral("北京市公安局东城分局"));
        QCOMPARE(field(data, 188, 8), QStringLiteral("20150101"));
        QCOMPARE(field(data, 204, 8), QStringLiteral("长期"));
        // Bytes 220 to 255 are unused on a resident card and must be 18 two-byte spaces, not
        // zeros.
        QCOMPARE(data.mid(220, 36), QByteArray(" \0", 2).repeated(18));
        QCOMPARE(data.mid(256, 4), QByteArray("VRP1"));
        // The 56 digits F become 28 bytes of 0xFF. The extras go into files next to the card that
        // share its base name.
        QCOMPARE(readAll(work.filePath("zhang.mng")), QByteArray(28, '\xFF'));
        const QByteArray nad = readAll(work.filePath("zhang.newaddr"));
        // One leading byte and 35 characters of two bytes, however short the address is.
        QCOMPARE(nad.size(), 71);
        QCOMPARE(field(nad, 1, 35), QStringLiteral("北京市西城区西长安街1号"));

        const ToolResult shown = runTool({"show", card, "--photo", work.filePath("zhang-photo.png")});
        QCOMPARE(shown.exitCode, 0);
        QVERIFY(shown.out.contains(QStringLiteral("name: 张三")));
        QVERIFY(shown.out.contains(QStringLiteral("new address: 北京市西城区西长安街1号")));
        QCOMPARE(QImage(work.filePath("zhang-photo.png")).size(), QSize(102, 126));

        // remaking without the extras removes the old sidecars
        QVERIFY(runTool(makeArgs(card)).exitCode == 0);
        QVERIFY(!QFile::exists(work.filePath("zhang.newaddr")));
        QVERIFY(!QFile::exists(work.filePath("zhang.mng")));

        // an empty field or a wrong check character still makes a card, with a note
        const ToolResult odd = runTool(
            withOption(withOption(makeArgs(card), "--authority", ""), "--number", "110101198005010015"));
        QCOMPARE(odd.exitCode, 0);
        // These oddities are reported on standard output with exit code 0, unlike the refusals in
        // badArguments(). The given number ends in 5, while its first 17 digits call for 8.
        QVERIFY(odd.out.contains(QStringLiteral("\"authority\" is empty")));
        QVERIFY(odd.out.contains(QStringLiteral("8 would be right")));
    }

    void deckCoversTheCases()
    {
        // Builds a new deck for this run, because some of its cards are expected to have dates
        // relative to today.
        const QString deck = work.filePath("deck");
        const ToolResult r = runTool({"deck", deck});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));

        QSet<QString> regions;
        QFile tsv(QStringLiteral(GB2260_TSV));
        QVERIFY(tsv.open(QIODevice::ReadOnly));
        while (!tsv.atEnd())
            regions.insert(QString::fromUtf8(tsv.readLine()).section(u'\t', 0, 0));

        // Written as yyyyMMdd, dates sort as text in calendar order, so the plain string
        // comparison below finds the expired cards.
        const QString today = QDate::currentDate().toString("yyyyMMdd");
        const QString tomorrow = QDate::currentDate().addDays(1).toString("yyyyMMdd");
        const QStringList cards = QDir(deck).entryList({"*.id2"}, QDir::Files, QDir::Name);
        QVERIFY2(cards.size() >= 10, qPrintable(cards.join(u' ')));
        QSet<QString> provinces, nations;
        // Each flag stands for one special case and is set when at least one card shows it. The
        // loop checks what must hold for each card; the flags are checked after it.
        bool retired = false, longTerm = false, expired = false, fromTomorrow = false, longName = false,
             emptyField = false, newAddress = false, lowerX = false;
        for (const QString& name : cards) {
            const QByteArray data = readAll(deck + u'/' + name);
            QCOMPARE(data.size(), 1280);
            const QString number = field(data, 122, 18);
            QCOMPARE(number.size(), 18);
            // Ignores case because checkCharacter() returns a capital X, while the deck must also
            // contain a number that ends in a small x.
            QVERIFY2(checkCharacter(number).compare(number.right(1), Qt::CaseInsensitive) == 0,
                     qPrintable(number));
            QVERIFY2(regions.contains(number.left(6)), qPrintable(number.left(6) + " is not in gb2260.tsv"));
            QVERIFY2(QFile::exists(deck + u'/' + QString(name).replace(".id2", ".png")), qPrintable(name));
            provinces.insert(number.left(2));
            nations.insert(field(data, 32, 2));
            // The number has already passed the region check above, so a code counted as retired
            // must still be listed in the table.
            retired |= number.startsWith("110103");
            const QString from = field(data, 188, 8), to = field(data, 204, 8);
            longTerm |= to == QStringLiteral("长期");
            expired |= to != QStringLiteral("长期") && to < today;
            fromTomorrow |= from == tomorrow;
            // A length of 15 means that the name fills its field and no padding marks its end.
            longName |= field(data, 0, 15).size() == 15;
            // Looks at the first character of each field in the resident layout; if that is blank,
            // the field counts as empty.
            for (int offset : {0, 30, 32, 36, 52, 122, 158, 188, 204})
                emptyField |= field(data, offset, 1).isEmpty();
            newAddress |= QFile::exists(deck + u'/' + QString(name).replace(".id2", ".newaddr"));
            lowerX |= number.endsWith(u'x');
        }
        // Removing or editing a deck card can fail one of these checks although the card itself is
        // valid, because it may be the sole example of its case.
        QVERIFY(provinces.size() >= 5);
        QVERIFY(retired);
        QVERIFY(longTerm);
        QVERIFY(expired);
        QVERIFY(fromTomorrow);
        QVERIFY(nations.contains("60"));
        QVERIFY(nations.contains("57"));
        QVERIFY(longName);
        QVERIFY(emptyField);
        QVERIFY(newAddress);
        QVERIFY(lowerX);

        // the deck built with the programs has the same cards
        QCOMPARE(QDir(QStringLiteral(VREADER_DEMO_DECK)).entryList({"*.id2"}, QDir::Files, QDir::Name),
                 cards);
    }

    void statusForceLogAndReset()
    {
        TOOL_OK("plug", "1002");
        TOOL_OK("place", deckCard("09-wu-guoqing.id2"));
        TOOL_OK("sam", "second");
        // The short function name is accepted here, but status and the list of forced results show
        // it with the SDT_ prefix.
        TOOL_OK("force", "StartFindIDCard", "2", "pass");
        ToolResult status = runTool({"status"});
        QCOMPARE(status.exitCode, 0);
        QVERIFY2(status.out.contains("reader: plugged on port 1002 (USB)"), qPrintable(status.out));
        QVERIFY(status.out.contains(QStringLiteral("card: 吴国庆, 330106196010010171")));
        QVERIFY(
            status.out.contains(QStringLiteral("new address: \"浙江省杭州市西湖区文一西路969号3幢602室\"")));
        QVERIFY(status.out.contains("security module: second"));
        QVERIFY(status.out.contains("forced: SDT_StartFindIDCard 2 pass"));
        // Without arguments, force lists the queues instead of changing them.
        QCOMPARE(runTool({"force"}).out.trimmed(), QStringLiteral("SDT_StartFindIDCard 2 pass"));

        QCOMPARE(SDT_OpenPort(1002), 0x90);
        unsigned char buffer[2048];
        QCOMPARE(SDT_StartFindIDCard(1002, buffer, 1), 2);
        // The whole log is compared, so the tool commands above must not have written to it. The
        // forced 2 is logged like a real result.
        QCOMPARE(runTool({"log"}).out, QStringLiteral("SDT_OpenPort 1002 144\nSDT_StartFindIDCard 1002 2\n"));
        SDT_ClosePort(1002);

        TOOL_OK("force", "--clear");
        // Clearing removes the "pass" that was still waiting after the one search.
        QCOMPARE(runTool({"force"}).out.trimmed(), QStringLiteral("no forced results"));
        TOOL_OK("reset");
        // Reset has to undo each setting made at the top: reader, card and security module are
        // back at their defaults and the log is empty.
        status = runTool({"status"});
        QVERIFY(status.out.contains("reader: unplugged"));
        QVERIFY(status.out.contains("card: none"));
        QVERIFY(status.out.contains("security module: ok"));
        QCOMPARE(runTool({"log"}).out, QString());
    }

    // The demo places the cards one after another, removing each, so a polling reader reads
    // every card once.
    void demoPlacesCardsOneAfterAnother()
    {
        QProcess demo;
        // Started directly and not through runTool(), which would wait for the end, while the demo
        // has to keep running as this process polls the reader. The child inherits VREADER_DIR, so
        // both use the same state.
        demo.start(QStringLiteral(VREADER_TOOL),
                   {"demo", "--deck", QStringLiteral(VREADER_DEMO_DECK), "--seconds", "0.5", "--gap", "0.3"});
        QVERIFY(demo.waitForStarted());
        QElapsedTimer clock;
        // This clock limits the wait for the reader to 10 seconds and also ends the polling at 4.5
        // seconds, so a slow start shortens the time left for reading.
        clock.start();
        // the demo plugs the reader on 1001
        while (SDT_OpenPort(1001) != 0x90 && clock.elapsed() < 10000)
            QThread::msleep(50);
        QStringList read;
        unsigned char buffer[2048];
        // A card stays for 0.5 seconds and the gap is 0.3, so about five cards pass in 4.5
        // seconds. Polling each 50 ms meets a card several times, but once read it is not found
        // again until the next placement, so each name is added once.
        while (clock.elapsed() < 4500) {
            if (SDT_StartFindIDCard(1001, buffer, 1) == 0x9F && SDT_SelectIDCard(1001, buffer, 1) == 0x90) {
                QByteArray text(2048, '\0'), photo(2048, '\0');
                uint32_t textLength = 0, photoLength = 0;
                QCOMPARE(SDT_ReadBaseMsg(1001, reinterpret_cast<unsigned char*>(text.data()), &textLength,
                                         reinterpret_cast<unsigned char*>(photo.data()), &photoLength, 1),
                         0x90);
                read << field(text, 0, 15);
            }
            QThread::msleep(50);
        }
        ::kill(pid_t(demo.processId()), SIGTERM);
        // The demo must end by itself on SIGTERM with exit code 0, which it can do only by
        // handling the signal; one killed by it would not exit normally.
        QVERIFY(demo.waitForFinished(5000));
        QCOMPARE(demo.exitCode(), 0);
        const QString out = QString::fromUtf8(demo.readAllStandardOutput());
        QVERIFY2(out.contains("demo stopped, card removed"), qPrintable(out));
        // Stopping in the middle of a placement must also take the card out of the reader state.
        QVERIFY(!QFile::exists(state + "/card.id2"));

        // each card once, in the deck's order
        QVERIFY2(read.size() >= 3, qPrintable(read.join(u',')));
        // Lists the deck in file-name order. entryList() does not descend into subfolders, so the
        // cards under kinds are not expected here.
        QStringList expected;
        for (const QString& name :
             QDir(QStringLiteral(VREADER_DEMO_DECK)).entryList({"*.id2"}, QDir::Files, QDir::Name))
            expected << field(readAll(deckCard(name)), 0, 15);
        // Compares just as many names as were read, since the demo is stopped at an arbitrary
        // point. A skipped, repeated or swapped card breaks the match.
        QCOMPARE(read, expected.mid(0, read.size()));
    }
};

QTEST_GUILESS_MAIN(TestVReaderTool)
#include "tst_vreadertool.moc"
