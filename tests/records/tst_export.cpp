/*
 * Runs the record and photo exports against a real database file and checks the files, questions,
 * counts and messages that come out. A typical test inserts rows through RawDb, calls
 * RunRecordExport or RunPhotoExport with an ExportControl that answers questions, then reads the
 * output back byte for byte, through Python's csv module or through QXmlStreamReader. The tests
 * share one temporary folder, which init() empties and refills with a new database, so none
 * depends on rows left by another. The last two tests run the export through ExportTask, on a
 * thread of its own.
 */
#include "Database.h"
#include "Export.h"
#include "ExportTask.h"
#include "FileSizeLimit.h"
#include "Gbk.h"
#include "RecordsFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <atomic>
#include <cerrno>
#include <cstring>

using namespace cv;
using cv::test::RawDb;

namespace {

// One row of the citizen table together with its CardTime rows, as addAll() stores them. Columns
// without a member here get fixed values in addAll().
struct Citizen
{
    // Not explicit, so that add({number(1)}) can build one from a braced list. An argument left
    // out takes the default, but {} written in its place gives an empty value instead: an empty
    // name, a NULL new address, no check times.
    Citizen(const QString& number, const QString& name = QStringLiteral("张三"),
            const QString& address = QStringLiteral("北京市东城区某街道1号"),
            const QVariant& newAddress = QStringLiteral(""),
            const QStringList& checkTimes = {QStringLiteral("2024-03-15 09:05:07")},
            const QVariant& photo = {})
        : number(number), name(name), address(address), newAddress(newAddress), checkTimes(checkTimes),
          photo(photo)
    {
    }
    QString number;
    QString name;
    QString address;
    // A QVariant because NULL and empty text must stay distinct: QVariant() is stored as NULL and
    // leaves no attribute in the XML, while the default "" is stored as empty text and does leave
    // one.
    QVariant newAddress;
    // One CardTime row is written for each entry; an empty list makes a citizen who was never
    // verified.
    QStringList checkTimes;
    QVariant photo;
};

QString number(int i)
{
    // Pads to eight digits so that the result has 18 characters and sorts as text in the order of
    // i: number(1) is 110101199000000001 and number(34) ends in 0034. Tests that look up rows by
    // position rely on this order.
    return QStringLiteral("1101011990%1").arg(i, 8, 10, QLatin1Char('0'));
}

// Answers every question with the answers given, in turn, and notes what was asked.
struct Answers
{
    explicit Answers(const QList<ExportAnswer>& answers = {}) : answers(answers) {}
    QList<ExportAnswer> answers;
    QStringList asked;
    QList<ExportQuestion::Kind> kinds;

    ExportControl control()
    {
        ExportControl c;
        // The function keeps a pointer to this object, so the Answers must outlive the control
        // made from it. In return, a test can change the answers between two exports and read what
        // was asked afterwards.
        c.ask = [this](const ExportQuestion& q) {
            asked << q.fileName;
            kinds << q.kind;
            // With no answers left the reply is No, so an unexpected question cannot replace a
            // file without the test noticing: the status or the file's content comes out
            // different.
            return answers.isEmpty() ? ExportAnswer::No : answers.takeFirst();
        };
        return c;
    }
};

// The files a folder holds, the temporary ones of an export included.
QStringList entries(const QString& folder)
{
    // Hidden and system files are listed too, so comparing the result with the one expected name
    // also proves that no temporary file was left behind.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Reads a CSV file with Python's csv module (GBK), as a spreadsheet's import would split it.
QList<QStringList> readCsvWithPython(const QString& path)
{
    QProcess python;
    // The opening with newline='' keeps CR LF inside quoted fields as it is, and bytes that are
    // not GBK make the script fail. The rows come back as JSON, which Python writes in plain ASCII
    // by default, so the console's encoding plays no part.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], encoding='gbk', newline='') as f:\n"
                                 "    json.dump(list(csv.reader(f)), sys.stdout)\n"),
                  path});
    // A missing interpreter, a script error or a run of more than 30 seconds gives an empty list,
    // which the callers' checks on the number of rows then report.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    QList<QStringList> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole run; it is emptied before each test rather than made anew.
    QTemporaryDir m_dir;
    // Stays open during most tests while the exports open the same file by its path, so these also
    // show that an export works beside an open database.
    std::unique_ptr<Database> m_db;
    QString dbPath() const { return m_dir.filePath(kDatabaseFileName); }
    QString out(const QString& name) const { return m_dir.filePath(QStringLiteral("out/") + name); }
    QString outDir() const { return m_dir.filePath(QStringLiteral("out")); }

    // A failing QVERIFY in here returns from this helper and marks the test as failed, but the
    // calling test carries on with its next line.
    void addAll(const QList<Citizen>& citizens)
    {
        // One transaction for the whole list: with up to 3000 citizens, a commit for each insert
        // would make the tests slow. The raw connection lets tests store values as they like, such
        // as "../escaped" for a number.
        RawDb raw(dbPath());
        QVERIFY(raw.run(QStringLiteral("BEGIN")));
        for (const Citizen& c : citizens) {
            QVERIFY(
                raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, "
                                       "NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd, Photo) "
                                       "VALUES (?, ?, '男', '汉', '1990-01-01', ?, ?, '北京市公安局', "
                                       "'2015-06-01', '2025-06-01', ?)"),
                        {c.number, c.name, c.address, c.newAddress, c.photo}));
            for (const QString& time : c.checkTimes)
                QVERIFY(raw.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                                {c.number, time}));
        }
        QVERIFY(raw.run(QStringLiteral("COMMIT")));
    }
    void add(const Citizen& c) { addAll(QList<Citizen>{c}); }
    void addNumbered(int count)
    {
        QList<Citizen> citizens;
        for (int i = 0; i < count; ++i)
            citizens.append(Citizen(number(i), QStringLiteral("姓名%1").arg(i)));
        addAll(citizens);
    }

    // Without a database name the test's own file is exported. The status is returned unchecked,
    // so callers that expect success have to compare it or the number written themselves.
    ExportResult exportRecords(ExportFormat format, const QString& target,
                               const SearchCriteria& criteria = {}, const ExportControl& control = {},
                               const QString& database = {})
    {
        return RunRecordExport({database.isEmpty() ? dbPath() : database, criteria, format, target}, control);
    }

    // Photo exports pick citizens by rowid, not by identity number, so tests translate their
    // numbers through this.
    qint64 key(const QString& idNumber)
    {
        RawDb raw(dbPath());
        return raw.value(QStringLiteral("SELECT rowid FROM citizen WHERE IDCardNum = ?"), {idNumber})
            .toLongLong();
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // This removes the folder itself as well as its contents; mkpath() below then creates it
        // again together with "out". The database must be closed by now, which cleanup() sees to.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(outDir()));
        // Opened only after the folder exists again; this creates the tables, views and indexes
        // that the raw inserts need.
        m_db = std::make_unique<Database>();
        QString error;
        QVERIFY2(m_db->open(m_dir.path(), &error), qPrintable(error));
    }
    void cleanup() { m_db.reset(); }

    void proposedName()
    {
        // The name is "ID" and the date as two digits each for year, month and day, so 1 December
        // 2009 gives 091201 with its zeros kept.
        QCOMPARE(ProposedExportName(QDate(2024, 3, 15)), QStringLiteral("ID240315"));
        QCOMPARE(ProposedExportName(QDate(2009, 12, 1)), QStringLiteral("ID091201"));
    }

    void targetNames_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("xml");
        QTest::addColumn<QString>("written");
        QTest::newRow("proposed, CSV") << "/home/op/ID240315" << false << "/home/op/ID240315.CSV";
        // The extension counts as present wherever it stands in the name, so nothing is added
        // after ".BAK".
        QTest::newRow("holds .XML") << "/home/op/records.xml.bak" << true << "/home/op/RECORDS.XML.BAK";
        // Only the extension of the chosen format counts: "a.xml" exported as CSV gets ".CSV" on
        // top.
        QTest::newRow("other extension") << "/home/op/a.xml" << false << "/home/op/A.XML.CSV";
        // The file name is put in upper case but the folder is not, since on a file system that
        // tells cases apart the changed path would lead to another folder.
        QTest::newRow("lower-case folder")
            << "/tmp/lower/case/list.csv" << false << "/tmp/lower/case/LIST.CSV";
        QTest::newRow("Chinese name") << "/tmp/导出/记录" << true << "/tmp/导出/记录.XML";
    }
    void targetNames()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, xml);
        QFETCH(QString, written);
        QCOMPARE(ExportTargetPath(chosen, xml ? ExportFormat::Xml : ExportFormat::Csv), written);
    }

    void singlePhotoNames()
    {
        // Unlike the record exports, a photo's name keeps its letter case. ".jpg" in any case and
        // at any place counts as the extension, and it is added in lower case where it is missing.
        QCOMPARE(SinglePhotoPath(QStringLiteral("/p/a.JPG")), QStringLiteral("/p/a.JPG"));
        QCOMPARE(SinglePhotoPath(QStringLiteral("/p/a")), QStringLiteral("/p/a.jpg"));
        QCOMPARE(SinglePhotoPath(QStringLiteral("/p/Photo.Jpg.old")), QStringLiteral("/p/Photo.Jpg.old"));
    }

    // Every character of the Basic Multilingual Plane converts from UTF-8 as the codec converts it.
    void gbkFromUtf8MatchesCodec()
    {
        for (char32_t c = 1; c < 0x10000; ++c) {
            // Surrogates are halves of a UTF-16 pair and no characters by themselves, so they have
            // no valid UTF-8 form to compare.
            if (c >= 0xD800 && c < 0xE000)
                continue;
            const QString text = QString::fromUcs4(&c, 1);
            const QByteArray utf8 = text.toUtf8();
            QByteArray fast;
            const qsizetype missing = gbk::appendFromUtf8(fast, utf8.constData(), utf8.size());
            const QByteArray codec = gbk::encode(text);
            // A "?" from the codec means a character GBK lacks, except when the character is
            // itself a question mark. The fast path must report one missing character in just the
            // first case.
            if (fast != codec || (missing == 1) != (c != '?' && codec == "?"))
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0'))));
        }
        QByteArray out;
        // Three replacements are expected here: the character outside the Basic Multilingual
        // Plane, the byte FF, which UTF-8 never uses, and the lead byte C3, whose second byte is
        // cut off by the end of the input. The letter b between them shows that conversion resumes
        // after a replaced character.
        const QByteArray mixed = QStringLiteral("a中𠀀b").toUtf8() + QByteArray("\xff\xc3", 2);
        QCOMPARE(gbk::appendFromUtf8(out, mixed.constData(), mixed.size()), qsizetype(3));
        QCOMPARE(out, QByteArray("a\xd6\xd0?b??"));
    }

    void everyCitizenWithoutSearch()
    {
        QList<Citizen> citizens;
        // Inserted from the highest number to the lowest, so that rows in ascending order below
        // must come from sorting and not from the order of insertion.
        for (int i = 0; i < 35; ++i)
            citizens.append(Citizen(number(34 - i), QStringLiteral("人%1").arg(i)));
        addAll(citizens);
        // This number is higher than number(34), which puts the citizen without a verification in
        // the last row, index 36.
        add({QStringLiteral("110101199001019999"), QStringLiteral("未验证"), {}, {}, {}});
        const ExportResult result = exportRecords(ExportFormat::Csv, out(QStringLiteral("ALL.CSV")));
        QCOMPARE(result.status, ExportResult::Done);
        QCOMPARE(result.written, qint64(36));

        const QList<QStringList> rows = readCsvWithPython(out(QStringLiteral("ALL.CSV")));
        // The title line and 36 records. The count of fields is checked in each of them, as a
        // missing or extra comma would shift the columns after it.
        QCOMPARE(rows.size(), 37);
        QCOMPARE(rows.at(0).size(), 11);
        QCOMPARE(rows.at(0).at(6), QStringLiteral("最新住址"));
        for (int i = 1; i < rows.size(); ++i)
            QCOMPARE(rows.at(i).size(), 11);
        // In identity-number order, the latest verification time, and empty where there is none.
        QCOMPARE(rows.at(1).at(0), number(0));
        QCOMPARE(rows.at(35).at(0), number(34));
        QCOMPARE(rows.at(1).at(10), QStringLiteral("2024-03-15 09:05:07"));
        QCOMPARE(rows.at(36).at(1), QStringLiteral("未验证"));
        QCOMPARE(rows.at(36).at(10), QString());
        QCOMPARE(result.message(), QStringLiteral("已导出 36 条记录。"));
    }

    void searchNarrowsByCitizenOnly()
    {
        add({number(1), QStringLiteral("王五"), {}, {}, {QStringLiteral("2020-01-01 08:00:00")}});
        add({number(2), QStringLiteral("王五"), {}, {}, {}});
        // Begins with the name searched for first, so a prefix match would find three citizens
        // instead of two. As a search value of its own, it must find just this row, which it can
        // only do when it is bound as a value and not pasted into the SQL.
        add({number(3), QStringLiteral("王五'; DROP TABLE citizen; --")});
        add({number(4), QStringLiteral("赵六")});
        add({QStringLiteral("11010119900101123X"), QStringLiteral("钱七")});
        SearchCriteria byName;
        byName.name = QStringLiteral("王五");
        // No citizen of that name was verified on this day, yet both are exported: the times of a
        // search do not narrow an export, and they do not limit which verification time is shown
        // either. The first row still gets its time from 2020, the second none.
        byName.checkTimeFrom = QStringLiteral("2024-01-01 00:00:00");
        byName.checkTimeTo = QStringLiteral("2024-01-01 23:59:59");
        QCOMPARE(exportRecords(ExportFormat::Csv, out(QStringLiteral("N.CSV")), byName).written, qint64(2));
        QList<QStringList> rows = readCsvWithPython(out(QStringLiteral("N.CSV")));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(1).mid(0, 2), QStringList({number(1), QStringLiteral("王五")}));
        QCOMPARE(rows.at(1).at(10), QStringLiteral("2020-01-01 08:00:00"));
        QCOMPARE(rows.at(2).at(10), QString());

        SearchCriteria quoted;
        quoted.name = QStringLiteral("王五'; DROP TABLE citizen; --");
        QCOMPARE(exportRecords(ExportFormat::Xml, out(QStringLiteral("Q.XML")), quoted).written, qint64(1));

        SearchCriteria byNumber; // letter case does not matter in a number
        // The number is stored with a capital X and searched for with a small one.
        byNumber.idNumber = QStringLiteral("11010119900101123x");
        QCOMPARE(exportRecords(ExportFormat::Csv, out(QStringLiteral("X.CSV")), byNumber).written, qint64(1));
    }

    void csvFieldsThatWouldShiftColumns()
    {
        // A comma, quotation marks, CR LF and a lone line feed in one record: unquoted, each of
        // them would split a field or a line.
        add({number(1), QStringLiteral("张三"), QStringLiteral("北京市,东城区\"某\"胡同\r\n1号"),
             QStringLiteral("新\n住址")});
        add({number(2), QStringLiteral("李四"), QStringLiteral("上海市，黄浦区")});
        const QString file = out(QStringLiteral("Q.CSV"));
        QCOMPARE(exportRecords(ExportFormat::Csv, file).status, ExportResult::Done);

        const QList<QStringList> rows = readCsvWithPython(file);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(1).size(), 11);
        QCOMPARE(rows.at(1).at(5), QStringLiteral("北京市,东城区\"某\"胡同\r\n1号"));
        QCOMPARE(rows.at(1).at(6), QStringLiteral("新\n住址"));
        QCOMPARE(rows.at(1).at(7), QStringLiteral("北京市公安局"));

        // Exact bytes: the title line, quoting only where needed, the full-width comma as it is,
        // CR LF after every line, no byte-order mark.
        const QByteArray bytes = test::readFile(file);
        // The expected bytes are spelled out in hex, so this check does not lean on gbk::encode as
        // the next two do. As it is a startsWith, a byte-order mark in front would fail it.
        QVERIFY(bytes.startsWith(
            QByteArray::fromHex("b9abc3f1c9edb7ddbac5c2eb2cd0d5c3fb2cd0d4b1f02cc3f1d7e52cb3f6c9fa2cd7a1d6b72c"
                                "d7eed0c2d7a1d6b72cc7a9b7a2"
                                "bbfab9d82cd3d0d0a7c6dac6f02cd3d0d0a7c6dad6b92cd1e9d6a4cab1bce40d0a")));
        // Quotation marks inside a field are doubled, and the line breaks stay unescaped between
        // the outer ones.
        QVERIFY(bytes.contains(
            gbk::encode(QStringLiteral(",\"北京市,东城区\"\"某\"\"胡同\r\n1号\",\"新\n住址\","))));
        // The second record holds no character that needs quoting, so its whole line appears
        // without quotation marks; its empty new address is just two commas in a row.
        QVERIFY(bytes.endsWith(
            gbk::encode(number(2) + QStringLiteral(",李四,男,汉,1990-01-01,上海市，黄浦区,,北京市公安局,"
                                                   "2015-06-01,2025-06-01,2024-03-15 09:05:07\r\n"))));
    }

    // Values a spreadsheet would run as formulas (from a foreign or edited database: no card gives
    // them) are made plain text by a leading apostrophe, in whichever column they stand; quoting and
    // everything else stay as they were, and the XML file keeps the values unchanged.
    void csvFormulasWrittenAsText_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("=") << "Name"
                           << "=1+2" << QByteArray("'=1+2");
        QTest::newRow("+") << "Address"
                           << "+86 10 1234" << QByteArray("'+86 10 1234");
        QTest::newRow("-") << "AvailabilityEnd"
                           << "-2+3" << QByteArray("'-2+3");
        QTest::newRow("@") << "IssueOrgan"
                           << "@SUM(A1)" << QByteArray("'@SUM(A1)");
        // A leading tab counts as the start of a formula too, but it does not call for quoting, so
        // only the apostrophe is added.
        QTest::newRow("tab") << "NewAddress"
                             << "\t=1" << QByteArray("'\t=1");
        // The apostrophe goes inside the quotation marks. In front of them it would become the
        // first character of the field, and the quotation marks would then no longer enclose it.
        QTest::newRow("quoted") << "Address"
                                << "=HYPERLINK(\"x\",\"y\")"
                                << QByteArray("\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\"");
        QTest::newRow("line break first") << "Address"
                                          << "\r\n=1" << QByteArray("\"'\r\n=1\"");
        // The same characters further inside a value are harmless, so the field is plain GBK text
        // without an apostrophe.
        QTest::newRow("not first") << "Name"
                                   << "张-三=@+" << gbk::encode(QStringLiteral("张-三=@+"));
        QTest::newRow("time") << "CheckTime"
                              << "=cmd|' /C calc'!A0" << QByteArray("'=cmd|' /C calc'!A0");
    }
    void csvFormulasWrittenAsText()
    {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(QByteArray, field);
        // Starts without a verification, so that in the CheckTime case the value inserted below is
        // the only one and therefore the latest.
        add({number(1), QStringLiteral("张三"), QStringLiteral("北京市"), QStringLiteral(""), {}});
        {
            RawDb raw(dbPath());
            // CheckTime is no column of citizen; it is worked out from CardTime and so has to be
            // inserted there. The other columns are updated in place. A column name cannot be
            // bound as a value, so it is put into the SQL text, while the value is still bound.
            if (column == QStringLiteral("CheckTime"))
                QVERIFY(raw.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                                {number(1), value}));
            else
                QVERIFY(raw.run(QStringLiteral("UPDATE citizen SET %1 = ?").arg(column), {value}));
        }
        const QString csv = out(QStringLiteral("F.CSV"));
        QCOMPARE(exportRecords(ExportFormat::Csv, csv).written, qint64(1));
        // The whole row, byte for byte: only the one field changes.
        const QStringList columns = QStringLiteral("IDCardNum,Name,sex,Folk,BirthDay,Address,NewAddress,"
                                                   "IssueOrgan,AvailabilityBegin,AvailabilityEnd,CheckTime")
                                        .split(u',');
        const QStringList others = {number(1),    "张三",       "男", "汉",
                                    "1990-01-01", "北京市",     "",   "北京市公安局",
                                    "2015-06-01", "2025-06-01", ""};
        QByteArray row;
        // Builds the expected line from the usual values, with the prepared bytes in place of the
        // column under test. This also covers values that need no apostrophe, such as the dates,
        // which contain a hyphen but do not begin with one.
        for (int c = 0; c < columns.size(); ++c)
            row += (c > 0 ? "," : "") + (columns.at(c) == column ? field : gbk::encode(others.at(c)));
        const QByteArray bytes = test::readFile(csv);
        // The first CR LF ends the title line, so the rest must be exactly this one record. Line
        // breaks inside the field under test come later and do not disturb the search.
        QCOMPARE(bytes.mid(bytes.indexOf("\r\n") + 2), row + "\r\n");

        QCOMPARE(exportRecords(ExportFormat::Xml, out(QStringLiteral("F.XML"))).written, qint64(1));
        QXmlStreamReader xml(test::readFile(out(QStringLiteral("F.XML"))));
        // Skips the schema at the top and stops at the first data row; the loop has no body
        // because readNext() in the condition does the work.
        while (!xml.atEnd() && !(xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"row")) {
        }
        // The parser has undone the escaping, so a value with quotation marks, a tab or CR LF must
        // come back without an apostrophe and without loss.
        QCOMPARE(xml.attributes().value(column).toString(), value);
    }

    void characterOutsideGbk()
    {
        add({number(1), QStringLiteral("王𠀀")});
        // Two characters that GBK lacks in one record, the bullet in the name and the one in the
        // address.
        add({number(2), QStringLiteral("李•四"), QStringLiteral("住址•")});
        add({number(3)});
        const ExportResult result = exportRecords(ExportFormat::Csv, out(QStringLiteral("G.CSV")));
        QCOMPARE(result.written, qint64(3));
        // The count is of records, not characters: three characters were replaced, one in the
        // first citizen and two in the second, which gives 2.
        QCOMPARE(result.replacedCharacters, qint64(2));
        const QList<QStringList> rows = readCsvWithPython(out(QStringLiteral("G.CSV")));
        QCOMPARE(rows.at(1).at(1), QStringLiteral("王?"));
        QCOMPARE(rows.at(2).at(1), QStringLiteral("李?四"));
        QVERIFY(result.message().contains(QStringLiteral("其中 2 条记录")));

        // The XML file is UTF-8 and holds them.
        const ExportResult xml = exportRecords(ExportFormat::Xml, out(QStringLiteral("G.XML")));
        QCOMPARE(xml.replacedCharacters, qint64(0));
        QVERIFY(
            test::readFile(out(QStringLiteral("G.XML"))).contains(QStringLiteral("Name='王𠀀'").toUtf8()));
    }

    // The sample of the format, byte for byte: two citizens, one without verification, an empty new
    // address and a NULL one.
    void xmlMatchesFormatSample()
    {
        RawDb raw(dbPath());
        const QString insert = QStringLiteral(
            "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, "
            "AvailabilityBegin, AvailabilityEnd) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The higher number is inserted first, while the expected files have it second, so the
        // sort order is tested as well. QVariant() stores NULL as the new address; the next
        // citizen gets empty text.
        QVERIFY(raw.run(insert, {"310101198512152345", "李四", "女", "回族", "1985-12-15",
                                 "上海市黄浦区南京东路100号", QVariant(), "上海市公安局黄浦分局",
                                 "2018-03-15", "长期"}));
        QVERIFY(raw.run(insert, {"110101199001011234", "张三", "男", "汉族", "1990-01-01",
                                 "北京市东城区东华门街道某某胡同1号", "", "北京市公安局东城分局",
                                 "2015-06-01", "2025-06-01"}));
        // The later of the two times is the one an export shows.
        QVERIFY(raw.run(
            QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?), (?, ?)"),
            {"110101199001011234", "2023-01-02 10:00:00", "110101199001011234", "2024-03-15 09:05:07"}));

        const ExportResult result = exportRecords(ExportFormat::Xml, out(QStringLiteral("S.XML")));
        QCOMPARE(result.written, qint64(2));
        // The path of the sample comes from a macro set by the build. Any change in spacing,
        // attribute order or line breaks of the writer shows up here, so the sample must change
        // with the format.
        QCOMPARE(test::readFile(out(QStringLiteral("S.XML"))),
                 test::readFile(QStringLiteral(EXPORT_SAMPLE_XML)));

        // The CSV of the same rows: empty fields for the NULL, the empty text and the missing time.
        exportRecords(ExportFormat::Csv, out(QStringLiteral("S.CSV")));
        // Index 0 is the title line and 1 the citizen with the lower number. NULL and empty text
        // cannot be told apart in the CSV, unlike in the XML.
        QCOMPARE(
            readCsvWithPython(out(QStringLiteral("S.CSV"))).at(2),
            QStringList({"310101198512152345", "李四", "女", "回族", "1985-12-15",
                         "上海市黄浦区南京东路100号", "", "上海市公安局黄浦分局", "2018-03-15", "长期", ""}));
    }

    // Values that XML must escape come back as they were; the line breaks of long rows stay between
    // attributes.
    void xmlEscapesAndParses()
    {
        // The line break and the tab must be written as character references: a parser turns
        // literal ones in an attribute into spaces, and the address would not compare equal. The
        // length makes the row long enough to be broken between attributes.
        const QString address =
            QStringLiteral("A&B <c> \"d\" 'e'\r\n\tf，很长很长很长很长很长很长很长很长的住址");
        add({number(1), QStringLiteral("O'Brien"), address, QVariant()});
        // XML 1.0 cannot hold the character U+0001 even as a reference, so it is replaced by a
        // question mark and its record counted, although the file is UTF-8.
        add({number(2), QStringLiteral("控制\x01字符"), {}, {}, {}});
        const ExportResult result = exportRecords(ExportFormat::Xml, out(QStringLiteral("E.XML")));
        QCOMPARE(result.replacedCharacters, qint64(1));

        const QByteArray bytes = test::readFile(out(QStringLiteral("E.XML")));
        // Attribute values stand in apostrophes, so one inside a value would end it early.
        QVERIFY(bytes.contains("Name='O&#x27;Brien'"));
        QVERIFY(!bytes.endsWith("\r\n"));
        QXmlStreamReader xml(bytes);
        QList<QXmlStreamAttributes> rows;
        QStringList schemaNames;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            // Rows and schema entries are told apart by namespace as well as by name, so the
            // prefixes used in the file do not matter to this test.
            if (xml.namespaceUri() == u"#RowsetSchema" && xml.name() == u"row")
                rows << xml.attributes();
            if (xml.namespaceUri() == u"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882" &&
                xml.name() == u"AttributeType")
                schemaNames << xml.attributes().value(QStringLiteral("name")).toString();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // The eleven fields of the plain CSV come first and the nine of the card kinds after them,
        // which puts CheckTime, the last of the eleven, at index 10.
        QCOMPARE(schemaNames.size(), 20);
        QCOMPARE(schemaNames.at(10), QStringLiteral("CheckTime"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).value(QStringLiteral("Address")).toString(), address);
        QCOMPARE(rows.at(0).value(QStringLiteral("Name")).toString(), QStringLiteral("O'Brien"));
        QVERIFY(!rows.at(0).hasAttribute(QStringLiteral("NewAddress"))); // NULL
        // The XML joins date and time with a T where the database and the CSV have a space.
        QCOMPARE(rows.at(0).value(QStringLiteral("CheckTime")).toString(),
                 QStringLiteral("2024-03-15T09:05:07"));
        QCOMPARE(rows.at(1).value(QStringLiteral("Name")).toString(), QStringLiteral("控制?字符"));
        QVERIFY(!rows.at(1).hasAttribute(QStringLiteral("CheckTime")));
    }

    // A read-only or foreign file without the view gives the same rows from the tables.
    void fileWithoutSeekOut()
    {
        // Two times, none and one, so the rows made from the tables have to pick the latest and
        // cope with a missing one, as the view does.
        add({number(2), QStringLiteral("乙"), {}, {}, {"2024-01-01 10:00:00", "2024-02-01 10:00:00"}});
        add({number(1), QStringLiteral("甲"), {}, {}, {}});
        add({number(3), QStringLiteral("丙")});
        exportRecords(ExportFormat::Xml, out(QStringLiteral("VIEW.XML")));
        // Closed before the copy, so that the fixture holds no connection to the file while its
        // bytes are read.
        m_db.reset();
        const QString foreign = m_dir.filePath(QStringLiteral("foreign.mdb"));
        QVERIFY(QFile::copy(dbPath(), foreign));
        {
            RawDb raw(foreign, QStringLiteral("foreign"));
            // The views go first, since they may refer to columns that are dropped below, and the
            // indexes before their columns: SQLite refuses to drop a column that is still in use.
            // The connection has its own name, so it does not clash with the default one of RawDb.
            QVERIFY(raw.run(QStringLiteral("DROP VIEW SeekOut")));
            QVERIFY(raw.run(QStringLiteral("DROP VIEW CheckOne")));
            // Nor the kind columns, as a file of an earlier version (nor their indexes, then).
            QVERIFY(raw.run(QStringLiteral("DROP INDEX citizen_CardKind")));
            QVERIFY(raw.run(QStringLiteral("DROP INDEX citizen_Nationality")));
            for (const char* column : {"CardKind", "EnglishName", "Nationality", "PassNum", "IssueTimes",
                                       "RenewTimes", "CardVersion", "AcceptOrganCode", "EarlierNumLink"})
                QVERIFY(
                    raw.run(QStringLiteral("ALTER TABLE citizen DROP COLUMN %1").arg(QLatin1String(column))));
        }
        // The reference is written from the test's own database, which still has all its columns.
        // None of these citizens has a card kind, so the file without the columns can give
        // identical bytes, with empty fields at the end of its rows.
        exportRecords(ExportFormat::CsvWithKinds, out(QStringLiteral("VIEW.CSV")));
        // From here on the file cannot be written by its owner, so an export that tried to add the
        // views or columns it misses would fail.
        QVERIFY(QFile::setPermissions(foreign, QFileDevice::ReadOwner));
        const QByteArray before = test::readFile(foreign);
        SearchCriteria none;
        const ExportResult result =
            exportRecords(ExportFormat::Xml, out(QStringLiteral("TABLES.XML")), none, {}, foreign);
        QCOMPARE(result.status, ExportResult::Done);
        QCOMPARE(test::readFile(out(QStringLiteral("TABLES.XML"))),
                 test::readFile(out(QStringLiteral("VIEW.XML"))));
        QCOMPARE(
            exportRecords(ExportFormat::CsvWithKinds, out(QStringLiteral("TABLES.CSV")), none, {}, foreign)
                .written,
            qint64(3));
        QCOMPARE(test::readFile(out(QStringLiteral("TABLES.CSV"))),
                 test::readFile(out(QStringLiteral("VIEW.CSV"))));
        // The exports must leave the source file exactly as it was, whichever way they open it.
        QCOMPARE(test::readFile(foreign), before);
    }

    // The statement reads the tables rather than the view; it must give the view's rows: the latest
    // of several times, none for a citizen never verified, numbers matched without regard to the
    // case of the check character, and a search's condition.
    void sameRowsAsSeekOut()
    {
        add({number(2), QStringLiteral("乙"), {}, {}, {"2024-01-01 10:00:00", "2024-02-01 10:00:00"}});
        add({number(1), QStringLiteral("甲"), {}, {}, {}});
        // The capital X here and the small x below are the same citizen. The lower-case entry has
        // the later time, so a match that minds the case would give March instead of April.
        add({QStringLiteral("11010119900000003X"), QStringLiteral("丙"), {}, {}, {"2024-03-01 08:00:00"}});
        {
            RawDb raw(dbPath());
            QVERIFY(raw.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                            {QStringLiteral("11010119900000003x"), QStringLiteral("2024-04-01 08:00:00")}));
        }
        SearchCriteria byName;
        byName.name = QStringLiteral("乙");
        for (const SearchCriteria& criteria : {SearchCriteria(), byName}) {
            // Opens the connection named "raw", which both queries fetch by that name. Declared
            // before them, it is also destroyed after them, as a connection must not be closed
            // under a live query.
            RawDb raw(dbPath());
            const auto all = [](QSqlQuery& query) {
                QList<QVariantList> rows;
                while (query.next()) {
                    QVariantList row;
                    // Just the first eleven columns are read, the ones that the SELECT on the view
                    // names; the statement has to return them in the same order.
                    for (int c = 0; c < 11; ++c)
                        row << query.value(c);
                    rows << row;
                }
                return rows;
            };
            const BoundStatement statement = RecordExportStatement(criteria);
            QSqlQuery ours(QSqlDatabase::database(QStringLiteral("raw")));
            QVERIFY(ours.prepare(statement.sql));
            for (int i = 0; i < statement.values.size(); ++i)
                ours.bindValue(i, statement.values.at(i));
            QVERIFY(ours.exec());
            const SqlCondition where = CitizenCondition(criteria);
            QSqlQuery view(QSqlDatabase::database(QStringLiteral("raw")));
            // The same search condition is set on the view. There is no ORDER BY, so the list
            // comparison below also depends on the order in which the view gives its rows.
            QVERIFY(view.prepare(
                QStringLiteral("SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, "
                               "IssueOrgan, AvailabilityBegin, AvailabilityEnd, CheckTime FROM SeekOut") +
                (where.where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.where)));
            for (int i = 0; i < where.values.size(); ++i)
                view.bindValue(i, where.values.at(i));
            QVERIFY(view.exec());
            const QList<QVariantList> got = all(ours);
            QCOMPARE(got, all(view));
            // The name of the criteria is tested as an optional value: an unset one means no
            // condition and all three citizens, "乙" just one. The time check that follows needs
            // the full list, where the number with the X sorts last.
            QCOMPARE(got.size(), criteria.name ? 1 : 3);
            if (!criteria.name)
                QCOMPARE(got.at(2).at(10).toString(), QStringLiteral("2024-04-01 08:00:00"));
        }
    }

    // A list of every kind. The plain CSV keeps its eleven fields (the ethnic group empty where the
    // kind has none); the CSV with kinds adds the kind and its own fields under their titles; the XML
    // adds them as attributes its schema declares. A resident card's row has none of them: in the
    // plain CSV and the XML it is what it always was, in the CSV with kinds it ends in empty fields.
    void mixedKindsInEveryFormat()
    {
        add({number(1)});
        {
            RawDb raw(dbPath());
            // Folk and NewAddress are fixed as empty text, not NULL, so both still appear as
            // attributes in the XML. The remaining 17 values are bound, the last nine being the
            // fields of the card kinds.
            const QString insert = QStringLiteral(
                "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, "
                "AvailabilityBegin, AvailabilityEnd, CardKind, EnglishName, Nationality, PassNum, "
                "IssueTimes, "
                "RenewTimes, CardVersion, AcceptOrganCode, EarlierNumLink) "
                "VALUES (?, ?, ?, '', ?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            // An invalid QVariant, bound as NULL for the fields a card does not have.
            const QVariant n;
            QVERIFY(raw.run(insert, {"810000197810272327", "陈大文", "女", "1978-10-27",
                                     "广东省深圳市福田区某路8号", "深圳市公安局", "2024-01-01", "2029-01-01",
                                     "J", n, n, "H12345678", "01", n, n, n, n}));
            QVERIFY(
                raw.run(insert, {"CAN310080010118", "马丁", "男", "1980-01-01", "", "", "2017-06-01",
                                 "2027-06-01", "I", "MARTIN, JOHN PAUL", "CAN", n, n, n, "01", "3100", n}));
            QVERIFY(raw.run(insert, {"931586198001010028", "汗穆罕", "女", "1980-01-01", "", "", "2023-12-01",
                                     "2033-12-01", "Y", "KHAN, MUHAMMAD", "PAK", n, n, "02", n, n, "A7K"}));
        }
        const QStringList titles = {"证件类型", "英文姓名", "国籍",         "通行证号码",  "签发次数",
                                    "换证次数", "证件版本", "受理机关代码", "旧证号码关联"};
        const QStringList none(9, QString());
        // Listed in the order of export, not of insertion: digits sort before letters, so the
        // number beginning with CAN comes last although it was inserted before the one beginning
        // with 93. Entry r belongs to CSV line r + 1.
        const QList<QStringList> own = {
            none, // the resident card
            {"J", "", "", "H12345678", "01", "", "", "", ""},
            {"Y", "KHAN, MUHAMMAD", "PAK", "", "", "02", "", "", "A7K"},
            {"I", "MARTIN, JOHN PAUL", "CAN", "", "", "", "01", "3100", ""},
        };
        const QByteArray residentRow = gbk::encode(
            number(1) + QStringLiteral(",张三,男,汉,1990-01-01,北京市东城区某街道1号,,北京市公安局,"
                                       "2015-06-01,2025-06-01,2024-03-15 09:05:07"));

        QCOMPARE(exportRecords(ExportFormat::Csv, out(QStringLiteral("P.CSV"))).written, qint64(4));
        const QList<QStringList> plain = readCsvWithPython(out(QStringLiteral("P.CSV")));
        QCOMPARE(plain.size(), 5);
        for (const QStringList& row : plain)
            QCOMPARE(row.size(), 11);
        // The ethnic group, the fourth field, is empty for this card but keeps its place, so the
        // columns after it do not move.
        QCOMPARE(plain.at(2).mid(0, 4), QStringList({"810000197810272327", "陈大文", "女", ""}));
        QCOMPARE(plain.at(4).mid(0, 6), QStringList({"CAN310080010118", "马丁", "男", "", "1980-01-01", ""}));
        QVERIFY(test::readFile(out(QStringLiteral("P.CSV"))).contains("\r\n" + residentRow + "\r\n"));

        const ExportResult kinds = exportRecords(ExportFormat::CsvWithKinds, out(QStringLiteral("K.CSV")));
        QCOMPARE(kinds.status, ExportResult::Done);
        QCOMPARE(kinds.written, qint64(4));
        const QList<QStringList> wide = readCsvWithPython(out(QStringLiteral("K.CSV")));
        QCOMPARE(wide.size(), 5);
        QCOMPARE(wide.at(0), plain.at(0) + titles);
        // A wide row must be the plain row followed by the card's own nine fields. The English
        // names contain a comma, so this also shows that the added fields are quoted.
        for (int r = 1; r < wide.size(); ++r)
            QCOMPARE(wide.at(r), plain.at(r) + own.at(r - 1));
        // Nine empty fields add nine commas and nothing else to the resident's line.
        QVERIFY(
            test::readFile(out(QStringLiteral("K.CSV"))).contains("\r\n" + residentRow + ",,,,,,,,,\r\n"));

        QCOMPARE(exportRecords(ExportFormat::Xml, out(QStringLiteral("K.XML"))).written, qint64(4));
        QXmlStreamReader xml(test::readFile(out(QStringLiteral("K.XML"))));
        QStringList schemaNames;
        QList<QXmlStreamAttributes> rows;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.namespaceUri() == u"#RowsetSchema" && xml.name() == u"row")
                rows << xml.attributes();
            if (xml.namespaceUri() == u"uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882" &&
                xml.name() == u"AttributeType") {
                // Copied now, because the reader moves on to the child element further down and
                // attributes() would then return that element's.
                const QXmlStreamAttributes a = xml.attributes();
                schemaNames << a.value(QStringLiteral("name")).toString();
                // Numbers start at 1 and have no gaps. The name was appended just above, so the
                // size of the list is the number this entry must have.
                QCOMPARE(a.value(QStringLiteral("urn:schemas-microsoft-com:rowset"), QStringLiteral("number"))
                             .toInt(),
                         schemaNames.size());
                // From the twelfth entry on, the columns are those of the card kinds; each must
                // name its base column and declare its type as a string in a child element.
                if (schemaNames.size() > 11) {
                    QCOMPARE(a.value(QStringLiteral("urn:schemas-microsoft-com:rowset"),
                                     QStringLiteral("basecolumn"))
                                 .toString(),
                             schemaNames.last());
                    // Steps into the child element; the outer loop goes on from there and meets no
                    // other start element that it would mistake for a row.
                    QCOMPARE(xml.readNextStartElement(), true);
                    QCOMPARE(xml.name().toString(), QStringLiteral("datatype"));
                    QCOMPARE(xml.attributes()
                                 .value(QStringLiteral("uuid:C2F41010-65B3-11d1-A29F-00AA00C14882"),
                                        QStringLiteral("type"))
                                 .toString(),
                             QStringLiteral("string"));
                }
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        const QStringList kindNames = {"CardKind",    "EnglishName",     "Nationality",
                                       "PassNum",     "IssueTimes",      "RenewTimes",
                                       "CardVersion", "AcceptOrganCode", "EarlierNumLink"};
        QCOMPARE(schemaNames.mid(11), kindNames);
        QCOMPARE(schemaNames.at(10), QStringLiteral("CheckTime"));
        QCOMPARE(rows.size(), 4);
        // Row r of the XML is compared with line r + 1 of the CSV, as the XML has no title row.
        // This ties both formats to the same order.
        for (int r = 0; r < rows.size(); ++r) {
            QCOMPARE(rows.at(r).value(QStringLiteral("IDCardNum")).toString(), wide.at(r + 1).at(0));
            for (int c = 0; c < kindNames.size(); ++c) {
                // A field the card does not carry is NULL: no attribute.
                QCOMPARE(rows.at(r).hasAttribute(kindNames.at(c)), !own.at(r).at(c).isEmpty());
                QCOMPARE(rows.at(r).value(kindNames.at(c)).toString(), own.at(r).at(c));
            }
        }
        // The resident's row has its eleven attributes and none of the added ones. The new address
        // is among them because it is empty text and not NULL.
        QCOMPARE(rows.at(0).size(), 11);
    }

    void replacingAnExistingExport_data()
    {
        QTest::addColumn<ExportAnswer>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("OK") << ExportAnswer::Yes << true;
        QTest::newRow("Cancel") << ExportAnswer::Cancel << false;
    }
    void replacingAnExistingExport()
    {
        QFETCH(ExportAnswer, answer);
        QFETCH(bool, replaced);
        add({number(1)});
        const QString file = out(QStringLiteral("ID240315.CSV"));
        QVERIFY(test::writeFile(file, "earlier"));
        Answers answers({answer});
        ExportControl control = answers.control();
        // Asked before any work: no row read, nothing written.
        int progressWhenAsked = -1;
        int progressReports = 0;
        control.progress = [&](qint64, qint64) { ++progressReports; };
        // The earlier function is copied into the capture before this one replaces it; calling
        // control.ask from inside would call this function again without end.
        control.ask = [&, ask = control.ask](const ExportQuestion& q) {
            progressWhenAsked = progressReports;
            return ask(q);
        };
        const ExportResult result = exportRecords(ExportFormat::Csv, file, {}, control);
        QCOMPARE(answers.asked, QStringList{file});
        QCOMPARE(answers.kinds.value(0), ExportQuestion::ReplaceExportFile);
        QCOMPARE(progressWhenAsked, 0);
        // A declined export ends without a single progress report, and a replaced one gives at
        // least one.
        QCOMPARE(progressReports > 0, replaced);
        QCOMPARE(result.status, replaced ? ExportResult::Done : ExportResult::Declined);
        QCOMPARE(test::readFile(file) == "earlier", !replaced);
        // One file in either case: the new content has taken the old one's place, or the old one
        // is still there, with no temporary file beside it.
        QCOMPARE(entries(outDir()), QStringList{QStringLiteral("ID240315.CSV")});
        QCOMPARE(result.message().isEmpty(), !replaced);
    }

    // A full disk, met in the middle of the rows or only by the last few bytes: the message names
    // the file and gives the system's reason.
    void failedWriteKeepsEarlierFile_data()
    {
        QTest::addColumn<int>("citizens");
        QTest::addColumn<int>("room");
        QTest::addColumn<ExportFormat>("format");
        QTest::newRow("large, XML") << 2000 << 64 * 1024 << ExportFormat::Xml;
        QTest::newRow("small, XML") << 3 << 1024 << ExportFormat::Xml;
        // A row here takes 121 bytes: 109 of values, 10 commas and CR LF. Three rows need 363
        // bytes without the title line, which is more than the 256 allowed, yet little enough to
        // sit in a write buffer until the end.
        QTest::newRow("small, CSV") << 3 << 256 << ExportFormat::Csv;
    }
    void failedWriteKeepsEarlierFile()
    {
        QFETCH(int, citizens);
        QFETCH(int, room);
        QFETCH(ExportFormat, format);
        addNumbered(citizens);
        const QString file = ExportTargetPath(out(QStringLiteral("full")), format);
        QVERIFY(test::writeFile(file, "earlier"));
        Answers answers({ExportAnswer::Yes});
        ExportResult result;
        {
            // The limit stands in for a full disk and lasts for this block, so the reads and the
            // second export below are not affected. The earlier file is written before it.
            test::FileSizeLimit limit(room);
            result = exportRecords(format, file, {}, answers.control());
        }
        QCOMPARE(result.status, ExportResult::Failed);
        // The reason is the system's own text for the error, so it is taken from strerror here and
        // not written out, as it varies with platform and language.
        QCOMPARE(result.reason, QString::fromLocal8Bit(std::strerror(EFBIG)));
        QCOMPARE(result.message(),
                 QStringLiteral("导出失败：") + QDir::toNativeSeparators(file) + u'\n' + result.reason);
        QCOMPARE(result.caption(), QStringLiteral("警告信息"));
        QCOMPARE(answers.asked, QStringList{file});
        // The new file may replace the earlier one only once it is complete; after a failure the
        // old content must still be there, even though the operator agreed to replace it.
        QCOMPARE(test::readFile(file), QByteArray("earlier"));
        QCOMPARE(entries(outDir()), QStringList{QFileInfo(file).fileName()});

        // A folder that went away after it was chosen.
        const ExportResult missing =
            exportRecords(ExportFormat::Csv, m_dir.filePath(QStringLiteral("gone/A.CSV")));
        // Runs with each data row but does not depend on it: a target folder that does not exist
        // must give a failure with a reason.
        QCOMPARE(missing.status, ExportResult::Failed);
        QVERIFY(!missing.reason.isEmpty());
    }

    void cancelLeavesNoFile()
    {
        // Enough rows for progress to be reported before the export is finished; with a handful,
        // the request to cancel could come too late.
        addNumbered(3000);
        const QString file = out(QStringLiteral("C.CSV"));
        QVERIFY(test::writeFile(file, "earlier"));
        std::atomic_bool cancel{false};
        ExportControl control;
        control.cancel = &cancel;
        control.ask = [](const ExportQuestion&) { return ExportAnswer::Yes; };
        control.progress = [&](qint64 done, qint64 total) {
            QCOMPARE(total, qint64(3000));
            // Waits for the first report with rows done, so the export is stopped in the middle of
            // its work and not before it began.
            if (done > 0)
                cancel = true;
        };
        const ExportResult result = exportRecords(ExportFormat::Csv, file, {}, control);
        QCOMPARE(result.status, ExportResult::Cancelled);
        // The operator asked for the end, so there is nothing to tell. Cancelling a walk over
        // photos is different: it reports how many were already written.
        QVERIFY(result.message().isEmpty());
        QCOMPARE(test::readFile(file), QByteArray("earlier"));
        QCOMPARE(entries(outDir()), QStringList{QStringLiteral("C.CSV")});
    }

    void singlePhoto_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("a.JPG") << "a.JPG"
                               << "a.JPG";
        QTest::newRow("a") << "a"
                           << "a.jpg";
    }
    void singlePhoto()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        add({number(1), {}, {}, {}, {}, test::photoBytes(1)});
        Answers answers;
        // With false as second value the job writes one photo to the file path given. The walks
        // below pass true, leave that path empty and give a folder instead.
        PhotoExportJob job{dbPath(), false, {key(number(1))}, SinglePhotoPath(out(chosen)), {}};
        ExportResult result = RunPhotoExport(job, answers.control());
        // Any question would have been answered No from the empty list, so Done means that none
        // was asked for a file that does not exist.
        QCOMPARE(result.status, ExportResult::Done);
        QCOMPARE(entries(outDir()), QStringList{written});
        QCOMPARE(test::readFile(out(written)), test::photoBytes(1));
        QVERIFY(result.message().isEmpty());

        // Existing: No writes nothing, Yes replaces.
        QVERIFY(test::writeFile(out(written), "earlier"));
        // The two exports below use up these answers in turn, one question each.
        answers.answers = {ExportAnswer::No, ExportAnswer::Yes};
        QCOMPARE(RunPhotoExport(job, answers.control()).status, ExportResult::Declined);
        QCOMPARE(test::readFile(out(written)), QByteArray("earlier"));
        QCOMPARE(RunPhotoExport(job, answers.control()).status, ExportResult::Done);
        QCOMPARE(test::readFile(out(written)), test::photoBytes(1));
        // Exactly two questions over three exports, both of the kind for a single photo and not
        // the one a walk asks.
        QCOMPARE(answers.kinds, QList({ExportQuestion::ReplacePhotoFile, ExportQuestion::ReplacePhotoFile}));
        QCOMPARE(entries(outDir()), QStringList{written});
    }

    // Five listed citizens, the files of the 2nd, 3rd and 5th there already.
    void overwriteModes_data()
    {
        QTest::addColumn<QList<ExportAnswer>>("answers");
        QTest::addColumn<QList<int>>("askedAbout");
        QTest::addColumn<QList<int>>("replaced");
        // Indexes count from 0. One Yes covers the rest of the walk, so 2 and 4 are replaced
        // without another question.
        QTest::newRow("Yes: all") << QList{ExportAnswer::Yes} << QList{1} << QList{1, 2, 4};
        // A No holds for one file and the next conflict is asked about again: 1 and 2 are kept,
        // then Yes replaces 4. That makes three files written, 0, 3 and 4, and two kept.
        QTest::newRow("No, No, Yes") << QList{ExportAnswer::No, ExportAnswer::No, ExportAnswer::Yes}
                                     << QList{1, 2, 4} << QList{4};
        // Cancel keeps the file asked about and the later ones without more questions, so 4 is not
        // asked about. The walk itself goes on: 3 has no file yet and is still written, and the
        // status is Done.
        QTest::newRow("No, Cancel") << QList{ExportAnswer::No, ExportAnswer::Cancel} << QList{1, 2}
                                    << QList<int>{};
        QTest::newRow("Cancel: none") << QList{ExportAnswer::Cancel} << QList{1} << QList<int>{};
    }
    void overwriteModes()
    {
        QFETCH(QList<ExportAnswer>, answers);
        QFETCH(QList<int>, askedAbout);
        QFETCH(QList<int>, replaced);
        std::vector<qint64> keys;
        for (int i = 0; i < 5; ++i) {
            add({number(i), {}, {}, {}, {}, test::photoBytes(i)});
            keys.push_back(key(number(i)));
        }
        const QList<int> existing = {1, 2, 4};
        for (int i : existing)
            QVERIFY(test::writeFile(out(number(i) + QStringLiteral(".jpg")), "earlier"));

        Answers asker(answers);
        // The keys are in the order of the list, which fixes the order of the questions.
        const ExportResult result = RunPhotoExport({dbPath(), true, keys, {}, outDir()}, asker.control());
        QCOMPARE(result.status, ExportResult::Done);
        QStringList expectedAsked;
        for (int i : askedAbout)
            expectedAsked << number(i) + QStringLiteral(".jpg");
        // A walk asks with the bare file name, whereas the record export gives the full path.
        QCOMPARE(asker.asked, expectedAsked);
        QCOMPARE(asker.kinds.value(0), ExportQuestion::ReplaceListedPhotos);
        for (int i = 0; i < 5; ++i) {
            const QByteArray bytes = test::readFile(out(number(i) + QStringLiteral(".jpg")));
            // A photo is expected where there was no file or where the answers allowed replacing
            // it; otherwise the earlier content must be untouched.
            const bool fresh = !existing.contains(i) || replaced.contains(i);
            QCOMPARE(bytes, fresh ? test::photoBytes(i) : QByteArray("earlier"));
        }
        // For No, No, Yes this gives 5 - 3 + 1 = 3 written and 3 - 1 = 2 kept. Together they
        // account for all five citizens.
        QCOMPARE(result.written, qint64(5 - existing.size() + replaced.size()));
        QCOMPARE(result.keptFiles, qint64(existing.size() - replaced.size()));
        QCOMPARE(entries(outDir()).size(), 5);
    }

    // The walk's closing message says what became of every listed citizen: written, kept as the
    // operator chose, skipped for its number.
    void walkMessages_data()
    {
        QTest::addColumn<ExportResult::Status>("status");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("unsafe");
        QTest::addColumn<QString>("message");
        QTest::newRow("all written") << ExportResult::Done << 35 << 0 << 0 << "已导出 35 张照片。";
        QTest::newRow("some kept") << ExportResult::Done << 2 << 3 << 0
                                   << "已导出 2 张照片。\n3 个同名文件已存在，未覆盖。";
        // With nothing written, the first cause follows on the same line after a colon; a second
        // one, as in the next case, gets its own line.
        QTest::newRow("all kept") << ExportResult::Done << 0 << 5 << 0
                                  << "没有导出照片：5 个同名文件已存在，未覆盖。";
        QTest::newRow("kept and unsafe")
            << ExportResult::Done << 0 << 1 << 2
            << "没有导出照片：1 个同名文件已存在，未覆盖。\n2 条记录的公民身份号码不能用作文件名，未导出。";
        QTest::newRow("nothing listed") << ExportResult::Done << 0 << 0 << 0 << "没有导出照片。";
        QTest::newRow("only unsafe") << ExportResult::Done << 0 << 0 << 1
                                     << "没有导出照片：1 条记录的公民身份号码不能用作文件名，未导出。";
        // A walk that was cancelled has left complete files behind, so the message gives their
        // number after saying that it was cancelled.
        QTest::newRow("cancelled, some kept")
            << ExportResult::Cancelled << 4 << 1 << 0
            << "导出已取消，已导出 4 张照片。\n1 个同名文件已存在，未覆盖。";
    }
    void walkMessages()
    {
        QFETCH(ExportResult::Status, status);
        QFETCH(int, written);
        QFETCH(int, kept);
        QFETCH(int, unsafe);
        QFETCH(QString, message);
        ExportResult result;
        // Both flags are needed for the wording of a walk. The result is filled in by hand, so the
        // message is tested without any export.
        result.photos = result.allPhotos = true;
        result.status = status;
        result.written = written;
        result.keptFiles = kept;
        result.unsafeNames = unsafe;
        QCOMPARE(result.message(), message);
    }

    void walkQuestionText()
    {
        const ExportQuestion q{ExportQuestion::ReplaceListedPhotos, QStringLiteral("1.jpg")};
        QCOMPARE(q.text(),
                 QStringLiteral("1.jpg文件已存在，\n\r要覆盖所有同名文件吗？\n\r全部覆盖请按“是(Y)”\n\r"
                                "不覆盖请按“否(N)”\n\r全部忽略，不覆盖请按“取消"));
    }

    // Empty and missing photos give empty files; numbers that are no file name are skipped and
    // counted; a citizen recorded during the walk does not join it.
    void walkOverDifficultRows()
    {
        // An empty photo, then a NULL one: both still count as written and give a file of no
        // bytes.
        add({number(1), {}, {}, {}, {}, QByteArray("")});
        add({number(2), {}, {}, {}, {}, QVariant()});
        // The next three numbers would leave the folder or make a file without a name. They get
        // photos with content, so that it is the number alone that keeps them from being written.
        add({QStringLiteral("../escaped"), {}, {}, {}, {}, test::photoBytes(3)});
        add({QStringLiteral(".."), {}, {}, {}, {}, test::photoBytes(4)});
        add({QString(""), {}, {}, {}, {}, test::photoBytes(5)});
        add({number(6), {}, {}, {}, {}, test::photoBytes(6)});
        QVERIFY(test::writeFile(out(number(6) + QStringLiteral(".jpg")), "earlier"));
        // The list of keys is fixed before the walk begins; the walk goes by these and does not
        // look for citizens again.
        const std::vector<qint64> keys = CitizenKeys(dbPath(), {});
        QCOMPARE(keys.size(), size_t(6));

        ExportControl control;
        control.ask = [&](const ExportQuestion&) {
            // This inserts a row through a second connection in the middle of the walk, and add()
            // verifies the insert. The export must therefore hold no lock on the database while it
            // waits for an answer.
            add({number(0), {}, {}, {}, {}, test::photoBytes(0)}); // recorded while the operator thinks
            return ExportAnswer::Yes;
        };
        const ExportResult result = RunPhotoExport({dbPath(), true, keys, {}, outDir()}, control);
        QCOMPARE(result.status, ExportResult::Done);
        // Citizens 1, 2 and 6; three more are skipped for their number, which accounts for the six
        // keys. The one added during the question is in neither count.
        QCOMPARE(result.written, qint64(3));
        QCOMPARE(result.unsafeNames, qint64(3));
        QCOMPARE(test::readFile(out(number(1) + QStringLiteral(".jpg"))), QByteArray());
        QVERIFY(QFileInfo::exists(out(number(2) + QStringLiteral(".jpg"))));
        QCOMPARE(test::readFile(out(number(2) + QStringLiteral(".jpg"))), QByteArray());
        QCOMPARE(test::readFile(out(number(6) + QStringLiteral(".jpg"))), test::photoBytes(6));
        QCOMPARE(entries(outDir()).size(), 3);
        // Where "../escaped" would have ended up had it been joined to the folder unchecked. The
        // count of entries above covers "out" alone, so its parent is looked at here.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("escaped.jpg"))));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("out.jpg"))));
        QCOMPARE(result.message(),
                 QStringLiteral("已导出 3 张照片。\n3 条记录的公民身份号码不能用作文件名，未导出。"));
    }

    void photoWriteErrorEndsWalk()
    {
        std::vector<qint64> keys;
        for (int i = 0; i < 3; ++i) {
            // At 40 KiB no photo fits under the limit of 20 KiB set below, so the first one
            // written must fail.
            add({number(i), {}, {}, {}, {}, test::photoBytes(i, 40 * 1024)});
            keys.push_back(key(number(i)));
        }
        QVERIFY(test::writeFile(out(number(1) + QStringLiteral(".jpg")), "earlier"));
        ExportControl control;
        control.ask = [](const ExportQuestion&) { return ExportAnswer::Yes; };
        ExportResult result;
        {
            test::FileSizeLimit limit(20 * 1024);
            result = RunPhotoExport({dbPath(), true, keys, {}, outDir()}, control);
        }
        QCOMPARE(result.status, ExportResult::Failed);
        // The walk stops at its first error. Number 0 had no file, so it failed without a
        // question, and number 1 was not reached, which is why its earlier file remains.
        QCOMPARE(result.file, out(number(0) + QStringLiteral(".jpg")));
        QCOMPARE(result.reason, QString::fromLocal8Bit(std::strerror(EFBIG)));
        QVERIFY(result.message().contains(number(0) + QStringLiteral(".jpg")));
        QCOMPARE(test::readFile(out(number(1) + QStringLiteral(".jpg"))), QByteArray("earlier"));
        // Neither the part of the first photo that did fit nor a temporary file is left.
        QCOMPARE(entries(outDir()), QStringList{number(1) + QStringLiteral(".jpg")});
    }

    // On its own thread: the starting thread's event loop keeps running (a timer ticks throughout),
    // questions are answered on it, progress arrives, and the end comes as a signal.
    void taskRunsBesideTheEventLoop()
    {
        addNumbered(3000);
        const QString file = out(QStringLiteral("T.CSV"));
        QVERIFY(test::writeFile(file, "earlier"));

        ExportTask task;
        // Both spies are connected before the start, so that no early signal is missed.
        QSignalSpy finished(&task, &ExportTask::finished);
        QSignalSpy progress(&task, &ExportTask::progress);
        int ticks = 0;
        QTimer tick;
        // The ticks count passes of the event loop on this thread: if the export blocked it, the
        // timer could not fire.
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(1);
        Qt::HANDLE askedOn = nullptr;
        // Captured by value below, since the function runs on another thread and should not reach
        // into this one's stack.
        const RecordExportJob job{dbPath(), {}, ExportFormat::Csv, file};
        QVERIFY(task.start([job](const ExportControl& c) { return RunRecordExport(job, c); },
                           [&](const ExportQuestion&) {
                               askedOn = QThread::currentThreadId();
                               return ExportAnswer::Yes;
                           }));
        QVERIFY(task.isRunning());
        // Runs the event loop of this thread, which delivers the questions, progress reports and
        // timer ticks, and returns at the signal or after 30 seconds.
        QVERIFY(finished.wait(30000));
        // The handler noted its thread when it was called; equal handles mean that the question
        // crossed over to this thread, where a dialog could be shown.
        QCOMPARE(askedOn, QThread::currentThreadId());
        QVERIFY(ticks > 0);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(finished.at(0).at(0).value<ExportResult>().written, qint64(3000));
        // The title line and 3000 records.
        QCOMPARE(readCsvWithPython(file).size(), 3001);
        QVERIFY(!task.isRunning());
    }

    // A task that goes away while its export waits for an answer stops it, leaving no file.
    void taskDestroyedWhileAsking()
    {
        add({number(1)});
        const QString file = out(QStringLiteral("D.CSV"));
        QVERIFY(test::writeFile(file, "earlier"));
        auto task = std::make_unique<ExportTask>();
        // Set on the export's thread and read on this one, hence atomic.
        std::atomic_bool asking{false};
        const RecordExportJob job{dbPath(), {}, ExportFormat::Csv, file};
        task->start(
            [job, &asking](const ExportControl& c) {
                ExportControl waiting = c;
                // Raises the flag just before passing the question on, so this thread knows that
                // the export is about to wait. The control is captured as a copy, which keeps the
                // original ask function usable and apart from the one being replaced.
                waiting.ask = [&asking, c](const ExportQuestion& q) {
                    asking = true;
                    return c.ask(q);
                };
                return RunRecordExport(job, waiting);
            },
            [](const ExportQuestion&) { return ExportAnswer::Yes; });
        // Waiting without an event loop: the queued question is never answered.
        QElapsedTimer waited;
        waited.start();
        // Sleeps instead of running the event loop and gives up after 30 seconds, so an export
        // that does not get as far as its question fails the test and does not hang it.
        while (!asking && waited.elapsed() < 30000)
            QThread::msleep(5);
        QVERIFY(asking);
        // The destructor has to release the waiting export and see it end before it returns: the
        // files are checked straight after, and the thread still refers to the local flag. The Yes
        // handler has not run by then, so the earlier file must survive.
        task.reset();
        QCOMPARE(test::readFile(file), QByteArray("earlier"));
        QCOMPARE(entries(outDir()), QStringList{QStringLiteral("D.CSV")});
    }
};

// Starts a core application without a GUI, so the tests need no display but still have the event
// loop that the timer and ExportTask rely on. The moc file must be included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
