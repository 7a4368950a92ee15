#include "Backup.h"
#include "BackupCommand.h"
#include "Clock.h"
#include "Database.h"
#include "Profile.h"
#include "ProgramDirectory.h"
#include "Recording.h"
#include "RecordsFixture.h"
#include "SettingsFile.h"
#include "Ubaksee.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace cv;
using cv::test::RawDb;

namespace {

QString number(int i)
{
    return QStringLiteral("3201021975%1").arg(i, 8, 10, QLatin1Char('0'));
}

// What the backup command asked and said, with the answers a test gives it.
struct Operator
{
    QStringList choices;              // paths picked in the save dialog, one per showing; then cancel
    QStringList proposed;             // the names the dialog proposed
    QStringList notices;              // notices shown
    QStringList questions;            // questions asked
    bool answerYes = false;           // the answer to the question
    std::function<void()> whileAsked; // runs while the question is open
    std::optional<qint64> free;       // free space reported; empty: measured
    bool unmeasured = false;          // the free space cannot be measured
    int emptied = 0;

    BackupHooks hooks()
    {
        BackupHooks hooks;
        hooks.chooseTarget = [this](const QString& name) {
            proposed.append(name);
            return choices.isEmpty() ? QString() : choices.takeFirst();
        };
        hooks.notice = [this](const QString& text) { notices.append(text); };
        hooks.askYesNo = [this](const QString& text) {
            questions.append(text);
            if (whileAsked)
                whileAsked();
            return answerYes;
        };
        if (free || unmeasured)
            hooks.freeBytes = [this](const QString&) { return unmeasured ? std::nullopt : free; };
        hooks.emptied = [this] { ++emptied; };
        return hooks;
    }
};

} // namespace

class TestBackupCommand : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_template;
    QTemporaryDir m_dir;
    Database m_db;
    QString programDir() const { return m_dir.filePath(QStringLiteral("program")); }
    QString dbPath() const { return QDir(programDir()).filePath(kDatabaseFileName); }
    QString iniPath() const { return QDir(programDir()).filePath(kSettingsFileName); }
    // Letter case in the folder's name tells whether it was kept.
    QString backups() const { return m_dir.filePath(QStringLiteral("Backups/Mixed")); }
    QString inBackups(const QString& name) const { return QDir(backups()).filePath(name); }

    void record(const QString& id, int seed)
    {
        const QString photo = QDir(programDir()).filePath(QStringLiteral("run.jpg"));
        QVERIFY(test::writeFile(photo, test::photoBytes(seed)));
        const RecordOutcome outcome = RecordVerification(m_db, test::sampleCard(id, photo));
        QVERIFY2(!outcome.failed, qPrintable(outcome.statusText));
    }

    int count(const QString& table)
    {
        return RawDb(dbPath(), QStringLiteral("count"))
            .value(QStringLiteral("SELECT COUNT(*) FROM ") + table)
            .toInt();
    }

    // The rows TBakSee lists after showing: date and file of each.
    QList<QStringList> listed(TBakSee& dialog)
    {
        dialog.FormShow();
        QList<QStringList> rows;
        const QTableWidget* list = dialog.widgets().mlist;
        for (int r = 0; r < list->rowCount(); ++r)
            rows.append({list->item(r, 0)->text(), list->item(r, 1)->text()});
        return rows;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(test::MakeTemplateDatabase(m_template, &error), qPrintable(error));
    }

    void init()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(programDir()));
        QVERIFY(QDir().mkpath(backups()));
        QVERIFY(test::CopyTemplateDatabase(m_template, programDir()));
        QString error;
        QVERIFY2(m_db.open(programDir(), &error), qPrintable(error));
        Clock::setFixed(QDateTime(QDate(2024, 3, 3), QTime(9, 5, 7)));
        record(number(1), 1);
        record(number(2), 2);
    }

    void cleanup()
    {
        m_db.close();
        Clock::reset();
        QVERIFY(QDir(m_dir.path()).removeRecursively());
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    // The file is written under the capitalised name in the folder as chosen, and recorded under
    // that path with the moment of the dialog.
    void names_data()
    {
        QTest::addColumn<QString>("chosen"); // in the backup folder; empty: the proposed name
        QTest::addColumn<QString>("written");

        QTest::newRow("proposed name") << ""
                                       << "20240303090507.MDB";
        QTest::newRow("old.mdb") << "old.mdb"
                                 << "OLD.MDB";
        QTest::newRow("x.mdb.txt") << "x.mdb.txt"
                                   << "X.MDB.TXT";
    }

    void names()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        Operator op;
        op.choices = {inBackups(chosen.isEmpty() ? QStringLiteral("20240303090507") : chosen)};

        QCOMPARE(RunBackup(programDir(), op.hooks()), BackupOutcome::Kept);
        QCOMPARE(op.proposed, QStringList{QStringLiteral("20240303090507")});
        QCOMPARE(op.notices, QStringList());
        QCOMPARE(op.questions, QStringList{kEmptyQuestionText});
        QCOMPARE(QDir(backups()).entryList(QDir::Files | QDir::Hidden), QStringList{written});

        const QList<BackupEntry> entries = SettingsFile(iniPath()).readBackupList();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().number, 1);
        QCOMPARE(entries.first().date, QStringLiteral("2024-03-03 09:05:07"));
        QCOMPARE(entries.first().mdb, inBackups(written));
        RawDb copy(inBackups(written), QStringLiteral("copy"));
        QCOMPARE(copy.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 2);
    }

    // Refused before anything is copied: a message, no file, nothing recorded.
    void refused_data()
    {
        QTest::addColumn<QString>("chosen"); // relative to the test's folder
        QTest::addColumn<qint64>("spare");   // free space minus the database's size
        QTest::addColumn<QString>("message");

        QTest::newRow("cardlog.mdb beside it") << "program/cardlog.mdb" << qint64(1) << kSelfCopyText;
        QTest::newRow("CARDLOG.MDB beside it") << "program/CARDLOG.MDB" << qint64(1) << kSelfCopyText;
        QTest::newRow("free space equal to the size") << "Backups/Mixed/b.mdb" << qint64(0) << kNoSpaceText;
        QTest::newRow("less free space") << "Backups/Mixed/b.mdb" << qint64(-4096) << kNoSpaceText;
        // The list in FillInfo.ini (GBK) could not name this file.
        QTest::newRow("name GBK cannot hold")
            << "Backups/Mixed/b\U0001F600.mdb" << qint64(1) << kPathNotStorableText;
    }

    void refused()
    {
        QFETCH(QString, chosen);
        QFETCH(qint64, spare);
        QFETCH(QString, message);
        const QStringList programFiles = QDir(programDir()).entryList(QDir::Files | QDir::Hidden);
        Operator op;
        op.choices = {m_dir.filePath(chosen)};
        op.free = QFileInfo(dbPath()).size() + spare;

        QCOMPARE(RunBackup(programDir(), op.hooks()), BackupOutcome::Refused);
        QCOMPARE(op.notices, QStringList{message});
        QVERIFY(op.questions.isEmpty());
        QCOMPARE(QDir(backups()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(QDir(programDir()).entryList(QDir::Files | QDir::Hidden), programFiles);
        QVERIFY(!QFileInfo::exists(iniPath()));
    }

    // One byte more free space than the database's size is enough.
    void freeSpaceOneByteMore()
    {
        Operator op;
        op.choices = {inBackups(QStringLiteral("b.mdb"))};
        op.free = QFileInfo(dbPath()).size() + 1;
        QCOMPARE(RunBackup(programDir(), op.hooks()), BackupOutcome::Kept);
        QVERIFY(QFileInfo::exists(inBackups(QStringLiteral("B.MDB"))));
    }

    // Free space that cannot be measured is not reported as too little: the operator is asked,
    // and the copy is made only on "是".
    void unmeasuredFreeSpace_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("是: copied") << true << QStringList{"B.MDB"};
        QTest::newRow("否: nothing copied") << false << QStringList();
    }

    void unmeasuredFreeSpace()
    {
        QFETCH(bool, yes);
        QFETCH(QStringList, files);
        Operator op;
        op.choices = {inBackups(QStringLiteral("b.mdb"))};
        op.unmeasured = true;
        op.answerYes = yes;

        QCOMPARE(RunBackup(programDir(), op.hooks()), yes ? BackupOutcome::Emptied : BackupOutcome::Refused);
        QCOMPARE(op.notices, QStringList());
        QCOMPARE(op.questions.value(0), kSpaceUnknownText);
        QCOMPARE(QDir(backups()).entryList(QDir::Files | QDir::Hidden), files);
        QCOMPARE(SettingsFile(iniPath()).readBackupList().size(), files.size());
    }

    // An existing target: the message, and the dialog again with a new proposed name; the file
    // that was there is not touched.
    void existingTargetAsksAgain()
    {
        QVERIFY(test::writeFile(inBackups(QStringLiteral("OLD.MDB")), "earlier file"));
        Operator op;
        op.choices = {inBackups(QStringLiteral("old.mdb")), inBackups(QStringLiteral("new"))};
        BackupHooks hooks = op.hooks();
        const auto choose = hooks.chooseTarget;
        hooks.chooseTarget = [&](const QString& name) {
            const QString chosen = choose(name);
            Clock::setFixed(Clock::now().addSecs(30)); // the operator takes a while
            return chosen;
        };

        QCOMPARE(RunBackup(programDir(), hooks), BackupOutcome::Kept);
        QCOMPARE(op.notices, QStringList{kTargetExistsText});
        QCOMPARE(op.proposed,
                 (QStringList{QStringLiteral("20240303090507"), QStringLiteral("20240303090537")}));
        QCOMPARE(test::readFile(inBackups(QStringLiteral("OLD.MDB"))), QByteArray("earlier file"));
        const QList<BackupEntry> entries = SettingsFile(iniPath()).readBackupList();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().date, QStringLiteral("2024-03-03 09:05:37"));
        QCOMPARE(entries.first().mdb, inBackups(QStringLiteral("NEW.MDB")));
    }

    // A failed copy: its reason, nothing recorded, no question.
    void copyFailure()
    {
        Operator op;
        op.choices = {inBackups(QStringLiteral("b.mdb"))};
        BackupHooks hooks = op.hooks();
        hooks.copy = [](const QString&, const QString&) {
            return BackupCopyResult{false, QStringLiteral("磁盘已满")};
        };
        QCOMPARE(RunBackup(programDir(), hooks), BackupOutcome::CopyFailed);
        QCOMPARE(op.notices, QStringList{kBackupFailedText + QStringLiteral("\n磁盘已满")});
        QVERIFY(op.questions.isEmpty());
        QVERIFY(SettingsFile(iniPath()).readBackupList().isEmpty());
    }

    // "否" keeps everything, and the viewer lists the new backup last.
    void noKeepsEverything()
    {
        Profile ini(iniPath());
        ini.setInteger("BackupMdb", "Num", 1);
        ini.setText("BackupMdb", "date1", QStringLiteral("2024-01-01 08:00:00"));
        ini.setText("BackupMdb", "mdb1", inBackups(QStringLiteral("FIRST.MDB")));
        QVERIFY(ini.write().ok());
        QVERIFY(BackupCopy(dbPath(), inBackups(QStringLiteral("FIRST.MDB"))).ok);

        Operator op;
        op.choices = {inBackups(QStringLiteral("second.mdb"))};
        QCOMPARE(RunBackup(programDir(), op.hooks()), BackupOutcome::Kept);
        QCOMPARE(count(QStringLiteral("CardTime")), 2);
        QCOMPARE(count(QStringLiteral("citizen")), 2);
        QCOMPARE(op.emptied, 0);

        TBakSee dialog(programDir());
        QCOMPARE(listed(dialog),
                 (QList<QStringList>{{"2024-01-01 08:00:00", inBackups(QStringLiteral("FIRST.MDB"))},
                                     {"2024-03-03 09:05:07", inBackups(QStringLiteral("SECOND.MDB"))}}));
    }

    // "是" deletes what the backup holds; a verification recorded while the question was open, and
    // the citizen first seen then, stay, and so does the region table.
    void yesEmptiesWhatTheBackupHolds()
    {
        const int regions = count(QStringLiteral("AllID"));
        Operator op;
        op.choices = {inBackups(QStringLiteral("b.mdb"))};
        op.answerYes = true;
        op.whileAsked = [this] {
            Clock::setFixed(QDateTime(QDate(2024, 3, 3), QTime(9, 7, 0)));
            record(number(2), 2);
            record(number(3), 3);
        };
        QCOMPARE(RunBackup(programDir(), op.hooks()), BackupOutcome::Emptied);
        QCOMPARE(op.emptied, 1);

        RawDb raw(dbPath(), QStringLiteral("after"));
        QCOMPARE(raw.rows(QStringLiteral("SELECT IDCardNum, CardTime FROM CardTime ORDER BY ID")),
                 (QList<QVariantList>{{number(2), QStringLiteral("2024-03-03 09:07:00")},
                                      {number(3), QStringLiteral("2024-03-03 09:07:00")}}));
        QCOMPARE(raw.rows(QStringLiteral("SELECT IDCardNum FROM citizen ORDER BY IDCardNum")),
                 (QList<QVariantList>{{number(2)}, {number(3)}}));
        QCOMPARE(m_db.citizenCount(), 2);
        QCOMPARE(count(QStringLiteral("AllID")), regions);
        RawDb copy(inBackups(QStringLiteral("B.MDB")), QStringLiteral("copy"));
        QCOMPARE(copy.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 2);
    }

    // Another program holds the write lock all through the emptying: the operator is told that
    // nothing was deleted and why, and nothing was.
    void failedEmptyingIsReported()
    {
        Operator op;
        op.choices = {inBackups(QStringLiteral("b.mdb"))};
        op.answerYes = true;
        RawDb other(dbPath(), QStringLiteral("other program"));
        op.whileAsked = [&] { QVERIFY(other.run(QStringLiteral("BEGIN IMMEDIATE"))); };

        QCOMPARE(RunBackup(programDir(), op.hooks()), BackupOutcome::EmptyFailed);
        QVERIFY(other.run(QStringLiteral("COMMIT")));
        QCOMPARE(op.notices.size(), 1);
        QVERIFY2(op.notices.first().startsWith(kEmptyFailedText + QLatin1Char('\n')),
                 qPrintable(op.notices.first()));
        QVERIFY2(op.notices.first().contains(QStringLiteral("其他程序")), qPrintable(op.notices.first()));
        QCOMPARE(op.emptied, 0);
        QCOMPARE(count(QStringLiteral("CardTime")), 2);
        QCOMPARE(count(QStringLiteral("citizen")), 2);
    }

    // Num 3 with the second file gone: the first and the third are listed, and the next backup is
    // recorded as the fourth.
    void listSkipsMissingFiles()
    {
        Profile ini(iniPath());
        ini.setInteger("BackupMdb", "Num", 3);
        for (int n = 1; n <= 3; ++n) {
            const QByteArray suffix = QByteArray::number(n);
            ini.setText("BackupMdb", "date" + suffix, QStringLiteral("2024-01-0%1 08:00:00").arg(n));
            ini.setText("BackupMdb", "mdb" + suffix, inBackups(QStringLiteral("B%1.MDB").arg(n)));
        }
        QVERIFY(ini.write().ok());
        QVERIFY(test::writeFile(inBackups(QStringLiteral("B1.MDB")), "1"));
        QVERIFY(test::writeFile(inBackups(QStringLiteral("B3.MDB")), "3"));

        TBakSee dialog(programDir());
        QCOMPARE(listed(dialog),
                 (QList<QStringList>{{"2024-01-01 08:00:00", inBackups(QStringLiteral("B1.MDB"))},
                                     {"2024-01-03 08:00:00", inBackups(QStringLiteral("B3.MDB"))}}));

        Operator op;
        op.choices = {inBackups(QStringLiteral("b4"))};
        QCOMPARE(RunBackup(programDir(), op.hooks()), BackupOutcome::Kept);
        Profile after(iniPath());
        QCOMPARE(after.read(), QString());
        QCOMPARE(after.integer("BackupMdb", "Num", 0), 4);
        QCOMPARE(after.text("BackupMdb", "mdb4", QString()), inBackups(QStringLiteral("B4.MDB")));
        QCOMPARE(listed(dialog).size(), 3);
    }

    // Label2: the listed path whole, a hand-picked path as picked, kept between showings, emptied
    // when the selection goes.
    void choosingAFile()
    {
        const QString listedFile = inBackups(QStringLiteral("X.MDB.TXT"));
        QVERIFY(BackupCopy(dbPath(), listedFile).ok);
        QVERIFY(SettingsFile(iniPath()).appendBackup(Clock::now(), listedFile).ok());
        const QString picked = m_dir.filePath(QStringLiteral("Backups/backup.mdb"));
        QVERIFY(BackupCopy(dbPath(), picked).ok);

        TBakSee dialog(programDir());
        QString answer;
        dialog.setFileChooser([&](QWidget*) { return answer; });
        QLabel* label = dialog.widgets().Label2;

        dialog.show();
        QCOMPARE(label->text(), QString());
        QCOMPARE(OpenForViewing(dialog.chosenFile()).message, kNothingChosenText);

        dialog.widgets().mlist->selectRow(0);
        QCOMPARE(label->text(), listedFile);
        QVERIFY(OpenForViewing(dialog.chosenFile()).database);
        dialog.widgets().mlist->clearSelection();
        QCOMPARE(label->text(), QString());

        answer = picked;
        dialog.BitBtn3Click();
        QCOMPARE(label->text(), picked);
        QVERIFY(OpenForViewing(dialog.chosenFile()).database);
        answer.clear(); // cancelled
        dialog.BitBtn3Click();
        QCOMPARE(label->text(), picked);

        dialog.hide();
        dialog.show();
        QCOMPARE(dialog.widgets().mlist->rowCount(), 1);
        QCOMPARE(label->text(), picked);

        answer = m_dir.filePath(QStringLiteral("Backups/old.bak"));
        dialog.BitBtn3Click();
        QCOMPARE(label->text(), answer + QStringLiteral(".MDB"));
        QCOMPARE(OpenForViewing(dialog.chosenFile()).message, kNoSuchFileText);
        dialog.hide();
    }
};

QTEST_MAIN(TestBackupCommand)
#include "tst_backup_command.moc"
