/*
 * Exercises making a backup, emptying the database of what a backup holds, and viewing a database
 * file, against real files on disk. Every test starts from a fresh copy of a template database
 * that the program's own connection, m_db, keeps open, so backups and views run beside a live user
 * of the file. Rows come in through RecordVerification or raw SQL, one backup function runs, and
 * the result is read back over separate connections, file bytes, folder listings and lock lists. A
 * process of its own stands in for a copy that is killed midway. Connection names and the order of
 * setup and cleanup matter, since all tests share m_dir and m_db.
 */
#include "Backup.h"
#include "Clock.h"
#include "Database.h"
#include "DatabaseLocks.h"
#include "FileSizeLimit.h"
#include "ProgramDirectory.h"
#include "Recording.h"
#include "RecordsFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using namespace cv;
using cv::test::RawDb;

namespace {

// Ten fixed digits and i padded to eight make 18 characters: number(1) ends in 00000001. The
// padding makes text order equal numeric order, which the ORDER BY IDCardNum checks rely on.
QString number(int i)
{
    return QStringLiteral("1101011980%1").arg(i, 8, 10, QLatin1Char('0'));
}

// Long enough to reach bytes 18 and 19 of an SQLite file, its write and read format: 1 for a
// rollback journal, 2 for a write-ahead log. The tests use it on copies, not on the open database,
// because closing the file again would drop this process's locks on it.
QByteArray header(const QString& path)
{
    return test::readFile(path).left(20);
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around each test function and each row of
// its data, so a row never sees files or records left by another.
class TestBackup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_template;
    QTemporaryDir m_dir;
    // The program's connection. It stays open through a test, unless the test closes it, so that
    // the write-ahead log and the locks exist as they do while the program runs.
    Database m_db;
    QString programDir() const { return m_dir.filePath(QStringLiteral("program")); }
    QString dbPath() const { return QDir(programDir()).filePath(kDatabaseFileName); }
    QString backups() const { return m_dir.filePath(QStringLiteral("Backups")); }

    // Takes the program's real path for a card, unlike fill(). A failing QVERIFY here returns from
    // this helper only: the test is marked as failed, but its next statements still run.
    void record(const QString& id, int seed)
    {
        // The same photo file is overwritten for each card, so the seed is what tells the photos
        // apart.
        const QString photo = QDir(programDir()).filePath(QStringLiteral("run.jpg"));
        QVERIFY(test::writeFile(photo, test::photoBytes(seed)));
        const RecordOutcome outcome = RecordVerification(m_db, test::sampleCard(id, photo));
        QVERIFY2(!outcome.failed, qPrintable(outcome.statusText));
    }

    // Citizens with a photo each and one verification per citizen, written in one transaction.
    void fill(int citizens)
    {
        // The connection lasts for this function only. If a check fails before COMMIT, closing it
        // rolls the whole batch back, so a half-filled database is not left behind.
        RawDb raw(dbPath(), QStringLiteral("fill"));
        QVERIFY(raw.run(QStringLiteral("BEGIN")));
        for (int i = 1; i <= citizens; ++i) {
            QVERIFY(raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, Photo) VALUES (?, ?, ?)"),
                            {number(i), QStringLiteral("张%1").arg(i), test::photoBytes(i)}));
            QVERIFY(raw.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                            {number(i), QStringLiteral("2024-03-01 08:00:00")}));
        }
        QVERIFY(raw.run(QStringLiteral("COMMIT")));
    }

private slots:
    void initTestCase()
    {
        QString error;
        // Built once and then copied into the program folder by init(), so the tables need not be
        // created anew for each row.
        QVERIFY2(test::MakeTemplateDatabase(m_template, &error), qPrintable(error));
    }

    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(programDir()));
        QVERIFY(QDir().mkpath(backups()));
        // The copy must be in place before m_db opens the folder, so that the program finds the
        // template's tables.
        QVERIFY(test::CopyTemplateDatabase(m_template, programDir()));
        QString error;
        QVERIFY2(m_db.open(programDir(), &error), qPrintable(error));
        // A fixed time makes derived texts predictable: the proposed backup name becomes
        // 20240303090507, and recorded verifications carry 2024-03-03 09:05:07.
        Clock::setFixed(QDateTime(QDate(2024, 3, 3), QTime(9, 5, 7)));
    }

    void cleanup()
    {
        // The connection is closed before its files are deleted under it.
        m_db.close();
        Clock::reset();
        QVERIFY(QDir(m_dir.path()).removeRecursively());
        // removeRecursively() deletes the folder itself as well. It is made again because m_dir
        // keeps the same path for all tests of the class.
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    void names_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("target");

        // The file name is turned to upper case while the folder keeps its case. The extension is
        // added only when the name has no .mdb in any case, at any place: x.mdb.txt becomes
        // X.MDB.TXT, not X.MDB.TXT.MDB.
        QTest::newRow("proposed name") << "/home/Op/Backups/20240303090507"
                                       << "/home/Op/Backups/20240303090507.MDB";
        QTest::newRow("lower-case .mdb") << "/home/Op/Backups/old.mdb"
                                         << "/home/Op/Backups/OLD.MDB";
        QTest::newRow(".mdb inside the name") << "/home/Op/x.mdb.txt"
                                              << "/home/Op/X.MDB.TXT";
        QTest::newRow("mixed-case .Mdb") << "/data/a.Mdb"
                                         << "/data/A.MDB";
        // Only the file name counts: a folder called *.mdb does not spare the extension.
        QTest::newRow("folder named .mdb") << "/data/old.mdb/copy"
                                           << "/data/old.mdb/COPY.MDB";
        QTest::newRow("Chinese name") << "/home/op/数据/备份b"
                                      << "/home/op/数据/备份B.MDB";
    }

    void names()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, target);
        QCOMPARE(BackupTargetPath(chosen), target);
        QCOMPARE(ProposedBackupName(Clock::now()), QStringLiteral("20240303090507"));
    }

    void viewerPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("opened");

        // Unlike a backup target, a path to be viewed keeps its case, since it must name a file
        // that is already there. An empty path stays empty instead of turning into a bare
        // extension.
        QTest::newRow("nothing") << ""
                                 << "";
        QTest::newRow("hand-picked lower case") << "/home/op/backup.mdb"
                                                << "/home/op/backup.mdb";
        QTest::newRow("listed X.MDB.TXT") << "/home/Op/X.MDB.TXT"
                                          << "/home/Op/X.MDB.TXT";
        // The .mdb in the folder name does not count, so the extension is still added.
        QTest::newRow("no .mdb in the name") << "/home/op.mdb/old.bak"
                                             << "/home/op.mdb/old.bak.MDB";
    }

    void viewerPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, opened);
        QCOMPARE(ViewerPath(path), opened);
    }

    void databaseItself_data()
    {
        QTest::addColumn<QString>("target"); // relative to the test's folder
        QTest::addColumn<bool>("itself");

        // Counts as the database although the case differs, because a backup name is always
        // upper-cased and could otherwise land beside the database under nearly its own name.
        QTest::newRow("upper case beside it") << "program/CARDLOG.MDB" << true;
        QTest::newRow("same name") << "program/cardlog.mdb" << true;
        QTest::newRow("through a linked folder") << "linked/CARDLOG.MDB" << true;
        QTest::newRow("a link to it") << "Backups/LINK.MDB" << true;
        QTest::newRow("same name elsewhere") << "Backups/CARDLOG.MDB" << false;
        QTest::newRow("another name beside it") << "program/CARDLOG.MDB.MDB" << false;
    }

    void databaseItself()
    {
        QFETCH(QString, target);
        QFETCH(bool, itself);
        // Both links are made anew for each row, since cleanup() deletes them with the rest of the
        // folder.
        QVERIFY(QFile::link(programDir(), m_dir.filePath(QStringLiteral("linked"))));
        QVERIFY(QFile::link(dbPath(), QDir(backups()).filePath(QStringLiteral("LINK.MDB"))));
        QCOMPARE(IsDatabaseItself(m_dir.filePath(target), dbPath()), itself);
    }

    // Rows committed by another connection and still in the write-ahead log are in the copy, which
    // keeps no log of its own and passes its check.
    void copyHoldsWhatTheLogHolds()
    {
        fill(50);
        RawDb writer(dbPath(), QStringLiteral("writer"));
        // Turns off this connection's automatic checkpoints, so the ten citizens and ten
        // verifications that follow stay in the log instead of moving into the main file.
        QVERIFY(writer.run(QStringLiteral("PRAGMA wal_autocheckpoint = 0")));
        for (int i = 51; i <= 60; ++i) {
            QVERIFY(writer.run(QStringLiteral("INSERT INTO citizen (IDCardNum, Photo) VALUES (?, ?)"),
                               {number(i), test::photoBytes(i)}));
            QVERIFY(writer.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                               {number(i), QStringLiteral("2024-03-02 10:00:00")}));
        }
        // Confirms the setup: with an empty log, a plain copy of the main file would pass the
        // checks below too.
        QVERIFY(QFileInfo(dbPath() + QStringLiteral("-wal")).size() > 0);

        const QString target = QDir(backups()).filePath(QStringLiteral("20240303090507.MDB"));
        const BackupCopyResult result = BackupCopy(dbPath(), target);
        QVERIFY2(result.ok, qPrintable(result.error));

        // Rollback journal marks in the header, a file only the user may read, nothing beside it.
        QCOMPARE(header(target).mid(18, 2), QByteArray("\x01\x01", 2));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        QCOMPARE(QFile::permissions(target) & others, QFileDevice::Permissions());
        // The Hidden filter makes a forgotten partial copy show up, since those have names
        // starting with a dot.
        QCOMPARE(QDir(backups()).entryList(QDir::Files | QDir::Hidden), QStringList{"20240303090507.MDB"});

        RawDb copy(target, QStringLiteral("copy"));
        // 50 rows from the main file and 10 from the log.
        QCOMPARE(copy.value(QStringLiteral("SELECT COUNT(*) FROM citizen")).toInt(), 60);
        QCOMPARE(copy.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 60);
        QCOMPARE(copy.value(QStringLiteral("SELECT Photo FROM citizen WHERE IDCardNum = ?"), {number(60)})
                     .toByteArray(),
                 test::photoBytes(60));
        QCOMPARE(
            copy.value(QStringLiteral("SELECT COUNT(*) FROM AllID")),
            RawDb(dbPath(), QStringLiteral("source")).value(QStringLiteral("SELECT COUNT(*) FROM AllID")));
    }

    // Verifications committed all through the copy: the copy holds an unbroken run of them from the
    // first, at least up to the last one committed before it began, and no write fails meanwhile.
    void copyWhileRecording()
    {
        // Photos of 5 KB for 3000 citizens make about 15 MB, which gives the copy enough to do for
        // commits to fall within it.
        fill(3000);
        std::atomic<bool> stop{false};
        std::atomic<int> committed{0};
        std::atomic<int> failures{0};
        std::thread writer([&] {
            // Qt allows a connection to be used only in the thread that created it, so the writer
            // opens its own here. It reports through the atomic counters and leaves the checks to
            // the main thread.
            RawDb raw(dbPath(), QStringLiteral("recording"));
            for (int i = 0; !stop; ++i) {
                if (raw.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                            {number(1 + i % 3000), QStringLiteral("2024-03-03 09:00:00")}))
                    ++committed;
                else
                    ++failures;
            }
        });
        // Waits until the writer is really running, so that the copy does not start on an idle
        // database.
        while (committed < 20)
            QThread::msleep(1);
        // The two readings of the counter bracket the copy. With 25 commits before and 90 after,
        // the copy must hold between 3025 and 3090 verifications.
        const int before = committed;
        const QString target = QDir(backups()).filePath(QStringLiteral("DURING.MDB"));
        const BackupCopyResult result = BackupCopy(dbPath(), target);
        const int after = committed;
        // The thread is stopped and joined before any check, because a failing QVERIFY returns at
        // once, and destroying a thread that is still joinable ends the process.
        stop = true;
        writer.join();
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(failures.load(), 0);

        RawDb copy(target, QStringLiteral("copy"));
        const int rows = copy.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt();
        QVERIFY2(rows >= 3000 + before && rows <= 3000 + after,
                 qPrintable(QStringLiteral("%1 rows, %2 before, %3 after").arg(rows).arg(before).arg(after)));
        // IDs count up from 1, so a highest ID equal to the number of rows means that none is
        // missing in between.
        QCOMPARE(copy.value(QStringLiteral("SELECT MAX(ID) FROM CardTime")).toInt(), rows);
        QCOMPARE(copy.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        QVERIFY(!QFile::exists(target + QStringLiteral("-wal")));
    }

    // A failed copy leaves the target folder as it was: no file under the target name, no
    // temporary file, and an existing file untouched.
    void failedCopyLeavesNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("target exists") << "exists";
        QTest::newRow("source is no database") << "text";
        QTest::newRow("disk full") << "full";
        QTest::newRow("folder missing") << "nofolder";
    }

    void failedCopyLeavesNothing()
    {
        QFETCH(QString, failure);
        fill(200);
        QString source = dbPath();
        // Used as it stands by three of the failures; the missing folder replaces it below.
        QString target = QDir(backups()).filePath(QStringLiteral("X.MDB"));
        if (failure == QLatin1String("exists"))
            QVERIFY(test::writeFile(target, "someone else's file"));
        if (failure == QLatin1String("text")) {
            source = m_dir.filePath(QStringLiteral("text.mdb"));
            QVERIFY(test::writeFile(source, QByteArray(8192, 'x')));
        }
        if (failure == QLatin1String("nofolder"))
            target = m_dir.filePath(QStringLiteral("nowhere/X.MDB"));
        // Taken after the setup, so the file already standing at the target is part of the
        // listing, and any change to its size or modification time would show.
        const QStringList before = test::FolderListing(backups());

        BackupCopyResult result;
        {
            // Held by pointer so that the limit exists for the full disk alone, and is destroyed
            // with this block before the checks run. 64 KB is far below the roughly 1 MB of 200
            // photos, so the copy fails midway.
            std::unique_ptr<test::FileSizeLimit> limit;
            if (failure == QLatin1String("full"))
                limit = std::make_unique<test::FileSizeLimit>(64 * 1024);
            result = BackupCopy(source, target);
        }
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(test::FolderListing(backups()), before);
        if (failure == QLatin1String("exists"))
            QCOMPARE(test::readFile(target), QByteArray("someone else's file"));
        else
            QVERIFY(!QFileInfo::exists(target));
    }

    // A copy cut short (the process ends mid-copy) leaves its hidden partial file; the next start
    // removes it, and nothing else of the folder.
    void crashedCopyIsRemovedAtStart()
    {
        // 200 photos come to about 1 MB, well over the 65536 bytes the child may write, so it is
        // bound to be cut short.
        fill(200);
        const QString target = QDir(backups()).filePath(QStringLiteral("X.MDB"));
        QVERIFY(test::writeFile(QDir(backups()).filePath(QStringLiteral("OTHER.MDB")), "an older backup"));
        // Shares the partial file's prefix but has five characters after it instead of six, so a
        // removal that goes by prefix alone would be caught.
        QVERIFY(test::writeFile(QDir(backups()).filePath(QStringLiteral(".X.MDB.notes")), "someone's notes"));
        const QStringList kept = test::FolderListing(backups());
        // Compared again after the tidying, so that anything a copy puts down in the program
        // folder must be gone as well.
        const QStringList programFiles = QDir(programDir()).entryList(QDir::Files | QDir::Hidden);

        QProcess child;
        child.start(QStringLiteral(BACKUP_CHILD), {dbPath(), target, QStringLiteral("65536")});
        QVERIFY(child.waitForFinished(30000));
        // The child restores the default action for SIGXFSZ, so reaching the limit kills it. A
        // normal exit would mean that the copy finished or failed in an orderly way, and nothing
        // would be tested.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardError().constData());
        const QStringList left =
            QDir(backups()).entryList({QStringLiteral(".X.MDB.??????")}, QDir::Files | QDir::Hidden);
        QCOMPARE(left.size(), 1);
        QVERIFY(QFileInfo(QDir(backups()).filePath(left.first())).size() > 0);

        // Only the program folder is passed in, yet the partial file lies in Backups: the function
        // has to find out by itself where the copy was being made.
        QCOMPARE(RemoveUnfinishedBackups(programDir()), 1);
        QCOMPARE(test::FolderListing(backups()), kept);
        QCOMPARE(QDir(programDir()).entryList(QDir::Files | QDir::Hidden), programFiles);
        // A second call finds nothing, so the first has also cleared whatever led it to the file.
        QCOMPARE(RemoveUnfinishedBackups(programDir()), 0);

        // A copy that ends, well or not, leaves nothing for the next start.
        QVERIFY(BackupCopy(dbPath(), target).ok);
        QVERIFY(!BackupCopy(dbPath(), m_dir.filePath(QStringLiteral("nowhere/Y.MDB"))).ok);
        QCOMPARE(QDir(programDir()).entryList(QDir::Files | QDir::Hidden), programFiles);
    }

    // After Yes: exactly what the backup holds is gone. A verification recorded after the copy
    // stays, and so does its citizen; a citizen first seen after the copy stays; the region table
    // and the citizen counter are right.
    void emptyingKeepsWhatTheBackupLacks()
    {
        // The backup will hold four verifications of three citizens, with citizen 2 checked twice.
        record(number(1), 1);
        record(number(2), 2);
        record(number(2), 2);
        record(number(3), 3);
        const int regions =
            RawDb(dbPath(), QStringLiteral("r")).value(QStringLiteral("SELECT COUNT(*) FROM AllID")).toInt();
        // Makes the later comparison meaningful: an empty region table would stay the same in any
        // case.
        QVERIFY(regions > 6000);

        const QString target = QDir(backups()).filePath(QStringLiteral("B.MDB"));
        const BackupCopyResult result = BackupCopy(dbPath(), target);
        QVERIFY2(result.ok, qPrintable(result.error));
        const QByteArray backupBytes = test::readFile(target);

        // While the question is open: citizen 2 again, and a new citizen 4.
        Clock::setFixed(QDateTime(QDate(2024, 3, 3), QTime(9, 6, 0)));
        // These two rows carry 09:06:00 while those in the backup carry 09:05:07, so the result
        // shows which ones survived.
        record(number(2), 2);
        record(number(4), 4);

        QString error;
        QVERIFY2(EmptyBackedUpRecords(dbPath(), target, &error), qPrintable(error));

        RawDb raw(dbPath(), QStringLiteral("after"));
        QCOMPARE(raw.rows(QStringLiteral("SELECT IDCardNum, CardTime FROM CardTime ORDER BY ID")),
                 (QList<QVariantList>{{number(2), QStringLiteral("2024-03-03 09:06:00")},
                                      {number(4), QStringLiteral("2024-03-03 09:06:00")}}));
        // Citizens 1 and 3 have no verification left and go. Citizen 2 is in the backup too, but
        // stays because of the later verification.
        QCOMPARE(raw.rows(QStringLiteral("SELECT IDCardNum FROM citizen ORDER BY IDCardNum")),
                 (QList<QVariantList>{{number(2)}, {number(4)}}));
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM AllID")).toInt(), regions);
        // The deletion was given a path, not m_db, so this checks that the program's open
        // connection sees the new count. The next line checks the counter stored in the file.
        QCOMPARE(m_db.citizenCount(), 2);
        QCOMPARE(raw.value(QStringLiteral("SELECT n FROM CitizenCount")).toInt(), 2);
        // The backup was only read.
        QCOMPARE(test::readFile(target), backupBytes);
        QCOMPARE(QDir(backups()).entryList(QDir::Files | QDir::Hidden), QStringList{"B.MDB"});
    }

    // Without its backup, emptying deletes nothing and creates no file in its place.
    void emptyingWithoutTheBackup()
    {
        record(number(1), 1);
        const QString gone = QDir(backups()).filePath(QStringLiteral("GONE.MDB"));
        QString error;
        QVERIFY(!EmptyBackedUpRecords(dbPath(), gone, &error));
        QVERIFY(!error.isEmpty());
        // SQLite by default creates a missing file when it opens one, so a careless open would
        // leave an empty backup here.
        QVERIFY(!QFileInfo::exists(gone));
        QCOMPARE(RawDb(dbPath(), QStringLiteral("after"))
                     .value(QStringLiteral("SELECT COUNT(*) FROM CardTime"))
                     .toInt(),
                 1);
    }

    void viewing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");

        // An empty message means that the file must open; any other row must be refused with
        // exactly this text.
        QTest::newRow("nothing chosen") << "none" << kNothingChosenText;
        QTest::newRow("missing file") << "missing" << kNoSuchFileText;
        QTest::newRow("folder named .mdb") << "folder" << kViewFolderText;
        QTest::newRow("pipe") << "fifo" << kViewNotRegularText;
        QTest::newRow("text file") << "text" << kConnectFailedText;
        // A zero-length file is a valid empty database to SQLite, so the complaint is about the
        // missing table, not the connection. Passing %1 as the first argument puts the placeholder
        // back, for viewing() to fill in with the path once it is known.
        QTest::newRow("empty file") << "empty"
                                    << kViewNoTableText.arg(QStringLiteral("%1"), QStringLiteral("citizen"));
        QTest::newRow("no verifications table")
            << "nocardtime" << kViewNoTableText.arg(QStringLiteral("%1"), QStringLiteral("CardTime"));
        QTest::newRow("citizen lacks columns")
            << "narrow"
            << kViewMissingColumnsText.arg(QStringLiteral("%1"), QStringLiteral("citizen"),
                                           QStringLiteral("NewAddress、IssueOrgan"));
        QTest::newRow("the current database") << "live" << kViewLiveDatabaseText;
        QTest::newRow("its log index") << "live-shm" << kViewLiveDatabaseText;
        QTest::newRow("backup") << "backup" << QString();
        // A copy of a database kept in WAL mode, its log gone: read as it is, nothing created.
        QTest::newRow("WAL file without its log") << "wal" << QString();
        QTest::newRow("awkward path") << "awkward" << QString();
    }

    // Viewing opens the file for reading only: its bytes and its folder's listing stay as they were.
    void viewing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        record(number(1), 1);
        record(number(2), 2);
        const QString folder = QDir(backups()).filePath(QStringLiteral("view"));
        QVERIFY(QDir().mkpath(folder));
        // Stays empty for the row where nothing was chosen.
        QString chosen;
        if (kind == QLatin1String("missing"))
            chosen = QDir(folder).filePath(QStringLiteral("OLD.BAK.MDB"));
        if (kind == QLatin1String("folder")) {
            chosen = QDir(folder).filePath(QStringLiteral("d.mdb"));
            QVERIFY(QDir().mkpath(chosen));
        }
        if (kind == QLatin1String("fifo")) {
            chosen = QDir(folder).filePath(QStringLiteral("PIPE.MDB"));
            // Opening a pipe for reading blocks until someone writes to it, so the kind of file
            // must be found out without opening it; otherwise the test would hang here.
            QCOMPARE(::mkfifo(QFile::encodeName(chosen).constData(), 0600), 0);
        }
        if (kind == QLatin1String("text")) {
            chosen = QDir(folder).filePath(QStringLiteral("notes.mdb"));
            QVERIFY(test::writeFile(chosen, "just some text\n"));
        }
        if (kind == QLatin1String("empty")) {
            chosen = QDir(folder).filePath(QStringLiteral("EMPTY.MDB"));
            QVERIFY(test::writeFile(chosen, QByteArray()));
        }
        if (kind == QLatin1String("nocardtime") || kind == QLatin1String("narrow")) {
            // The list's columns; the narrow file lacks two of them and has a verifications table.
            QStringList columns = {"IDCardNum",         "Name",           "sex",        "Folk",
                                   "BirthDay",          "Address",        "NewAddress", "IssueOrgan",
                                   "AvailabilityBegin", "AvailabilityEnd"};
            if (kind == QLatin1String("narrow")) {
                columns.removeAll(QStringLiteral("NewAddress"));
                columns.removeAll(QStringLiteral("IssueOrgan"));
            }
            chosen = QDir(folder).filePath(QStringLiteral("OTHER.MDB"));
            // Goes out of scope with this block, so the connection is closed before the folder is
            // listed.
            RawDb other(chosen, QStringLiteral("other"));
            QVERIFY(other.run(
                QStringLiteral("CREATE TABLE citizen (%1)").arg(columns.join(QStringLiteral(", ")))));
            if (kind == QLatin1String("narrow"))
                QVERIFY(
                    other.run(QStringLiteral("CREATE TABLE CardTime (ID INTEGER PRIMARY KEY, IDCardNum TEXT, "
                                             "CardTime TEXT)")));
        }
        if (kind == QLatin1String("live"))
            chosen = dbPath();
        if (kind == QLatin1String("live-shm"))
            chosen = dbPath() + QStringLiteral("-shm");
        if (kind == QLatin1String("backup") || kind == QLatin1String("awkward")) {
            // The second name holds characters with a meaning of their own in Qt's connect options
            // and in SQLite's file URIs, such as the semicolon, question mark, hash and percent
            // sign. Left unescaped, they would change which file is opened.
            chosen = QDir(folder).filePath(kind == QLatin1String("backup")
                                               ? QStringLiteral("backup.mdb")
                                               : QStringLiteral("a;b\"c#d?e%f 数据.mdb"));
            const BackupCopyResult made = BackupCopy(dbPath(), chosen);
            QVERIFY2(made.ok, qPrintable(made.error));
        }
        if (kind == QLatin1String("wal")) {
            m_db.close(); // checkpoints the log into the file and removes it
            chosen = QDir(folder).filePath(QStringLiteral("COPIED.MDB"));
            QVERIFY(QFile::copy(dbPath(), chosen));
            // Confirms that the copied header still asks for a write-ahead log, although no log
            // was copied with it.
            QCOMPARE(header(chosen).mid(18, 2), QByteArray("\x02\x02", 2));
        }
        // The live database is not read here: the test's own reading would drop the locks it checks.
        const bool live = kind.startsWith(QLatin1String("live"));
        // Folders, pipes and missing files are left out too; reading a pipe here would block.
        const QByteArray bytes = QFileInfo(chosen).isFile() && !live ? test::readFile(chosen) : QByteArray();
        const QStringList before = test::FolderListing(folder);

        // Fills the placeholder that the data rows left open; texts without one are used as they
        // are.
        if (message.contains(QStringLiteral("%1")))
            message = message.arg(QDir::toNativeSeparators(chosen));
        // POSIX file locks belong to the process, and closing any descriptor of a file drops all
        // the process's locks on it. Merely looking at the live database could thus cost m_db its
        // locks, which the comparison at the end would show.
        const QStringList locks = test::LocksHeldOn(dbPath());
        {
            const ViewOpening opening = OpenForViewing(chosen, dbPath());
            QCOMPARE(opening.message, message);
            // A refusal must come with a text and a success without one.
            QCOMPARE(bool(opening.database), message.isEmpty());
            if (opening.database) {
                QSqlQuery query(opening.database->connection());
                QVERIFY(query.exec(QStringLiteral("SELECT IDCardNum FROM citizen ORDER BY IDCardNum")));
                QStringList numbers;
                while (query.next())
                    numbers.append(query.value(0).toString());
                QCOMPARE(numbers, (QStringList{number(1), number(2)}));
                // Read only: a write is refused.
                QVERIFY(!query.exec(QStringLiteral("DELETE FROM citizen")));
                // Checked while the view is still open, when a log, index or journal created
                // beside the file would be there to see.
                QCOMPARE(test::FolderListing(folder), before);
            }
        }
        QCOMPARE(test::FolderListing(folder), before);
        if (!bytes.isEmpty())
            QCOMPARE(test::readFile(chosen), bytes);
        QCOMPARE(test::LocksHeldOn(dbPath()), locks);
    }

    // Opening the live database by its name for reading (as viewing does) leaves every lock of the
    // program's own connection in place: another program reading and checkpointing it afterwards
    // neither removes its log under it nor loses a verification recorded after.
    void readingTheLiveDatabaseKeepsItsLocks()
    {
        record(number(1), 1);
        const QString shm = dbPath() + QStringLiteral("-shm");
        const QStringList fileLocks = test::LocksHeldOn(dbPath());
        const QStringList shmLocks = test::LocksHeldOn(shm);
        // Without locks to lose, the comparisons in the loop would prove nothing.
        QVERIFY(!fileLocks.isEmpty());
        // SQLite keeps byte 128 of the log index read-locked while a connection uses it. A process
        // that finds it free takes itself for the first user and resets the index.
        QVERIFY(shmLocks.contains(QStringLiteral("READ 128 128")));

        for (int round = 2; round <= 6; ++round) {
            {
                // The inner block closes the view before the locks are compared, as it is the
                // closing of a file that can drop them.
                ReadOnlyDatabase view;
                QString error;
                QVERIFY2(view.open(dbPath(), &error), qPrintable(error));
            }
            QCOMPARE(test::LocksHeldOn(dbPath()), fileLocks);
            QCOMPARE(test::LocksHeldOn(shm), shmLocks);
            QString error;
            // Round 2 starts with one verification, so the other program must count 1 here and 2
            // after the next card is recorded. A lower second count would mean that the new record
            // went into a log no longer in use.
            QCOMPARE(test::ShellCountAndCheckpoint(dbPath(), &error), round - 1);
            record(number(round), round);
            QCOMPARE(test::ShellCountAndCheckpoint(dbPath(), &error), round);
        }
        // The last connection to leave a database removes its log. The file being there shows that
        // the other program did not take itself for the last one.
        QVERIFY(QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
    }

    // A view that cannot be opened leaves the one already open working.
    void failedViewKeepsTheCurrentOne()
    {
        record(number(1), 1);
        const QString good = QDir(backups()).filePath(QStringLiteral("GOOD.MDB"));
        QVERIFY(BackupCopy(dbPath(), good).ok);
        const QString bad = QDir(backups()).filePath(QStringLiteral("BAD.MDB"));
        QVERIFY(test::writeFile(bad, "not a database"));

        ViewOpening shown = OpenForViewing(good);
        QVERIFY(shown.database);
        const ViewOpening failed = OpenForViewing(bad);
        QVERIFY(!failed.database);
        // A real query, not just a pointer check: the connection behind the first view must still
        // work after the second attempt failed, for instance not have been replaced by one of the
        // same name.
        QSqlQuery query(shown.database->connection());
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM citizen")) && query.next());
        QCOMPARE(query.value(0).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
