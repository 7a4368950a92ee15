/*
 * Checks how SettingsFile reads and writes an INI file of GBK text, comparing both the loaded
 * FillComponent and the raw bytes on disk. A test usually puts bytes in the file or saves a
 * record, calls SettingsFile on that path, then looks at the outcome through a reload or through
 * parseLayout, a small parser kept apart from the code under test so that one mistake cannot hide
 * in both. The tests share only m_dir, a temporary folder that init() makes and cleanup() removes
 * around each test function and each data row, so no row sees another's file. Rows come from the
 * slots ending in _data, which Qt Test runs before the slot of the same name.
 */
#include "FileSizeLimit.h"
#include "Gbk.h"
#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace cv;

namespace {

// One section of a settings file as it stands in the bytes: its name and its keys in file order.
struct Section
{
    // The name is kept in the letter case of the file, so a test can tell whether a write changed
    // the spelling of an existing header.
    QByteArray name;
    // keys[i] belongs to values[i]; both lists grow together in parseLayout. Duplicate keys stay
    // as separate entries, which a map would lose.
    QList<QByteArray> keys;
    QList<QByteArray> values;
};

// Splits on line feeds and trims each line, so a carriage return before the line feed vanishes and
// both kinds of line end parse alike. Quotes are left in the values, because the tests check
// whether the writer added them.
QList<Section> parseLayout(const QByteArray& file)
{
    QList<Section> sections;
    for (const QByteArray& rawLine : file.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // For "[Name]" the closing bracket is at index 5, so four bytes from index 1 give
            // "Name". A repeated header starts another Section rather than joining the first.
            sections.append({line.mid(1, line.indexOf(']') - 1), {}, {}});
        } else if (const qsizetype eq = line.indexOf('='); eq > 0 && !sections.isEmpty()) {
            // Reached only with a header already seen and at least one byte before the "="; other
            // lines, such as blank ones and comments without "=", are dropped. Only the first "="
            // divides, so a value may hold more of them.
            sections.last().keys.append(line.left(eq));
            sections.last().values.append(line.mid(eq + 1));
        }
    }
    return sections;
}

QList<QByteArray> sectionNames(const QList<Section>& sections)
{
    QList<QByteArray> names;
    for (const Section& s : sections) {
        names.append(s.name);
    }
    return names;
}

// The match is exact, letter case included, and the first section of that name wins. The pointer
// goes into the caller's list, so that list must outlive it and stay unchanged; nullptr means no
// such section, hence the QVERIFY before each use.
const Section* findSection(const QList<Section>& sections, const QByteArray& name)
{
    for (const Section& s : sections) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty file. Tests that read
    // after a permission change must therefore restore read access first.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content and writes the bytes as given, without line end translation. A failed
// QVERIFY or QCOMPARE in here marks the test as failed but returns only from this helper, so the
// calling test carries on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Cuts at every single blank, so it cannot express an empty item or one with a blank inside. Lists
// that hold such values are spelled out as QList<QByteArray> instead.
QList<QByteArray> split(const char* words)
{
    return QByteArray(words).split(' ');
}

} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test recognises init() and cleanup() by name and calls them around every test function
    // and every data row; they are not tests themselves.
    void init();
    void cleanup();

    void defaultsFromMissingFile();
    void saveFromDefaultsWritesSectionsInOrder();
    void textIsGbkInTheFile();
    void integerAndBooleanValues_data();
    void integerAndBooleanValues();
    void textValues_data();
    void textValues();
    void handWrittenFile();
    void deletedNewAddrSectionResetsTarget10AndSetting();
    void writesKeepExistingLayout();
    void refusedPickRoundTrip();
    void lineBreaksCannotAddEntries();
    void backupAppend_data();
    void backupAppend();
    void failedWriteLeavesFileIntact_data();
    void failedWriteLeavesFileIntact();
    void newFileIsTheUsersOnly();
    void onlyARegularFileIsRead();

private:
    // Follows the m_dir pointer, so it may be called only between init() and the reset at the end
    // of cleanup().
    QString iniPath() const { return m_dir->filePath(kSettingsFileName); }

    // Owns the folder of the current test. Destroying the QTemporaryDir deletes the folder with
    // everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettingsFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSettingsFile::cleanup()
{
    // A test may have made the folder or file read-only; the temporary folder must still go.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The file may not exist, as in tests that only read; the call then fails and its result is
    // ignored on purpose of no test. It has to come before the reset, since iniPath() needs m_dir.
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner);
    m_dir.reset();
}

void TestSettingsFile::defaultsFromMissingFile()
{
    // Load must overwrite every field, not only those the file names.
    FillComponent record;
    // Every value set from here on differs from the default expected below, so a field that
    // LoadSettings skips shows up as a failed comparison.
    record.AutoFill = true;
    record.AutoPushDatabase = false;
    record.ProgramName = QStringLiteral("stale");
    for (FillComponentInfo& target : record.Targets) {
        target = {QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("OK"), true, 7, 8};
    }
    record.bAutoHide = record.bAutoClear = record.bReadNewAddr = true;
    record.nAutoHideTime = record.nAutoClearTime = record.CurBAUD = record.MaxRecord = 1;

    const SettingsFile settings(iniPath());
    settings.LoadSettings(record);

    QCOMPARE(record.AutoFill, false);
    QCOMPARE(record.AutoPushDatabase, true);
    // The default program name is one blank, not an empty text.
    QCOMPARE(record.ProgramName, QStringLiteral(" "));
    for (int i = 0; i < kTargetCount; ++i) {
        const FillComponentInfo& target = record.Targets[i];
        // "sErr" is the text default of a target whose key is absent. An empty text is a different
        // result, which textValues() and refusedPickRoundTrip() rely on.
        QCOMPARE(target.ProgramName, QStringLiteral("sErr"));
        QCOMPARE(target.ClassName, QStringLiteral("sErr"));
        QCOMPARE(target.cName, QStringLiteral("sErr"));
        QCOMPARE(target.CanFill, false);
        QCOMPARE(target.X, 0);
        QCOMPARE(target.Y, 0);
    }
    QCOMPARE(record.bAutoHide, false);
    QCOMPARE(record.nAutoHideTime, 5);
    QCOMPARE(record.bAutoClear, false);
    QCOMPARE(record.nAutoClearTime, 15);
    QCOMPARE(record.CurBAUD, 115200);
    QCOMPARE(record.bReadNewAddr, false);
    QCOMPARE(record.MaxRecord, 10000);

    QCOMPARE(settings.readSaveSrv(), true);
    QCOMPARE(settings.readBkPic(), QString());
    QCOMPARE(settings.readLogoPic(), QString());
    QCOMPARE(settings.readRarelyFont(), QStringLiteral("宋体"));
    QVERIFY(settings.readBackupList().isEmpty());

    // Reading never creates the file.
    QVERIFY(!QFile::exists(iniPath()));
}

void TestSettingsFile::saveFromDefaultsWritesSectionsInOrder()
{
    const SettingsFile settings(iniPath());
    FillComponent record;
    settings.LoadSettings(record);
    const WriteResult result = settings.SaveSettings(record);
    QVERIFY2(result.ok(), qPrintable(result.error));

    const QList<Section> sections = parseLayout(readBytes(iniPath()));
    // This comparison also guards the indexes used below: if a section were missing, the test
    // would return here instead of reading past the end of the list.
    QCOMPARE(sectionNames(sections),
             split("Program Name Sex Folk Birth Addr ID Issue Begin End NewAddr CardIIN "
                   "CardSN CardDN AutoHide AutoClear COMM DateBase"));

    QCOMPARE(sections[0].keys, split("ProgramName AutoFill AutoPushDatabase"));
    // The single blank is written in quotes, because blanks around an unquoted value are dropped
    // on reading. The list is spelled out since split() would cut the value at its blank.
    QCOMPARE(sections[0].values, QList<QByteArray>({"\" \"", "0", "1"}));
    // Section 0 is the program's own, so section i holds Targets[i - 1]; "NewAddr" is section 10
    // and therefore Targets[9].
    for (int i = 1; i <= kTargetCount; ++i) {
        QList<QByteArray> keys = split("ProgramName ClassName cName CanFill X Y");
        QList<QByteArray> values = split("sErr sErr sErr 0 0 0");
        // This section carries one extra key after the six common ones, the setting bReadNewAddr,
        // which is a field of the record and not of the target.
        if (sections[i].name == "NewAddr") {
            keys.append("bReadNewAddr");
            values.append("0");
        }
        QCOMPARE(sections[i].keys, keys);
        QCOMPARE(sections[i].values, values);
    }
    QCOMPARE(sections[14].keys, split("bAutoHide nAutoHideTime"));
    QCOMPARE(sections[14].values, split("0 5"));
    QCOMPARE(sections[15].keys, split("bAutoClear nAutoClearTime"));
    QCOMPARE(sections[15].values, split("0 15"));
    // CurBAUD is the only key here: SaveSettings leaves bSaveSrv out, which has its own reader and
    // writer.
    QCOMPARE(sections[16].keys, split("CurBAUD"));
    QCOMPARE(sections[16].values, split("115200"));
    QCOMPARE(sections[17].keys, split("MaxRecord"));
    QCOMPARE(sections[17].values, split("10000"));

    // What was written reads back as what was saved.
    FillComponent reloaded;
    // Moves one field off its default, so the equality below also proves that the load wrote into
    // the record.
    reloaded.AutoFill = true;
    settings.LoadSettings(reloaded);
    QVERIFY(reloaded == FillComponent());
}

void TestSettingsFile::textIsGbkInTheFile()
{
    const SettingsFile settings(iniPath());
    FillComponent record;
    // The emoji has no GBK form: the file gets the codec's "?" in its place.
    record.Targets[5].ProgramName = QStringLiteral("身份证\U0001F600");
    QVERIFY(settings.SaveSettings(record).ok());

    const QList<Section> sections = parseLayout(readBytes(iniPath()));
    const Section* id = findSection(sections, "ID");
    QVERIFY(id);
    // Three characters take two bytes each, so six bytes are expected, then one "?" for the emoji,
    // although it is two UTF-16 units in the QString.
    QCOMPARE(id->values[0], QByteArray::fromHex("c9edb7ddd6a4") + '?');

    FillComponent reloaded;
    settings.LoadSettings(reloaded);
    QCOMPARE(reloaded.Targets[5].ProgramName, QStringLiteral("身份证?"));

    // A text written by hand in GBK reads as its characters.
    writeBytes(iniPath(), "[RarelyFont]\r\nFont=" + QByteArray::fromHex("b7c2cbce") + "\r\n");
    // The same SettingsFile object was used before the file was replaced, so this passes only if
    // reading goes back to the file.
    QCOMPARE(settings.readRarelyFont(), QStringLiteral("仿宋"));
}

// Each row gives a whole file, the name of the field to look at and its expected value. Booleans
// are expected as 0 or 1 so that one int column serves all fields.
void TestSettingsFile::integerAndBooleanValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("expected");

    // nAutoHideTime defaults to 5 and AutoPushDatabase to true, so a fallback to the default
    // is told apart from a parsed value.
    QTest::newRow("blanks around") << QByteArray("[AutoHide]\nnAutoHideTime =   42  \n") << "nAutoHideTime"
                                   << 42;
    QTest::newRow("double quotes") << QByteArray("[AutoHide]\nnAutoHideTime=\"42\"\n") << "nAutoHideTime"
                                   << 42;
    QTest::newRow("single quotes") << QByteArray("[AutoHide]\nnAutoHideTime='42'\n") << "nAutoHideTime" << 42;
    // Below the sensible minimum: the default, as the settings dialog gives for what it cannot read.
    QTest::newRow("negative") << QByteArray("[AutoHide]\nnAutoHideTime=-7\n") << "nAutoHideTime" << 5;
    QTest::newRow("clear negative") << QByteArray("[AutoClear]\nnAutoClearTime=-5\n") << "nAutoClearTime"
                                    << 15;
    // Zero is still accepted for this time, while -5 in the row above falls back to 15; the lowest
    // valid value is 0.
    QTest::newRow("clear zero") << QByteArray("[AutoClear]\nnAutoClearTime=0\n") << "nAutoClearTime" << 0;
    QTest::newRow("MaxRecord -1") << QByteArray("[DateBase]\nMaxRecord=-1\n") << "MaxRecord" << 10000;
    QTest::newRow("MaxRecord 0") << QByteArray("[DateBase]\nMaxRecord=0\n") << "MaxRecord" << 10000;
    // The limit for MaxRecord lies one higher than for the times: 0 and -1 give the default 10000,
    // and 1 is the first value taken as written.
    QTest::newRow("MaxRecord 1") << QByteArray("[DateBase]\nMaxRecord=1\n") << "MaxRecord" << 1;
    QTest::newRow("CurBAUD 0") << QByteArray("[COMM]\nCurBAUD=0\n") << "CurBAUD" << 115200;
    QTest::newRow("zero is a value") << QByteArray("[AutoHide]\nnAutoHideTime=0\n") << "nAutoHideTime" << 0;
    // The largest 32-bit signed value is kept. One more, 2147483648 in the next row, must give the
    // default 5 rather than wrap to a negative number.
    QTest::newRow("largest") << QByteArray("[AutoHide]\nnAutoHideTime=2147483647\n") << "nAutoHideTime"
                             << 2147483647;
    QTest::newRow("beyond 32 bits") << QByteArray("[AutoHide]\nnAutoHideTime=2147483648\n") << "nAutoHideTime"
                                    << 5;
    QTest::newRow("not a number") << QByteArray("[AutoHide]\nnAutoHideTime=abc\n") << "nAutoHideTime" << 5;
    // The whole value has to be a number: the leading 12 is not used, and the default 5 results.
    QTest::newRow("trailing junk") << QByteArray("[AutoHide]\nnAutoHideTime=12abc\n") << "nAutoHideTime" << 5;
    QTest::newRow("hexadecimal") << QByteArray("[AutoHide]\nnAutoHideTime=0x10\n") << "nAutoHideTime" << 5;
    QTest::newRow("empty") << QByteArray("[AutoHide]\nnAutoHideTime=\n") << "nAutoHideTime" << 5;
    // A key counts only inside its own section, so the 9 under AutoClear leaves nAutoHideTime at
    // 5.
    QTest::newRow("key in another section")
        << QByteArray("[AutoClear]\nnAutoHideTime=9\n") << "nAutoHideTime" << 5;
    // The two keys differ only in letter case and so count as the same key; the earlier one, 9, is
    // read and 11 is ignored.
    QTest::newRow("first of duplicates")
        << QByteArray("[AutoHide]\nnAutoHideTime=9\nnautohidetime=11\n") << "nAutoHideTime" << 9;

    // A number other than 0 means true, negative ones included; true then compares as 1.
    QTest::newRow("CanFill 2") << QByteArray("[Name]\nCanFill=2\n") << "CanFill" << 1;
    QTest::newRow("CanFill -1") << QByteArray("[Name]\nCanFill=-1\n") << "CanFill" << 1;
    QTest::newRow("CanFill 0") << QByteArray("[Name]\nCanFill=0\n") << "CanFill" << 0;
    QTest::newRow("Boolean 0") << QByteArray("[Program]\nAutoPushDatabase=0\n") << "AutoPushDatabase" << 0;
    // The word is not a number, so the field keeps its default true and 1 is expected, in spite of
    // what the word says.
    QTest::newRow("Boolean word") << QByteArray("[Program]\nAutoPushDatabase=false\n") << "AutoPushDatabase"
                                  << 1;
    QTest::newRow("X non-numeric") << QByteArray("[Name]\nX=abc\nY=3\n") << "X" << 0;
    // Coordinates have no lower limit, unlike the times, MaxRecord and CurBAUD; -15 must come
    // through unchanged.
    QTest::newRow("X negative") << QByteArray("[Name]\nX=-15\n") << "X" << -15;
}

void TestSettingsFile::integerAndBooleanValues()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, field);
    QFETCH(int, expected);

    writeBytes(iniPath(), file);
    FillComponent record;
    SettingsFile(iniPath()).LoadSettings(record);

    // Maps the field names used in the rows to the loaded values, with booleans converted to 0 or
    // 1. A row for a new field needs an entry here too.
    const QHash<QString, int> fields = {
        {QStringLiteral("nAutoHideTime"), record.nAutoHideTime},
        {QStringLiteral("nAutoClearTime"), record.nAutoClearTime},
        {QStringLiteral("MaxRecord"), record.MaxRecord},
        {QStringLiteral("CurBAUD"), record.CurBAUD},
        {QStringLiteral("AutoPushDatabase"), record.AutoPushDatabase},
        {QStringLiteral("CanFill"), record.Targets[0].CanFill},
        {QStringLiteral("X"), record.Targets[0].X},
    };
    // QHash::value() returns 0 for an unknown key, so without this check a misspelled field name
    // would pass in any row that expects 0.
    QVERIFY(fields.contains(field));
    QCOMPARE(fields.value(field), expected);
}

void TestSettingsFile::textValues_data()
{
    QTest::addColumn<QByteArray>("value"); // what follows "ProgramName" in section Name
    QTest::addColumn<QString>("expected");

    // The rows need the bytes as they stand in the file, so the text is encoded to GBK first,
    // while the expected column holds the decoded characters.
    const QByteArray notepad = gbk::encode(QStringLiteral("记事本"));
    QTest::newRow("GBK text") << "=" + notepad << QStringLiteral("记事本");
    QTest::newRow("blanks around") << " =   " + notepad + " \t" << QStringLiteral("记事本");
    // Blanks outside the quotes are dropped but those inside belong to the text, so one blank on
    // each side survives.
    QTest::newRow("quotes keep inner blanks") << "=\" " + notepad + " \"" << QStringLiteral(" 记事本 ");
    QTest::newRow("single quotes") << QByteArray("='abc'") << QStringLiteral("abc");
    // Only the outermost pair goes: two quotes on each side leave one on each side. The writer
    // depends on this to store texts that themselves begin and end with quotes.
    QTest::newRow("one pair removed") << QByteArray("=\"\"abc\"\"") << QStringLiteral("\"abc\"");
    QTest::newRow("empty quotes") << QByteArray("=\"\"") << QString();
    QTest::newRow("mismatched quotes") << QByteArray("=\"abc'") << QStringLiteral("\"abc'");
    QTest::newRow("opening quote only") << QByteArray("=\"abc") << QStringLiteral("\"abc");
    // A lone quote is both the first and the last character of the value. It must not be taken for
    // a pair, so it stays as text.
    QTest::newRow("lone quote") << QByteArray("=\"") << QStringLiteral("\"");
    QTest::newRow("inner quotes") << QByteArray("=a \"b\" c") << QStringLiteral("a \"b\" c");
    // A key with nothing after "=" gives an empty text, whereas a missing key would give "sErr".
    QTest::newRow("empty is not absent") << QByteArray("=") << QString();
}

void TestSettingsFile::textValues()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);

    writeBytes(iniPath(), "[Name]\nProgramName" + value + "\n");
    FillComponent record;
    SettingsFile(iniPath()).LoadSettings(record);
    QCOMPARE(record.Targets[0].ProgramName, expected);
    // The file has no ClassName, so this field shows the default in every row, next to the value
    // that was read.
    QCOMPARE(record.Targets[0].ClassName, QStringLiteral("sErr"));
}

void TestSettingsFile::handWrittenFile()
{
    // As an operator might leave it: Windows line ends, a comment, names in any letter case.
    const QByteArray file = "; edited by hand\r\n"
                            "[PROGRAM]\r\n"
                            "autofill = 1\r\n"
                            "AUTOPUSHDATABASE=0\r\n"
                            "\r\n"
                            "[name]\r\n"
                            "programname = \"" +
                            gbk::encode(QStringLiteral("记事本 - 无标题")) +
                            "\"\r\n"
                            "CLASSNAME=Edit\r\n"
                            "cname=OK\r\n"
                            "canfill=2\r\n"
                            "x= abc\r\n"
                            "Y = 17\r\n"
                            "[autohide]\r\n"
                            "BAUTOHIDE=1\r\n"
                            "[comm]\r\n"
                            "bsavesrv=0\r\n"
                            "[background]\r\n"
                            "BKPIC = /srv/pic/bg.jpg \r\n";
    writeBytes(iniPath(), file);

    const SettingsFile settings(iniPath());
    FillComponent record;
    settings.LoadSettings(record);

    QCOMPARE(record.AutoFill, true);
    QCOMPARE(record.AutoPushDatabase, false);
    // The section is present but has no program name, so defaults apply key by key and not only to
    // whole missing sections.
    QCOMPARE(record.ProgramName, QStringLiteral(" "));
    const FillComponentInfo& name = record.Targets[0];
    QCOMPARE(name.ProgramName, QStringLiteral("记事本 - 无标题"));
    QCOMPARE(name.ClassName, QStringLiteral("Edit"));
    QCOMPARE(name.cName, QStringLiteral("OK"));
    QCOMPARE(name.CanFill, true);
    // The value "abc" is no number, so X becomes 0 while Y on the next line of the file is still
    // read as 17.
    QCOMPARE(name.X, 0);
    QCOMPARE(name.Y, 17);
    // The file has no section for the second target, which must equal a default-constructed one.
    QVERIFY(record.Targets[1] == FillComponentInfo());
    QCOMPARE(record.bAutoHide, true);
    QCOMPARE(record.nAutoHideTime, 5);
    QCOMPARE(settings.readSaveSrv(), false);
    // The blank before the line end in the file is not part of the path.
    QCOMPARE(settings.readBkPic(), QStringLiteral("/srv/pic/bg.jpg"));
}

void TestSettingsFile::deletedNewAddrSectionResetsTarget10AndSetting()
{
    const SettingsFile settings(iniPath());
    FillComponent record;
    record.bReadNewAddr = true;
    record.Targets[8] = {QStringLiteral("表单"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 10, 20};
    record.Targets[9] = {QStringLiteral("表单"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 30, 40};
    QVERIFY(settings.SaveSettings(record).ok());

    QByteArray file = readBytes(iniPath());
    // Matches the header and everything up to the next "[", which is the header of the following
    // section. A value containing "[" would end the match early, so the texts saved above have
    // none.
    const QRegularExpression newAddr(QStringLiteral("\\[NewAddr\\][^\\[]*"));
    // Latin-1 maps each byte to one character and back, so the GBK bytes pass through the QString
    // unchanged. Decoding as GBK is not needed, since only the ASCII header is searched.
    QString text = QString::fromLatin1(file);
    // Without this check a changed section name would make the removal do nothing, and the failure
    // would appear only later and point elsewhere.
    QVERIFY(text.contains(newAddr));
    text.remove(newAddr);
    writeBytes(iniPath(), text.toLatin1());

    // The reload of target-setting mode goes into the record that still holds the old values.
    settings.LoadSettings(record);
    QVERIFY(record.Targets[9] == FillComponentInfo());
    QCOMPARE(record.bReadNewAddr, false);
    // The neighbouring target still has its section, so its values must survive the same reload
    // that resets Targets[9].
    QCOMPARE(record.Targets[8].X, 10);
    QCOMPARE(record.Targets[8].ProgramName, QStringLiteral("表单"));
}

void TestSettingsFile::writesKeepExistingLayout()
{
    writeBytes(iniPath(), "; operator's notes\n"
                          "\n"
                          "[program]\n"
                          "programname=Old\n"
                          "extra = kept\n"
                          "\n"
                          "[Other]\n"
                          "foo = bar\n"
                          "\n"
                          "[comm]\n"
                          "CURBAUD=9600\n"
                          "bSaveSrv=1\n"
                          "BSAVESRV=1\n");
    // Group read access is added so that the permissions differ from the owner-only ones of a
    // newly created file; otherwise the check at the end could not tell kept permissions from
    // fresh ones.
    QVERIFY(QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    const SettingsFile settings(iniPath());
    FillComponent record;
    record.ProgramName = QStringLiteral("New");
    QVERIFY(settings.SaveSettings(record).ok());
    // Three separate writes follow each other, and each must build on what the one before left in
    // the file.
    QVERIFY(settings.writeSaveSrv(false).ok());
    const QString picture = QStringLiteral("/srv/图片/背景.jpg");
    QVERIFY(settings.writeBkPic(picture).ok());

    const QByteArray bytes = readBytes(iniPath());
    QVERIFY(bytes.startsWith("; operator's notes\n"));
    const QList<Section> sections = parseLayout(bytes);
    // Existing sections keep their place and spelling; new ones follow in order of writing.
    QCOMPARE(sectionNames(sections),
             split("program Other comm Name Sex Folk Birth Addr ID Issue Begin End NewAddr "
                   "CardIIN CardSN CardDN AutoHide AutoClear DateBase BackGround"));
    // The existing key is updated in place with its lower-case spelling, and keys the section
    // lacked are added at its end.
    QCOMPARE(sections[0].keys, split("programname extra AutoFill AutoPushDatabase"));
    QCOMPARE(sections[0].values, QList<QByteArray>({"New", "kept", "0", "1"}));
    QCOMPARE(sections[1].keys, split("foo"));
    QCOMPARE(sections[1].values, split("bar"));
    // The first of the duplicate keys is the one read and the one updated.
    QCOMPARE(sections[2].keys.size(), 3);
    // CURBAUD goes from 9600 to the record's default 115200. Of the two bSaveSrv keys the first
    // becomes 0 and the second keeps its 1, so readSaveSrv() gives false only if it reads the
    // first one.
    QCOMPARE(sections[2].values, split("115200 0 1"));
    QCOMPARE(settings.readSaveSrv(), false);
    QCOMPARE(sections.last().keys, split("bkPic"));
    QCOMPARE(settings.readBkPic(), picture);

    // Replacing the file keeps its permissions and leaves nothing else in the folder.
    const QFile::Permissions unixBits = {0x7077}; // the User bits only repeat the Owner bits for the owner
    QCOMPARE(QFile::permissions(iniPath()) & unixBits,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would also be
    // noticed.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{kSettingsFileName});
}

void TestSettingsFile::refusedPickRoundTrip()
{
    const SettingsFile settings(iniPath());
    FillComponent record;
    record.AutoFill = true;
    record.AutoPushDatabase = false;
    // Two blanks differ from the default of one, so the exact number of blanks must survive the
    // save and the load.
    record.ProgramName = QStringLiteral("  ");
    record.bAutoHide = record.bAutoClear = record.bReadNewAddr = true;
    record.nAutoHideTime = 30;
    record.nAutoClearTime = 0;
    record.CurBAUD = 9600;
    record.MaxRecord = 2147483647;
    // The caption ends in a blank and X is negative; both would be lost by a writer that does not
    // quote or a reader that limits coordinates.
    record.Targets[0] = {
        QStringLiteral("登记 - 记事本 "), QStringLiteral("Edit"), QStringLiteral("OK"), true, -4, 96};
    // These texts already stand in quotes. As reading removes one pair, they come back whole only
    // if the writer puts another pair around them.
    record.Targets[1] = {
        QStringLiteral("'quoted'"), QStringLiteral("\"x\""), QStringLiteral("OK"), true, 1, 2};
    // A pick on the program's own window or the desktop is refused like this.
    record.Targets[3] = {QString(), QString(), QStringLiteral("OK"), false, 0, 0};
    QVERIFY(settings.SaveSettings(record).ok());

    const QList<Section> sections = parseLayout(readBytes(iniPath()));
    const Section* birth = findSection(sections, "Birth");
    QVERIFY(birth);
    // Empty texts are written as keys with empty values. Leaving the keys out would turn them into
    // "sErr" on the next load.
    QCOMPARE(birth->values, QList<QByteArray>({"", "", "OK", "0", "0", "0"}));

    FillComponent reloaded;
    settings.LoadSettings(reloaded);
    QCOMPARE(reloaded.Targets[3].ProgramName, QString());
    QCOMPARE(reloaded.Targets[3].ClassName, QString());
    QCOMPARE(reloaded.Targets[3].cName, QStringLiteral("OK"));
    QCOMPARE(reloaded.Targets[3].CanFill, false);
    QCOMPARE(reloaded.Targets[0].ProgramName, record.Targets[0].ProgramName);
    QCOMPARE(reloaded.Targets[1].ProgramName, record.Targets[1].ProgramName);
    QCOMPARE(reloaded.Targets[1].ClassName, record.Targets[1].ClassName);
    QCOMPARE(reloaded.ProgramName, record.ProgramName);
    // The single comparisons above name the field that differs; this one covers the remaining
    // fields as well.
    QVERIFY(reloaded == record);

    // Saving what was loaded rewrites the same bytes.
    const QByteArray before = readBytes(iniPath());
    QVERIFY(settings.SaveSettings(reloaded).ok());
    // Equal bytes show that repeated saving is stable, for instance that quotes do not pile up
    // with each load and save.
    QCOMPARE(readBytes(iniPath()), before);
}

void TestSettingsFile::lineBreaksCannotAddEntries()
{
    // A window caption is outside input; a line break in it must not become entries of the file.
    const SettingsFile settings(iniPath());
    FillComponent record;
    record.Targets[0].ProgramName = QStringLiteral("Notepad\r\n[COMM]\nbSaveSrv=0");
    QVERIFY(settings.SaveSettings(record).ok());

    // SaveSettings writes no bSaveSrv, so the default true is expected. Had the caption's text
    // become a line of its own, the value would be read as false.
    QCOMPARE(settings.readSaveSrv(), true);
    FillComponent reloaded;
    settings.LoadSettings(reloaded);
    // Each line break character becomes one blank: two for the carriage return and line feed after
    // "Notepad", one before "bSaveSrv".
    QCOMPARE(reloaded.Targets[0].ProgramName, QStringLiteral("Notepad  [COMM] bSaveSrv=0"));
    QCOMPARE(reloaded.Targets[0].ClassName, QStringLiteral("sErr"));
}

// The new number in each row is one above the larger of Num and the highest entry present: Num 3
// with entries 1 and 3 gives 4, Num 1 with entries 1 and 2 gives 3, and an unreadable Num with
// entry 1 gives 2.
void TestSettingsFile::backupAppend_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no settings file yet
    QTest::addColumn<int>("newNumber");
    QTest::addColumn<QList<int>>("listed");

    QTest::newRow("no file") << QByteArray() << 1 << QList<int>{1};
    QTest::newRow("Num=0") << QByteArray("[COMM]\nCurBAUD=9600\n[BackupMdb]\nNum=0\n") << 1 << QList<int>{1};
    // The gap at 2 is neither listed nor filled; the list goes on past it to 3.
    QTest::newRow("entry 2 gone") << QByteArray("[BackupMdb]\nNum=3\n"
                                                "date1=2020-01-01 08:00:00\nmdb1=C:\\A.MDB\n"
                                                "date3=2021-01-01 08:00:00\nmdb3=C:\\C.MDB\n")
                                  << 4 << QList<int>{1, 3, 4};
    QTest::newRow("mixed case") << QByteArray(
                                       "[backupmdb]\nnum=1\nDATE1=2020-01-01 08:00:00\nMdb1=C:\\A.MDB\n")
                                << 2 << QList<int>{1, 2};
    // Entries beyond Num are not listed, and a damaged Num never lets a new entry overwrite one.
    QTest::newRow("Num behind entries") << QByteArray("[BackupMdb]\nNum=1\n"
                                                      "date1=2020-01-01 08:00:00\nmdb1=C:\\A.MDB\n"
                                                      "date2=2020-06-01 08:00:00\nmdb2=C:\\B.MDB\n")
                                        << 3 << QList<int>{1, 2, 3};
    // The unreadable Num is replaced by 2, after which entry 1 is listed again beside the new one.
    QTest::newRow("Num not a number")
        << QByteArray("[BackupMdb]\nNum=x\ndate1=2020-01-01 08:00:00\nmdb1=C:\\A.MDB\n") << 2
        << QList<int>{1, 2};
}

void TestSettingsFile::backupAppend()
{
    QFETCH(QByteArray, file);
    QFETCH(int, newNumber);
    QFETCH(QList<int>, listed);

    // Tests for null and not for empty: the row "no file" passes a null array, and writing it
    // would create an empty file, which is another case.
    if (!file.isNull()) {
        writeBytes(iniPath(), file);
    }
    const SettingsFile settings(iniPath());
    // Hour, minute and second are single digits, so the expected "09:05:07" also checks the
    // padding with zeros.
    const QDateTime when(QDate(2024, 3, 3), QTime(9, 5, 7));
    const WriteResult result =
        settings.appendBackup(when, QStringLiteral("/home/op/数据/Backups/20240303090507.MDB"));
    QVERIFY2(result.ok(), qPrintable(result.error));

    const QList<BackupEntry> entries = settings.readBackupList();
    QList<int> numbers;
    for (const BackupEntry& entry : entries) {
        numbers.append(entry.number);
    }
    QCOMPARE(numbers, listed);

    // last() needs a list that is not empty. The comparison above ensures this, as every row
    // expects at least one number and a mismatch ends the test there.
    const BackupEntry& added = entries.last();
    QCOMPARE(added.number, newNumber);
    QCOMPARE(added.date, QStringLiteral("2024-03-03 09:05:07"));
    // The path of the file written, exactly: capitals would name another folder.
    QCOMPARE(added.mdb, QStringLiteral("/home/op/数据/Backups/20240303090507.MDB"));
    // All rows that start with entries have the same entry 1, so one pair of expected values fits
    // them; the append must leave it untouched.
    if (entries.size() > 1) {
        QCOMPARE(entries.first().date, QStringLiteral("2020-01-01 08:00:00"));
        QCOMPARE(entries.first().mdb, QStringLiteral("C:\\A.MDB"));
    }

    // Num, then the two keys of the new entry, at the end of the section.
    const QList<Section> sections = parseLayout(readBytes(iniPath()));
    const Section* backups = nullptr;
    for (const Section& s : sections) {
        // Ignores letter case, unlike findSection(), because the row "mixed case" keeps its header
        // "[backupmdb]" after the append.
        if (s.name.compare("BackupMdb", Qt::CaseInsensitive) == 0) {
            backups = &s;
        }
    }
    QVERIFY(backups);
    QCOMPARE(backups->keys.first().toLower(), QByteArray("num"));
    // Num must be raised to the new number, since entries beyond Num are not listed.
    QCOMPARE(backups->values.first(), QByteArray::number(newNumber));
    QCOMPARE(
        backups->keys.mid(backups->keys.size() - 2),
        QList<QByteArray>({"date" + QByteArray::number(newNumber), "mdb" + QByteArray::number(newNumber)}));
}

void TestSettingsFile::failedWriteLeavesFileIntact_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("read-only file") << "file";
    QTest::newRow("read-only folder") << "folder";
    QTest::newRow("unreadable file") << "unreadable";
    QTest::newRow("disk full") << "full";
}

// Saves a good file, brings about one fault, tries three kinds of write, then undoes the fault and
// compares the file and the folder with their earlier state.
void TestSettingsFile::failedWriteLeavesFileIntact()
{
    QFETCH(QString, fault);

    const SettingsFile settings(iniPath());
    FillComponent record;
    record.Targets[0].ProgramName = QStringLiteral("old");
    QVERIFY(settings.SaveSettings(record).ok());
    const QByteArray before = readBytes(iniPath());
    const QStringList entriesBefore = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // Declared outside the branches so that the limit lasts through the three writes below; it
    // stays null for the permission faults.
    std::unique_ptr<cv::test::FileSizeLimit> limit;
    if (fault == QLatin1String("file")) {
        // The folder stays writable, and on Unix replacing a file by renaming needs rights on the
        // folder only. The write must still be refused because the file itself is read-only.
        QVERIFY(QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Permission bits do not stop a privileged user such as root, so the fault would not
        // occur; the row is then skipped instead of failing.
        if (QFileInfo(iniPath()).isWritable()) {
            QSKIP("this user may write read-only files");
        }
    } else if (fault == QLatin1String("folder")) {
        // The file can still be opened through its folder, but no new file can be created beside
        // it or renamed over it.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
        if (QFileInfo(m_dir->path()).isWritable()) {
            QSKIP("this user may write into read-only folders");
        }
    } else if (fault == QLatin1String("unreadable")) {
        // The file may be written but not read. A write has to fail here, because the entries to
        // be kept cannot be read, and replacing them would lose them.
        QVERIFY(QFile::setPermissions(iniPath(), QFile::WriteOwner));
        if (QFileInfo(iniPath()).isReadable()) {
            QSKIP("this user may read unreadable files");
        }
    } else {
        // Far below the size of a whole settings file.
        limit = std::make_unique<cv::test::FileSizeLimit>(256);
    }

    // Both values differ from the saved ones, so a write that got through would show in the byte
    // comparison.
    record.Targets[0].ProgramName = QStringLiteral("new");
    record.CurBAUD = 9600;
    const WriteResult saved = settings.SaveSettings(record);
    const WriteResult flag = settings.writeSaveSrv(false);
    const WriteResult backup = settings.appendBackup(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), "/X.MDB");
    // Ends the limit before the checks, so that it covers the three writes and nothing after them.
    limit.reset();

    for (const WriteResult& result : {saved, flag, backup}) {
        QVERIFY(!result.ok());
        // The message must contain the full path of the settings file, whichever of the three
        // writes failed.
        QVERIFY2(result.error.contains(QDir::toNativeSeparators(iniPath())), qPrintable(result.error));
    }
    // Access comes back before the comparison, folder first; in the "unreadable" row readBytes()
    // would otherwise return nothing and the test would fail for the wrong reason.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(readBytes(iniPath()), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
}

void TestSettingsFile::newFileIsTheUsersOnly()
{
    // No file exists yet, so the permissions checked next are those given at creation;
    // writesKeepExistingLayout() covers the file that already has its own.
    QVERIFY(SettingsFile(iniPath()).SaveSettings(FillComponent()).ok());
    QCOMPARE(QFileInfo(iniPath()).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

// A FIFO of that name would hang the start; it is not opened, reads as defaults and is not written.
void TestSettingsFile::onlyARegularFileIsRead()
{
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and none
    // does here, so a plain open would stall the test.
    QVERIFY(::mkfifo(QFile::encodeName(iniPath()).constData(), 0600) == 0);
    const SettingsFile settings(iniPath());
    FillComponent record;
    // Not the default of 10000, so the comparison below fails if LoadSettings gives up without
    // filling the record.
    record.MaxRecord = 7;
    settings.LoadSettings(record);
    QCOMPARE(record, FillComponent());
    QCOMPARE(settings.readRarelyFont(), QStringLiteral("宋体"));
    const WriteResult saved = settings.SaveSettings(record);
    QVERIFY(!saved.ok());
    QVERIFY2(saved.error.contains(QStringLiteral("不是普通文件")), qPrintable(saved.error));
    // A save that writes a new file and renames it over the path would turn the FIFO into a
    // regular file; this shows that it was left in place.
    QVERIFY(!QFileInfo(iniPath()).isFile());
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included after it because a class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
