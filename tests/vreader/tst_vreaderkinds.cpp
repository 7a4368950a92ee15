// The vreader tool's cards of the other kinds: `make --kind`, the layout it writes, its refusals,
// and the demo deck's cards of each kind.
#include "VReaderTestSupport.h"

#include <QDir>
#include <QTest>

using namespace vreadertest;

namespace {

// The text at a byte offset, trailing padding removed.
QString field(const QByteArray& text, int offset, int characters)
{
    // The offset counts bytes and the length counts UTF-16 units of two bytes. A name of 15
    // characters at offset 0 covers bytes 0 to 29, so the next field starts at 30. The caller must
    // keep the whole range inside the text.
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(text.constData() + offset), characters);
    // Cuts zero characters and other control characters as well as spaces, so a field of pure
    // padding comes back empty.
    while (!s.isEmpty() && s.back().unicode() <= 0x20)
        s.chop(1);
    return s;
}

// One expected field: "offset characters text".
using Layout = QStringList;

} // namespace

// Makes cards with the tool in a child process and reads the files back byte by byte, so the
// layout is checked without the tool's own reading code; `show` is tried afterwards. No SDT
// function is called here.
class TestVReaderKinds : public QObject
{
    Q_OBJECT

    StateDirs dirs;
    // Holds the cards made by all the test functions, apart from the reader state that init()
    // replaces. It is removed with the test object, so file names must differ wherever a test
    // relies on a file being absent.
    QTemporaryDir work;

private slots:
    void initTestCase()
    {
        dirs.init();
        QVERIFY(work.isValid());
    }
    void init() { dirs.fresh(); }

    // A row's tag is used twice in makeEachKind(): as the card's file name and as the kind that
    // `show` must report. The tag therefore has to be the letter given to --kind.
    void makeEachKind_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Layout>("layout");
        // No nation is given, and the entry "32 2 " with its empty text demands that this field
        // stays blank. The number is passed with 17 digits and must come back with 18. The pass
        // number takes 9 characters from byte 220, so the issue count follows at 220 + 18 = 238.
        QTest::newRow("J") << QStringList{"--kind",        "J",
                                          "--name",        "陈大文",
                                          "--sex",         "2",
                                          "--birth",       "19781027",
                                          "--address",     "广东省深圳市福田区某路8号",
                                          "--number",      "81000019781027232",
                                          "--authority",   "深圳市公安局",
                                          "--from",        "20240101",
                                          "--to",          "20290101",
                                          "--pass-number", "H12345678",
                                          "--issue-count", "01"}
                           << Layout{"0 15 陈大文",
                                     "30 1 2",
                                     "32 2 ",
                                     "36 8 19781027",
                                     "52 35 广东省深圳市福田区某路8号",
                                     "122 18 810000197810272327", // check character added
                                     "158 15 深圳市公安局",
                                     "188 8 20240101",
                                     "204 8 20290101",
                                     "220 9 H12345678",
                                     "238 2 01",
                                     "248 1 J"};
        // This kind arranges the text differently: the English name takes 60 characters from byte
        // 0, which pushes the sex to byte 120, and the Chinese name stands at 158, where a J card
        // has its authority. The 14 characters of the number gain a check character and become 15.
        QTest::newRow("I") << QStringList{"--kind",
                                          "I",
                                          "--english-name",
                                          "MARTIN, JOHN PAUL",
                                          "--name",
                                          "马丁",
                                          "--sex",
                                          "1",
                                          "--number",
                                          "CAN31008001011",
                                          "--nationality",
                                          "CAN",
                                          "--from",
                                          "20170601",
                                          "--to",
                                          "20270601",
                                          "--birth",
                                          "19800101",
                                          "--card-version",
                                          "01",
                                          "--authority-code",
                                          "3100"}
                           << Layout{"0 60 MARTIN, JOHN PAUL",
                                     "120 1 1",
                                     "122 15 CAN310080010118",
                                     "152 3 CAN",
                                     "158 15 马丁",
                                     "188 8 20170601",
                                     "204 8 20270601",
                                     "220 8 19800101",
                                     "236 2 01",
                                     "240 4 3100",
                                     "248 1 I"};
        // The English name's 36th character onwards stands at byte 220.
        QTest::newRow("Y") << QStringList{"--kind",
                                          "Y",
                                          "--name",
                                          "汗穆罕",
                                          "--sex",
                                          "2",
                                          "--renewal-count",
                                          "02",
                                          "--birth",
                                          "19800101",
                                          "--english-name",
                                          "KHAN, MUHAMMAD ABDULLAH BIN RAHMAN SALEEM AHMD",
                                          "--number",
                                          "93158619800101002",
                                          "--nationality",
                                          "PAK",
                                          "--from",
                                          "20231201",
                                          "--to",
                                          "20331201",
                                          "--earlier-link",
                                          "A7K"}
                           << Layout{"0 15 汗穆罕",
                                     "30 1 2",
                                     "32 2 02",
                                     "36 8 19800101",
                                     "52 35 KHAN, MUHAMMAD ABDULLAH BIN RAHMAN",
                                     "122 18 931586198001010028",
                                     "188 8 20231201",
                                     "204 8 20331201",
                                     "220 11 SALEEM AHMD",
                                     "242 3 PAK",
                                     "248 1 Y",
                                     "250 3 A7K"};
    }
    void makeEachKind()
    {
        QFETCH(QStringList, args);
        QFETCH(Layout, layout);
        // Each row writes its own file, so a card left by an earlier row cannot stand in for one
        // that was not written.
        const QString card = work.filePath(QStringLiteral("%1.id2").arg(QTest::currentDataTag()));
        // The portrait is added here for all rows, since it is not part of the text layout that
        // they describe.
        const ToolResult r =
            runTool(QStringList{"make", card} + args + QStringList{"--portrait", "style=short"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The arguments are complete and leave the check character to the tool, so a note about an
        // empty field or a wrong check character would mean that the tool misread its own input.
        QVERIFY2(!r.out.contains(QStringLiteral("note: field")) &&
                     !r.out.contains(QStringLiteral("would be right")),
                 qPrintable(r.out));
        const QByteArray data = readAll(card);
        QCOMPARE(data.size(), 1280);
        // The text is everything after the second space, so it may contain spaces itself: "0 60
        // MARTIN, JOHN PAUL" gives offset 0, length 60 and the full name. In the Y row the first
        // 35 characters of the English name end in a space, which field() trims before the
        // comparison.
        for (const QString& entry : layout) {
            const int offset = entry.section(u' ', 0, 0).toInt();
            const int characters = entry.section(u' ', 1, 1).toInt();
            QCOMPARE(field(data, offset, characters), entry.section(u' ', 2));
        }
        // `show` reads it back by its kind.
        const ToolResult shown = runTool({"show", card});
        QCOMPARE(shown.exitCode, 0);
        QVERIFY2(shown.out.contains(QStringLiteral("kind: %1").arg(QTest::currentDataTag())),
                 qPrintable(shown.out));
    }

    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QStringList i{"--kind",         "I",        "--english-name",   "SMITH, ANN",
                            "--sex",          "2",        "--number",         "USA110075061520",
                            "--nationality",  "USA",      "--from",           "20170601",
                            "--to",           "20270601", "--birth",          "19750615",
                            "--card-version", "01",       "--authority-code", "1100"};
        // Names no other field, so the kind has to be refused before missing fields are reported.
        QTest::newRow("unknown kind") << QStringList{"--kind", "Q"} << "J, I or Y";
        QTest::newRow("field of another kind")
            << (i + QStringList{"--pass-number", "H1"}) << "no field of this kind";
        // Drops the elements at 4 and 5, which are --sex and its value.
        QTest::newRow("missing field") << QStringList(i.mid(0, 4) + i.mid(6)) << "--sex is missing";
        // The lambda is called on the spot and edits a copy, so the shared list stays valid for
        // the other rows. indexOf() finds the option and the value stands one place after it.
        QTest::newRow("I number with a digit first") << [&] {
            QStringList a = i;
            a[a.indexOf("--number") + 1] = "1SA110075061520";
            return a;
        }() << "three capitals";
        // Number and nationality are both refused with the words "three capitals", so this row
        // leaves the number correct to reach the nationality check.
        QTest::newRow("nationality") << [&] {
            QStringList a = i;
            a[a.indexOf("--nationality") + 1] = "usa";
            return a;
        }() << "three capitals";
        // The end date 长期 is a valid value as such, but not for this kind, so the refusal depends
        // on --kind as well as on the text.
        QTest::newRow("long-term foreigner card") << [&] {
            QStringList a = i;
            a[a.indexOf("--to") + 1] = "长期";
            return a;
        }() << "only a resident card";
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // The rows share this name on purpose: none of them may create the file, so finding it
        // after any row is a failure.
        const QString card = work.filePath("refused.id2");
        const ToolResult r =
            runTool(QStringList{"make", card} + args + QStringList{"--portrait", "style=short"});
        QVERIFY(r.exitCode != 0);
        // Checks the message besides the exit code, because the arguments could also be refused
        // for a reason the row does not mean to test.
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists(card));
    }

    // The deck holds one card of each kind, with portraits, beside the resident cards.
    void deckHasEachKind()
    {
        const QDir kinds(QDir(QStringLiteral(VREADER_DEMO_DECK)).filePath(QStringLiteral("kinds")));
        QStringList letters;
        QSet<QString> permitRegions;
        for (const QString& name : kinds.entryList({"*.id2"}, QDir::Files, QDir::Name)) {
            const QByteArray data = readAll(kinds.filePath(name));
            QCOMPARE(data.size(), 1280);
            // The single character at byte 248 is the letter of the kind, the same place that the
            // layouts above check.
            letters << field(data, 248, 1);
            // Collects the first six digits of the number, for J cards alone; the other kinds do
            // not count towards the regions expected below.
            if (letters.last() == u"J")
                permitRegions.insert(field(data, 122, 6));
            // The portrait has the card's name with .png in place of .id2, so a renamed card needs
            // its picture renamed with it.
            QVERIFY2(QFile::exists(kinds.filePath(QString(name).replace(".id2", ".png"))), qPrintable(name));
        }
        // The letters come in file-name order, so they are sorted to make the comparison
        // independent of how the cards are named.
        letters.sort();
        QCOMPARE(letters, (QStringList{"I", "J", "J", "Y"}));
        QCOMPARE(permitRegions, (QSet<QString>{"810000", "830000"}));
    }
};

QTEST_GUILESS_MAIN(TestVReaderKinds)
#include "tst_vreaderkinds.moc"
