/*
 * Runs Database against real SQLite files in a temporary directory: making a new file, refusing an
 * unusable one, finding damage, preparing an older file, keeping the stored views and counting
 * citizens. A test brings the file into the state it needs with makeDatabase(), direct file writes
 * or a RawDb connection, opens it with Database::open(), then compares what Database reports with
 * what a separate connection or the raw bytes show. The tests share one directory and one file
 * name, so cleanup() has to empty it after each data row. For an existing file, open() can return
 * while its check is still running, so the tests wait on integrity() or orderReady() before
 * looking at what the start-up's thread changes.
 */
#include "CardBlock.h"
#include "Clock.h"
#include "Database.h"
#include "KindBlocks.h"
#include "Recording.h"
#include "RecordsFixture.h"
#include "Region.h"
#include "SortKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace cv;
using cv::test::RawDb;

namespace {

// WHERE 1 leaves the rows as they are but makes the text differ from the program's own view, so
// storedQueries() can tell from sqlite_master which of the two is in the file.
const QString kCustomCheckOne = QStringLiteral("CREATE VIEW CheckOne AS SELECT IDCardNum, MAX(CardTime) AS "
                                               "CheckTime FROM CardTime WHERE 1 GROUP BY IDCardNum");
const QString kCustomSeekOut = QStringLiteral("CREATE VIEW SeekOut AS SELECT IDCardNum FROM citizen WHERE 1");

// SQLite appends a new schema entry with a higher rowid, so ordering by rowid gives the order in
// which the views were made.
QStringList viewsInCreationOrder(RawDb& raw)
{
    QStringList names;
    for (const QVariantList& row :
         raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY rowid")))
        names.append(row.value(0).toString());
    return names;
}

// SQLite keeps the text of the CREATE statement, so the result can be compared literally with the
// statement that was run.
QString viewSql(RawDb& raw, const QString& name)
{
    return raw.value(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?"), {name})
        .toString();
}

QStringList entries(const QString& dir)
{
    // QDir::System is needed for the FIFO, which is not a regular file. Folders are left out, so
    // cleanup() has to look for one itself. Sorting by name lets two listings be compared
    // directly.
    return QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(kDatabaseFileName); }

    // A database made by the program and closed again, for tests that change it as another program would.
    void makeDatabase()
    {
        // The object lives only as long as this helper, so its connection is gone before the
        // caller changes the file.
        Database db;
        QString error;
        QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
    }

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    // Qt Test calls this after each data row, also after a failed one. The Database and RawDb
    // objects are locals of the test function and are already destroyed by then.
    void cleanup()
    {
        // Takes the engine's -wal and -shm companions along with the database. SQLite finds them
        // by name, so they must not be left beside the next test's file.
        for (const QString& name : entries(m_dir.path()))
            QFile::remove(m_dir.filePath(name));
        if (QFileInfo(path()).isDir())
            QDir(path()).removeRecursively();
    }

    void createsMissingDatabase_data()
    {
        QTest::addColumn<QString>("leftBehind");
        QTest::newRow("no file") << "";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("database without any table") << "noTable";
    }
    void createsMissingDatabase()
    {
        // An interrupted first start may leave an empty file or a database without tables.
        QFETCH(QString, leftBehind);
        // A file of zero bytes counts for SQLite as a database without content.
        if (leftBehind == "empty") {
            QVERIFY(test::writeFile(path(), {}));
        } else if (leftBehind == "noTable") {
            // Creating and dropping a table forces SQLite to write a real header and an empty
            // schema; merely connecting would leave nothing of the kind on disk. The connection
            // closes at the end of this branch, before Database opens the file.
            RawDb raw(path());
            QVERIFY(raw.run(QStringLiteral("CREATE TABLE t (x)")));
            QVERIFY(raw.run(QStringLiteral("DROP TABLE t")));
        }
        // Gives the left-behind file a read right for others, so that the permission check at the
        // end shows that open() narrows an existing file and not just one it creates.
        if (!leftBehind.isEmpty())
            QFile::setPermissions(path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

        // There is no wait after open() in this test: the tables, views and region rows are read
        // at once, so creating them has to be finished when open() returns.
        Database db;
        QString error;
        QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
        QVERIFY(db.isOpen());
        QCOMPARE(db.connection().connectionName(), QStringLiteral("ADOIDcon"));

        RawDb raw(path());
        QList<QVariantList> columns;
        // table_info gives the position, name and declared type as its first three columns; values
        // 1 and 2 are the name and the type.
        for (const QVariantList& row : raw.rows(QStringLiteral("PRAGMA table_info(citizen)")))
            columns.append({row.value(1), row.value(2)});
        // The order counts as well. The first eleven columns are those of the schema in
        // fileOfAnEarlierVersion(), and the newer ones follow, which is where SQLite puts a column
        // added to an existing table.
        const QList<QVariantList> expected = {
            {"IDCardNum", "TEXT"},
            {"Name", "TEXT"},
            {"sex", "TEXT"},
            {"Folk", "TEXT"},
            {"BirthDay", "TEXT"},
            {"Address", "TEXT"},
            {"NewAddress", "TEXT"},
            {"IssueOrgan", "TEXT"},
            {"AvailabilityBegin", "TEXT"},
            {"AvailabilityEnd", "TEXT"},
            {"Photo", "BLOB"},
            // The card kinds and their own fields.
            {"CardKind", "TEXT"},
            {"EnglishName", "TEXT"},
            {"Nationality", "TEXT"},
            {"PassNum", "TEXT"},
            {"IssueTimes", "TEXT"},
            {"RenewTimes", "TEXT"},
            {"CardVersion", "TEXT"},
            {"AcceptOrganCode", "TEXT"},
            {"EarlierNumLink", "TEXT"},
            // The browser's sort keys of the Chinese text columns.
            {"NameSort", "BLOB"},
            {"sexSort", "BLOB"},
            {"FolkSort", "BLOB"},
            {"AddressSort", "BLOB"},
            {"NewAddressSort", "BLOB"},
            {"IssueOrganSort", "BLOB"},
        };
        QCOMPARE(columns, expected);

        // The IDs are the engine's; names match without regard to case, as every caller relies on.
        QVERIFY(raw.run(QStringLiteral(
            "INSERT INTO cardtime (idcardnum, cardtime) VALUES ('a', '2024-01-01 08:00:00')")));
        QVERIFY(raw.run(QStringLiteral(
            "INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('b', '2024-01-01 08:00:01')")));
        // Two insertions in a row must get neighbouring IDs, for example 1 and 2 with a difference
        // of 1. The table name is spelled a third way here.
        QCOMPARE(raw.value(QStringLiteral("SELECT MAX(ID) - MIN(ID) FROM CARDTIME")).toInt(), 1);

        QCOMPARE(viewsInCreationOrder(raw), QStringList({"CheckOne", "SeekOut"}));
        // WAL mode is stored in the file, so this second connection sees it without having set it.
        QCOMPARE(raw.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM AllID")).toInt(), ShippedAllIdRows().size());
        // The comparisons with ShippedAllIdRows().size() would also hold for an empty list; this
        // lower bound rules that out.
        QVERIFY(ShippedAllIdRows().size() > 3000);
        QCOMPARE(db.SearchSet().size(), ShippedAllIdRows().size());
        // The number begins with the region code 110101, and the answer joins the names of the
        // city and the district.
        QCOMPARE(LookupRegion(db.SearchSet(), QStringLiteral("110101198005010018")),
                 QStringLiteral("北京市东城区"));

        // Personal data: the file and the engine's companions are the user's alone.
        for (const QString& name : entries(m_dir.path())) {
            QVERIFY2(name.startsWith(kDatabaseFileName), qPrintable(name));
            // Qt reports the owner's rights a second time as those of the current user, hence four
            // flags. The comparison is exact, so a single right for group or others fails it.
            QCOMPARE(QFileInfo(m_dir.filePath(name)).permissions(),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                         QFileDevice::WriteUser);
        }
        // Both connections are still open, so the -wal file exists. This shows that the loop above
        // checked a companion and not just the main file.
        QVERIFY(entries(m_dir.path()).contains(kDatabaseFileName + "-wal"));
    }

    void refusesUnusableFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedError");
        // The file, what is wrong in words, then the engine's own text.
        const QString notADatabase =
            QStringLiteral("它不是验证数据库文件，或者已经损坏。请移走或改名后重新启动，程序会新建数据库。");
        const QString noRegions = QStringLiteral("读不出地区表 AllID。");
        QTest::newRow("text file") << "text" << notADatabase + "\nfile is not a database";
        QTest::newRow("two bytes") << "short" << notADatabase + "\nfile is not a database";
        // The first 16 bytes are a correct SQLite signature, so looking at the signature alone
        // would take this file for a database.
        QTest::newRow("engine header, then garbage")
            << "garbage" << notADatabase + "\nfile is not a database";
        QTest::newRow("database without AllID") << "noAllID" << noRegions + "\nno such table: AllID";
        QTest::newRow("AllID without BM") << "noBM" << noRegions + "\nno such column: BM";
        // The text ends without a message from the engine, unlike the rows above. Opening a FIFO
        // for reading can block until a writer appears, so the kind of file has to be settled
        // before that.
        QTest::newRow("FIFO") << "fifo"
                              << QStringLiteral(
                                     "它不是普通文件（可能是管道、设备或文件夹）。请移走或改名后重新启动。");
        QTest::newRow("folder")
            << "folder"
            << QStringLiteral("它不是普通文件（可能是管道、设备或文件夹）。请移走或改名后重新启动。");
    }
    void refusesUnusableFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expectedError);
        if (kind == "text") {
            QVERIFY(test::writeFile(path(), QByteArray("Standard Jet DB\n").repeated(300)));
        } else if (kind == "short") {
            QVERIFY(test::writeFile(path(), "hi"));
        } else if (kind == "garbage") {
            // The length 16 is given explicitly to keep the zero byte that ends the signature;
            // built from the plain C string, the array would stop before it.
            QVERIFY(test::writeFile(path(), QByteArray("SQLite format 3\0", 16) + test::photoBytes(1, 8192)));
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(QFile::encodeName(path()).constData(), 0600) == 0);
        } else if (kind == "folder") {
            QVERIFY(QDir(m_dir.path()).mkdir(kDatabaseFileName));
        } else {
            // Both remaining kinds are valid databases that hold a table and a row. That sets them
            // apart from the file without tables in createsMissingDatabase(), which open() fills;
            // these it must refuse and leave alone.
            RawDb raw(path());
            QVERIFY(raw.run(kind == "noAllID" ? QStringLiteral("CREATE TABLE citizen (IDCardNum TEXT)")
                                              : QStringLiteral("CREATE TABLE AllID (code TEXT, DQ TEXT)")));
            QVERIFY(raw.run(kind == "noAllID"
                                ? QStringLiteral("INSERT INTO citizen VALUES ('110101198005010018')")
                                : QStringLiteral("INSERT INTO AllID VALUES ('110000', 'x')")));
        }
        // Only a regular file is read, since reading the FIFO would block and a folder has no
        // bytes. For those two the content comparison below is skipped as well.
        const QByteArray before = QFileInfo(path()).isFile() ? test::readFile(path()) : QByteArray();
        // Compared again after the refusal: open() must not leave a journal or other companion
        // beside a file it turns down.
        const QStringList filesBefore = entries(m_dir.path());

        Database db;
        QString error;
        QVERIFY(!db.open(m_dir.path(), &error));
        const QString prefix = QStringLiteral("数据库 %1 无法使用：").arg(QDir::toNativeSeparators(path()));
        QVERIFY2(error.startsWith(prefix + expectedError), qPrintable(error));
        QVERIFY(!db.isOpen());
        // The check for the beginning prints the whole text when it fails; this one also excludes
        // anything added after the expected message.
        QCOMPARE(error, prefix + expectedError);
        if (QFileInfo(path()).isFile())
            QCOMPARE(test::readFile(path()), before);
        QCOMPARE(entries(m_dir.path()), filesBefore);
    }

    // A file the start-up leaves as it is is checked on a thread of its own: the program starts at
    // once, and a damage found is reported while nothing is written to the file.
    void damagedFileFoundAfterTheStart_data()
    {
        // The rows differ from the first in one point each: keyed tells whether the citizens get
        // sort keys, wal whether the file stays in WAL mode.
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<bool>("wal");
        QTest::newRow("opening changes nothing") << true << true;
        // Rows another program added lack their sort keys, another program's journal is not the
        // program's: the start-up would change the file, after the check.
        QTest::newRow("rows without sort keys") << false << true;
        QTest::newRow("journal of another program") << true << false;
    }
    void damagedFileFoundAfterTheStart()
    {
        QFETCH(bool, keyed);
        QFETCH(bool, wal);
        makeDatabase();
        {
            RawDb raw(path());
            // The photos alone come to about 400,000 bytes, so the middle of the file lies far
            // from the first page. The numbers run from 110101198005010000 to 110101198005010199
            // and need a 64-bit integer.
            for (int i = 0; i < 200; ++i)
                QVERIFY(raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum, Photo) VALUES (?, ?)"),
                                {QString::number(110101198005010000LL + i), test::photoBytes(i, 2000)}));
            // Keyed as the program keys them, so that opening changes nothing.
            if (keyed)
                QCOMPARE(FillSortKeys(QSqlDatabase::database(QStringLiteral("raw"))), 200);
            // Moves everything from the WAL into the main file and empties the WAL. Otherwise a
            // good copy of the page overwritten below could still be read from there.
            QVERIFY(raw.run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
            if (!wal)
                QVERIFY(raw.run(QStringLiteral("PRAGMA journal_mode = DELETE")));
        }
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The integer division rounds the middle down to a multiple of 4096, SQLite's default
            // page size. With a size of 1,000,000 the offset is 500,000 / 4096 = 122 pages, that
            // is 499,712, so one whole page is overwritten and the header stays intact.
            QVERIFY(file.seek(file.size() / 2 / 4096 * 4096));
            QVERIFY(file.write(QByteArray(4096, '\x5A')) == 4096);
        }
        // Taken after the damage was done: the test asks that the damaged file stays byte for byte
        // as it was found.
        const QByteArray before = test::readFile(path());
        const CardToRecord card = test::sampleCard(QStringLiteral("11010119800501002X"), QString());
        {
            Database db;
            QString error;
            // Opening succeeds in spite of the damage, which only the check on the other thread
            // finds.
            QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
            // Waits only until the check has ended, whatever its result, so that a wrong result
            // shows at once in the next comparison instead of as a timeout.
            QTRY_VERIFY(db.integrity() != Database::Integrity::Checking);
            QCOMPARE(db.integrity(), Database::Integrity::Damaged);
            const QString prefix =
                QStringLiteral("数据库 %1 无法使用：数据库已经损坏").arg(QDir::toNativeSeparators(path()));
            QVERIFY2(db.damageText().startsWith(prefix), qPrintable(db.damageText()));
            // The card is turned away as locked instead of being written to the damaged file.
            QVERIFY(RecordVerification(db, card).locked);
        }
        // Read after db has been destroyed, so that anything written to the main file on closing
        // would show too.
        QCOMPARE(test::readFile(path()), before);

        // A sound file checked the same way is taken.
        QFile::remove(path());
        // The companions belong to the removed file and would be picked up by name for the new
        // one.
        QFile::remove(path() + "-wal");
        QFile::remove(path() + "-shm");
        makeDatabase();
        Database sound;
        QString error;
        QVERIFY2(sound.open(m_dir.path(), &error), qPrintable(error));
        // Recorded straight after open(), without a wait in the test. When the call returns, the
        // check must have ended as well, since integrity() is compared just once afterwards.
        QVERIFY(RecordVerification(sound, card).verificationAdded);
        QCOMPARE(sound.integrity(), Database::Integrity::Sound);
    }

    // A file from an older version (an order index missing) with rows another program wrote (no
    // sort keys) opens at once: the rows are keyed and the index built on the start-up's thread,
    // while the status tells how far it is; a card read meanwhile is kept and written afterwards;
    // what other programs read of the tables and views stays the same.
    void preparesAnOlderFileBesideTheWindow()
    {
        makeDatabase();
        // SELECT * makes the comparison cover the view's columns as well as its rows, and the
        // explicit order makes the two lists comparable.
        const QString seekOut = QStringLiteral("SELECT * FROM SeekOut ORDER BY IDCardNum");
        QList<QVariantList> before;
        {
            RawDb raw(path());
            // Without this index the file looks like one from before it was introduced.
            QVERIFY(raw.run(QStringLiteral("DROP INDEX citizen_AddressSort")));
            // The insertion names no sort key columns, so they stay NULL as in rows from another
            // program. Row 7 has the number ending in 007 and the address 北京市7号, which is checked
            // below.
            for (int i = 0; i < 50; ++i) {
                QVERIFY(
                    raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, Address) VALUES (?, ?, ?)"),
                            {QString::number(110101198005010000LL + i), QStringLiteral("人%1").arg(i),
                             QStringLiteral("北京市%1号").arg(i)}));
                QVERIFY(raw.run(
                    QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                    {QString::number(110101198005010000LL + i), QStringLiteral("2024-01-01 08:00:00")}));
            }
            before = raw.rows(seekOut);
        }
        QCOMPARE(before.size(), 50);

        // Another program holds the file for a moment: the preparation cannot end before it lets go.
        RawDb other(path(), QStringLiteral("other"));
        // BEGIN IMMEDIATE takes the write lock at once, while WAL mode still lets others read. So
        // open() can succeed but the preparation cannot write, and the states checked next hold
        // for as long as the lock does, however fast the thread is.
        QVERIFY(other.run(QStringLiteral("BEGIN IMMEDIATE")));
        Database db;
        QString error;
        QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
        QVERIFY(!db.orderReady());
        QCOMPARE(db.integrity(), Database::Integrity::Checking);
        QVERIFY2(db.startupProgress().startsWith(QStringLiteral("正在")), qPrintable(db.startupProgress()));

        const QString number = QStringLiteral("11010119800501002X");
        Recorder recorder(db);
        // The record is reported as locked, yet the recorder keeps the card, which pendingCount()
        // shows.
        const RecordOutcome kept = recorder.record(test::sampleCard(number, QString()));
        QVERIFY(kept.locked);
        QCOMPARE(recorder.pendingCount(), 1);
        // Releases the write lock. From here the test calls neither the database nor the recorder
        // to go on; the waiting macros run the event loop, and both must finish by themselves.
        QVERIFY(other.run(QStringLiteral("ROLLBACK")));

        // Keying the rows and building the index may take longer than the five seconds QTRY_VERIFY
        // allows by default.
        QTRY_VERIFY_WITH_TIMEOUT(db.orderReady(), 20000);
        QCOMPARE(db.integrity(), Database::Integrity::Sound);
        QCOMPARE(db.startupProgress(), QString());
        RawDb raw(path());
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE NameSort IS NULL")).toInt(), 0);
        QCOMPARE(
            raw.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'citizen_AddressSort'"))
                .toInt(),
            1);
        // The key stored for row 7 must be the one ChineseSortKey() gives for that row's address,
        // not merely some value other than NULL.
        QCOMPARE(raw.value(QStringLiteral("SELECT AddressSort FROM citizen WHERE IDCardNum = ?"),
                           {QString::number(110101198005010007LL)})
                     .toByteArray(),
                 ChineseSortKey(QStringLiteral("北京市7号")));
        // The kept card is written after the preparation, so this needs a wait of its own. The
        // count of 1 also shows that it was not written twice.
        QTRY_COMPARE(
            raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?"), {number}).toInt(),
            1);
        QCOMPARE(recorder.pendingCount(), 0);
        QList<QVariantList> after = raw.rows(seekOut);
        // The kept card has added its own citizen to the view. With that row taken out, the 50
        // earlier rows must be the same as before.
        after.removeIf([&number](const QVariantList& row) { return row.value(0).toString() == number; });
        QCOMPARE(after, before);
    }

    void storedQueries_data()
    {
        QTest::addColumn<bool>("checkOneThere");
        QTest::addColumn<bool>("seekOutThere");
        QTest::newRow("both there") << true << true;
        QTest::newRow("SeekOut missing") << true << false;
        QTest::newRow("CheckOne missing") << false << true;
        QTest::newRow("both missing") << false << false;
    }
    void storedQueries()
    {
        QFETCH(bool, checkOneThere);
        QFETCH(bool, seekOutThere);
        makeDatabase();
        {
            // Views that the program did not write: kept as they are when present.
            RawDb raw(path());
            // Both views are dropped first, so that whichever is put back afterwards is the custom
            // one.
            QVERIFY(raw.run(QStringLiteral("DROP VIEW SeekOut")));
            QVERIFY(raw.run(QStringLiteral("DROP VIEW CheckOne")));
            if (checkOneThere)
                QVERIFY(raw.run(kCustomCheckOne));
            if (seekOutThere)
                QVERIFY(raw.run(kCustomSeekOut));
        }

        // The first start finds views missing and makes them; the second finds both there and must
        // leave them alone, its own as well as the custom ones.
        for (int start = 0; start < 2; ++start) {
            Database db;
            QString error;
            QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
            QTRY_COMPARE(db.integrity(), Database::Integrity::Sound);
            RawDb raw(path());
            // Works both ways: a custom view must still have its exact text, and a view that was
            // missing must now have a different one, the program's.
            QCOMPARE(viewSql(raw, "CheckOne") == kCustomCheckOne, checkOneThere);
            QCOMPARE(viewSql(raw, "SeekOut") == kCustomSeekOut, seekOutThere);
            QVERIFY(viewSql(raw, "CheckOne").startsWith("CREATE VIEW CheckOne"));
            QVERIFY(viewSql(raw, "SeekOut").startsWith("CREATE VIEW SeekOut"));
            // The order is fixed only when the program made both. If CheckOne alone was missing,
            // it comes after the SeekOut already in the file.
            if (!checkOneThere && !seekOutThere)
                QCOMPARE(viewsInCreationOrder(raw), QStringList({"CheckOne", "SeekOut"}));
        }
    }

    void storedQueryFailureIsSilent()
    {
        makeDatabase();
        {
            // Names taken by something that is neither a table nor a view: creating the views fails.
            RawDb raw(path());
            // SQLite keeps tables, views and indexes of a database in one set of names, so an
            // index called CheckOne blocks a view of that name.
            QVERIFY(raw.run(QStringLiteral("DROP VIEW SeekOut")));
            QVERIFY(raw.run(QStringLiteral("DROP VIEW CheckOne")));
            QVERIFY(raw.run(QStringLiteral("CREATE INDEX CheckOne ON citizen (Name)")));
            QVERIFY(raw.run(QStringLiteral("CREATE INDEX SeekOut ON citizen (sex)")));
        }
        Database db;
        QString error;
        QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
        QTRY_COMPARE(db.integrity(), Database::Integrity::Sound);
        // A direct call meets the same obstacle and returns an empty list.
        QCOMPARE(EnsureStoredQueries(db.connection()), QStringList());
        RawDb raw(path());
        QCOMPARE(viewsInCreationOrder(raw), QStringList());
        // The regions are loaded all the same, so the failed views did not cut the opening short.
        QCOMPARE(db.SearchSet().size(), ShippedAllIdRows().size());
    }

    void seekOutListsEveryCitizenWithItsLatestVerification()
    {
        makeDatabase();
        RawDb raw(path());
        const QString insertCitizen =
            QStringLiteral("INSERT INTO citizen (IDCardNum, Name, Photo) VALUES (?, ?, ?)");
        const QString insertTime = QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)");
        // The number ending in 002X goes in before the one ending in 0018, so the order of the
        // result below comes from the view and not from the insertions.
        QVERIFY(raw.run(insertCitizen, {"11010119800501002X", "甲", QByteArray("jpg")}));
        QVERIFY(raw.run(insertCitizen, {"110101198005010018", "乙", QVariant()}));
        // The latest time, 2024-03-06, is neither the first nor the last inserted and stands under
        // the lower-case number. The view must therefore take the maximum and ignore case when it
        // groups and joins.
        QVERIFY(raw.run(insertTime, {"11010119800501002X", "2024-03-05 09:00:00"}));
        QVERIFY(
            raw.run(insertTime, {"11010119800501002x", "2024-03-06 10:00:00"})); // same number, other case
        QVERIFY(raw.run(insertTime, {"11010119800501002X", "2024-02-01 23:59:59"}));
        QVERIFY(raw.run(insertTime, {"440101199001010011", "2024-03-07 11:00:00"})); // no citizen

        // A query of its own on RawDb's connection gives access to the column names through
        // record().
        QSqlQuery query(QSqlDatabase::database("raw"));
        QVERIFY(query.exec("SELECT * FROM SeekOut"));
        QStringList names;
        for (int i = 0; i < query.record().count(); ++i)
            names.append(query.record().fieldName(i));
        QCOMPARE(names,
                 QStringList({"IDCardNum", "Name", "sex", "Folk", "BirthDay", "Address", "NewAddress",
                              "IssueOrgan", "AvailabilityBegin", "AvailabilityEnd", "CheckTime", "Photo"}));
        QList<QVariantList> rows;
        while (query.next())
            rows.append({query.value("IDCardNum"), query.value("CheckTime"), query.value("Photo")});
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).at(0).toString(), QStringLiteral("110101198005010018"));
        // A citizen without a verification stays in the list, with a NULL time.
        QVERIFY(rows.at(0).at(1).isNull());
        QCOMPARE(rows.at(1).at(0).toString(), QStringLiteral("11010119800501002X"));
        QCOMPARE(rows.at(1).at(1).toString(), QStringLiteral("2024-03-06 10:00:00"));
        QCOMPARE(rows.at(1).at(2).toByteArray(), QByteArray("jpg"));
    }

    // A file made before the kinds were kept (here with the statements of that schema) is opened,
    // recorded into with cards of every kind, and still reads as it did through the statements other
    // programs use: the views keep their columns and rows, an earlier program's insertion still works.
    void fileOfAnEarlierVersion()
    {
        const QString seekOut = QStringLiteral("SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, "
                                               "NewAddress, IssueOrgan, AvailabilityBegin, "
                                               "AvailabilityEnd, CheckTime, Photo FROM SeekOut");
        // Names its eleven columns, which is why it still works after the table has gained more.
        const QString oldInsert = QStringLiteral(
            "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, "
            "AvailabilityBegin, AvailabilityEnd, Photo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // These two numbers are also those on the sample cards read below, so the new reads meet
        // existing rows: the expected result has one row for each.
        const QString resident = QStringLiteral("110101198005010018");
        const QString permit = QStringLiteral("810000197810272327");
        {
            RawDb raw(path());
            // This schema has no sort key or card kind columns, no indexes and no citizen counter.
            // AllID has no rows either, and open() takes it like that.
            for (const char* statement : {
                     "CREATE TABLE citizen (IDCardNum TEXT COLLATE NOCASE, Name TEXT, sex TEXT, Folk TEXT, "
                     "BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT, AvailabilityBegin TEXT, "
                     "AvailabilityEnd TEXT, Photo BLOB)",
                     "CREATE TABLE CardTime (ID INTEGER PRIMARY KEY AUTOINCREMENT, IDCardNum VARCHAR(36) "
                     "COLLATE NOCASE, CardTime TEXT)",
                     "CREATE TABLE AllID (BM TEXT COLLATE NOCASE, DQ TEXT)",
                     "CREATE VIEW CheckOne AS SELECT IDCardNum, MAX(CardTime) AS CheckTime FROM CardTime "
                     "GROUP BY IDCardNum",
                     "CREATE VIEW SeekOut AS SELECT citizen.IDCardNum AS IDCardNum, Name, sex, Folk, "
                     "BirthDay, "
                     "Address, NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd, CheckTime, Photo "
                     "FROM "
                     "citizen LEFT JOIN CheckOne ON citizen.IDCardNum = CheckOne.IDCardNum ORDER BY "
                     "citizen.IDCardNum",
                 })
                QVERIFY(raw.run(QString::fromLatin1(statement)));
            // A resident and a permit holder recorded by the earlier version.
            QVERIFY(
                raw.run(oldInsert, {resident, "张三", "男", "汉", "1980-05-01", "北京市东城区某街道1号", "",
                                    "北京市公安局东城分局", "2010-01-01", "2030-01-01", QByteArray("jpg1")}));
            QVERIFY(raw.run(oldInsert, {permit, "陈大文", "女", "", "1978-10-27", "广东省深圳市福田区某路8号",
                                        "", "深圳市公安局", "2024-01-01", "2029-01-01", QByteArray("jpg2")}));
            // Only the resident gets an earlier time. The one recorded below is later and must
            // replace it in CheckOne.
            QVERIFY(raw.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                            {resident, "2024-01-02 08:00:00"}));
        }

        {
            Database db;
            QString error;
            QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
            // The file lacks columns: the start-up checks and prepares it beside the window first.
            QTRY_COMPARE_WITH_TIMEOUT(db.integrity(), Database::Integrity::Sound, 20000);
            // Fixes the time of the three records, so that CheckTime can be compared as 2024-06-01
            // 09:30:00.
            Clock::setFixed(QDateTime(QDate(2024, 6, 1), QTime(9, 30, 0)));
            // Each card goes the way from raw text block through DecodeCardText() and
            // CardToRecordFrom() to the record. No photo is supplied, so the photos already stored
            // must survive.
            for (const QByteArray& block : {test::CardBlock::sample().bytes(), test::kinds::permit().bytes(),
                                            test::kinds::foreigner2017().bytes()}) {
                strInfo info;
                DecodeCardText(block, info);
                QVERIFY(!RecordVerification(db, CardToRecordFrom(info)).failed);
            }
            Clock::reset();
        }

        RawDb raw(path());
        // An earlier program writes into the file as it always did.
        QVERIFY(raw.run(oldInsert, {"440101199001010011", "李四", "男", "汉", "1990-01-01", "广州市", "",
                                    "广州市公安局", "2015-01-01", "2035-01-01", QByteArray("jpg3")}));
        QSqlQuery query(QSqlDatabase::database("raw"));
        QVERIFY(query.exec(QStringLiteral("SELECT * FROM SeekOut")));
        QStringList names;
        for (int i = 0; i < query.record().count(); ++i)
            names.append(query.record().fieldName(i));
        QCOMPARE(names,
                 QStringList({"IDCardNum", "Name", "sex", "Folk", "BirthDay", "Address", "NewAddress",
                              "IssueOrgan", "AvailabilityBegin", "AvailabilityEnd", "CheckTime", "Photo"}));
        // Writes NULL as a visible mark, so that it cannot be confused with an empty text, which
        // several columns hold.
        const auto texts = [&raw](const QString& sql) {
            QList<QStringList> rows;
            for (const QVariantList& row : raw.rows(sql)) {
                QStringList values;
                for (const QVariant& v : row)
                    values << (v.isNull() ? QStringLiteral("<NULL>") : v.toString());
                rows << values;
            }
            return rows;
        };
        const QList<QStringList> rows = texts(seekOut);
        // Sorted by number as text, so the digits come before CAN. The row of the earlier program
        // has no verification and thus no time; the resident and the permit holder keep jpg1 and
        // jpg2 although they were read again without a photo.
        const QList<QStringList> expected = {
            {resident, "张三", "男", "汉", "1980-05-01", "北京市东城区某街道1号", "", "北京市公安局东城分局",
             "2010-01-01", "2030-01-01", "2024-06-01 09:30:00", "jpg1"},
            {"440101199001010011", "李四", "男", "汉", "1990-01-01", "广州市", "", "广州市公安局",
             "2015-01-01", "2035-01-01", "<NULL>", "jpg3"},
            {permit, "陈大文", "女", "", "1978-10-27", "广东省深圳市福田区某路8号", "", "深圳市公安局",
             "2024-01-01", "2029-01-01", "2024-06-01 09:30:00", "jpg2"},
            {"CAN310080010118", "马丁", "男", "", "1980-01-01", "", "", "", "2017-06-01", "2027-06-01",
             "2024-06-01 09:30:00", "<NULL>"},
        };
        QCOMPARE(rows, expected);
        // Three numbers have a time; 440101199001010011 was only inserted as a citizen.
        QCOMPARE(
            raw.rows(QStringLiteral("SELECT IDCardNum, CheckTime FROM CheckOne ORDER BY IDCardNum")).size(),
            3);
        // The permit holder recorded before got the kind from the new read; the others are as read.
        QCOMPARE(
            texts(QStringLiteral("SELECT IDCardNum, CardKind, PassNum, Nationality FROM citizen ORDER BY "
                                 "IDCardNum")),
            QList<QStringList>({{resident, "<NULL>", "<NULL>", "<NULL>"},
                                {"440101199001010011", "<NULL>", "<NULL>", "<NULL>"},
                                {permit, "J", "H12345678", "<NULL>"},
                                {"CAN310080010118", "I", "<NULL>", "CAN"}}));
        QCOMPARE(raw.value(QStringLiteral("PRAGMA quick_check")).toString(), QStringLiteral("ok"));
    }

    void searchSetComesFromTheFile()
    {
        makeDatabase();
        {
            RawDb raw(path());
            // Without the shipped rows, a region can be found only if it is read from this file.
            QVERIFY(raw.run(QStringLiteral("DELETE FROM AllID")));
            // A column the program does not know must not disturb the reading of BM and DQ.
            QVERIFY(raw.run(QStringLiteral("ALTER TABLE AllID ADD COLUMN note TEXT")));
            // DQ holds the name in encoded form. EncodeRegionName() is given the same code as the
            // one stored in BM.
            QVERIFY(raw.run(QStringLiteral("INSERT INTO AllID (note, DQ, BM) VALUES ('x', ?, '990000')"),
                            {EncodeRegionName("990000", QStringLiteral("测试省"))}));
        }
        Database db;
        QString error;
        QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
        // The one row stays alone: open() does not put the shipped rows back into a table that has
        // content.
        QCOMPARE(db.SearchSet().size(), 1);
        QCOMPARE(LookupRegion(db.SearchSet(), QStringLiteral("990000198005010018")),
                 QStringLiteral("测试省"));
    }

    void countsCitizensThroughTriggers()
    {
        Database db;
        QString error;
        QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
        QCOMPARE(db.citizenCount(), 0);
        // The changes come from a second connection while db stays open, so citizenCount() has to
        // follow what the triggers keep in the file.
        RawDb raw(path());
        const QString insert = QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES (?)");
        QVERIFY(raw.run(insert, {"1"}));
        QVERIFY(raw.run(insert, {"2"}));
        QVERIFY(raw.run(insert, {"3"}));
        QVERIFY(raw.run(insert, {QVariant()})); // COUNT(IDCardNum) leaves it out, and so does the counter
        QCOMPARE(db.citizenCount(), 3);
        // Deleting '2' takes the count from 3 to 2, and setting '3' to NULL takes it to 1 although
        // the row stays.
        QVERIFY(raw.run(QStringLiteral("DELETE FROM citizen WHERE IDCardNum = '2'")));
        QVERIFY(raw.run(QStringLiteral("UPDATE citizen SET IDCardNum = NULL WHERE IDCardNum = '3'")));
        QCOMPARE(db.citizenCount(), 1);
        // Two rows have a NULL number by now, rowid 3 and rowid 4; the condition picks one, and
        // the count rises from 1 to 2.
        QVERIFY(raw.run(
            QStringLiteral("UPDATE citizen SET IDCardNum = '4' WHERE IDCardNum IS NULL AND rowid = 3")));
        QCOMPARE(db.citizenCount(), 2);
        // Three rows go, but one of them has a NULL number and was not counted, so 2 must be taken
        // off and not 3.
        QVERIFY(raw.run(QStringLiteral("DELETE FROM citizen")));
        QCOMPARE(db.citizenCount(), 0);
    }

    void recountsAFileWrittenWithoutTheCounter_data()
    {
        QTest::addColumn<QString>("damage");
        // The counter table stays but no longer follows insertions, so it holds an outdated number
        // rather than none.
        QTest::newRow("triggers dropped")
            << "DROP TRIGGER citizen_count_insert; DROP TRIGGER citizen_count_delete";
        QTest::newRow("counter row gone") << "DELETE FROM CitizenCount";
        QTest::newRow("written by a program without the counter")
            << "DROP TRIGGER citizen_count_insert; DROP TRIGGER citizen_count_delete; "
               "DROP TRIGGER citizen_count_update; DROP TABLE CitizenCount";
        QTest::newRow("second counter row") << "INSERT INTO CitizenCount VALUES (0)";
    }
    void recountsAFileWrittenWithoutTheCounter()
    {
        QFETCH(QString, damage);
        makeDatabase();
        {
            RawDb raw(path());
            QVERIFY(raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('1')")));
            // The pieces after the first begin with a space, hence trimmed(). The list must not
            // end with a semicolon, or an empty statement would be run.
            for (const QString& statement : damage.split(';'))
                QVERIFY(raw.run(statement.trimmed()));
            // With the triggers dropped the counter still says 1 after these two insertions, while
            // the table holds three citizens.
            QVERIFY(raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('2')")));
            QVERIFY(raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('3')")));
        }
        Database db;
        QString error;
        QVERIFY2(db.open(m_dir.path(), &error), qPrintable(error));
        // The number must be right immediately, even before the counter has been rebuilt, so an
        // outdated counter must not be passed on.
        QCOMPARE(db.citizenCount(), 3);
        // The counter is rebuilt by the start-up's thread, after the check.
        QTRY_COMPARE(db.integrity(), Database::Integrity::Sound);
        QCOMPARE(db.citizenCount(), 3);
        RawDb raw(path());
        // Shows that the triggers work again: an insertion from another connection raises the
        // count to 4.
        QVERIFY(raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('4')")));
        QCOMPARE(db.citizenCount(), 4);
        // One row again, also in the case that began with a second one.
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CitizenCount")).toInt(), 1);
    }
};

// Starts a QCoreApplication without a window system, which gives the waiting macros their event
// loop. The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
