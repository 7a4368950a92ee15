#include "Backup.h"
#include "BrowserReport.h"
#include "Clock.h"
#include "Database.h"
#include "DatabaseLocks.h"
#include "MessageBox.h"
#include "ProgramDirectory.h"
#include "Recording.h"
#include "RecordsFixture.h"
#include "ReportBackup.h"
#include "SettingsFile.h"
#include "Ubaksee.h"
#include "Ureport.h"
#include "Usee.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace cv;
using cv::test::RawDb;

namespace {

QString number(int i)
{
    return QStringLiteral("5101041988%1").arg(i, 8, 10, QLatin1Char('0'));
}

} // namespace

class TestReportBackup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_template;
    QTemporaryDir m_dir;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<TFreport> m_browser;
    std::unique_ptr<TBakSee> m_viewer;
    ReportBackup* m_commands = nullptr;
    QStringList m_messages;
    QMessageBox::StandardButton m_answer = QMessageBox::No;
    std::function<void()> m_whileAsked;
    int m_previewEmptied = 0;

    QString programDir() const { return m_dir.filePath(QStringLiteral("program")); }
    QString backups() const { return m_dir.filePath(QStringLiteral("Backups")); }
    QString inBackups(const QString& name) const { return QDir(backups()).filePath(name); }

    void record(const QString& id)
    {
        const QString photo = QDir(programDir()).filePath(QStringLiteral("run.jpg"));
        QVERIFY(test::writeFile(photo, test::photoBytes(id.right(4).toInt())));
        CardToRecord card = test::sampleCard(id, photo);
        card.browserShowing = m_browser && m_browser->isVisible();
        card.refreshBrowser = [this](const QString& number) { m_browser->recorded(number); };
        const RecordOutcome outcome = RecordVerification(*m_db, card);
        QVERIFY2(!outcome.failed, qPrintable(outcome.statusText));
    }

    // The numbers the browser's list shows, in its order.
    QStringList shown()
    {
        QStringList numbers;
        CitizenListModel& list = m_browser->IDSet();
        for (int row = 0; row < list.rowCount(); ++row)
            numbers.append(list.rowValues(row).value(2));
        return numbers;
    }

    bool backupEnabled() const { return m_browser->widgets().ToolButton11->isEnabled(); }
    bool defaultEnabled() const { return m_browser->widgets().ToolButton13->isEnabled(); }

    // "查看" with the file picked by hand in TBakSee (empty: nothing picked), then "查  看".
    void view(const QString& file)
    {
        m_viewer->setFileChooser([file](QWidget*) { return file; });
        QTimer::singleShot(0, m_viewer.get(), [this, file] {
            if (!file.isEmpty())
                m_viewer->BitBtn3Click();
            m_viewer->widgets().OKBtn->click();
        });
        m_browser->widgets().ToolButton12->click();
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
        m_db = std::make_unique<Database>();
        QString error;
        QVERIFY2(m_db->open(programDir(), &error), qPrintable(error));
        Clock::setFixed(QDateTime(QDate(2024, 3, 3), QTime(9, 5, 7)));
        m_messages.clear();
        m_answer = QMessageBox::No;
        m_whileAsked = nullptr;
        m_previewEmptied = 0;
        SetMessageResponder([this](const MessageRequest& request) {
            m_messages.append(request.text);
            if (request.buttons & QMessageBox::Yes) {
                if (m_whileAsked)
                    m_whileAsked();
                return m_answer;
            }
            return QMessageBox::Ok;
        });

        m_browser = std::make_unique<TFreport>(*m_db, programDir());
        m_browser->emptyReportPreview = [this] { ++m_previewEmptied; };
        m_viewer = std::make_unique<TBakSee>(programDir());
        m_commands = AttachBackupCommands(*m_browser, *m_viewer, programDir());
        record(number(1));
        record(number(2));
        m_browser->show();
    }

    void cleanup()
    {
        m_viewer.reset();
        m_browser.reset();
        m_db.reset();
        SetMessageResponder(nullptr);
        Clock::reset();
        QVERIFY(QDir(m_dir.path()).removeRecursively());
        QVERIFY(QDir().mkpath(m_dir.path()));
    }

    // Every file dialog of the browser, shown over the program's directory (the working directory,
    // as the program sets it), lists the database's files without opening one. While it stands
    // there the program keeps its locks, and the sqlite3 shell reading and checkpointing the
    // database between cards recorded leaves every verification in the file.
    void fileDialogsLeaveTheDatabaseAlone_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("backup target") << "backup";
        QTest::newRow("backup chosen by hand") << "view";
        QTest::newRow("record export") << "export";
        QTest::newRow("photo export") << "photos";
        QTest::newRow("opening a saved report") << "report";
    }

    void fileDialogsLeaveTheDatabaseAlone()
    {
        QFETCH(QString, command);
        const QString shm = m_db->filePath() + QStringLiteral("-shm");
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(programDir()));
        // The read lock every open connection holds on the index: closing any descriptor of the file
        // in the process drops it with all the others. The rest come and go with the browser's
        // own reads.
        const QString heldWhileOpen = QStringLiteral("READ 128 128");
        QVERIFY(test::LocksHeldOn(shm).contains(heldWhileOpen));

        int verifications = 2;
        int dialogs = 0;
        bool byHand = false;
        QStringList failures;
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == m_viewer.get()) {
                // The viewer: choose by hand once, then leave it.
                if (dialogs > 0)
                    m_viewer->reject();
                else if (!byHand)
                    QTimer::singleShot(0, m_viewer.get(), [this] { m_viewer->BitBtn3Click(); });
                byHand = true;
                return;
            }
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return;
            driver.stop();
            ++dialogs;
            // Every file listed, as under a filter for all files.
            dialog->setNameFilters({QStringLiteral("*")});
            dialog->setDirectory(programDir());
            auto* listing = dialog->findChild<QFileSystemModel*>();
            // Listed with its type: what Qt's own icon provider would have opened the file for.
            if (!listing ||
                !QTest::qWaitFor([&] { return !listing->type(listing->index(shm)).isEmpty(); }, 10000))
                failures << QStringLiteral("the dialog did not list %1").arg(shm);
            for (int round = 0; round < 4 && failures.isEmpty(); ++round) {
                QTest::qWait(50);
                if (!test::LocksHeldOn(shm).contains(heldWhileOpen))
                    failures << QStringLiteral("locks lost in round %1").arg(round);
                QString error;
                if (const int seen = test::ShellCountAndCheckpoint(m_db->filePath(), &error);
                    seen != verifications)
                    failures << QStringLiteral("the shell saw %1 of %2 verifications %3")
                                    .arg(seen)
                                    .arg(verifications)
                                    .arg(error);
                record(number(10 + round));
                ++verifications;
            }
            dialog->reject();
            driver.start();
        });
        driver.start(20);
        if (command == QLatin1String("backup"))
            m_browser->widgets().ToolButton11->click();
        if (command == QLatin1String("view"))
            m_browser->widgets().ToolButton12->click();
        if (command == QLatin1String("export"))
            m_browser->widgets().ToolButton10->click();
        if (command == QLatin1String("photos"))
            m_browser->widgets().ToolButton14->click();
        if (command == QLatin1String("report"))
            m_browser->report().ToolButton2Click();
        driver.stop();
        QVERIFY(QDir::setCurrent(before));

        QCOMPARE(dialogs, 1);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
        QVERIFY(test::LocksHeldOn(shm).contains(heldWhileOpen));
        QString error;
        QCOMPARE(test::ShellCountAndCheckpoint(m_db->filePath(), &error), verifications);
    }

    // A backup is viewed, searched and left; cards recorded meanwhile go to the current database and
    // show after "缺省". The viewed file and its folder are unchanged afterwards.
    void viewAndReturn()
    {
        const QString file = inBackups(QStringLiteral("backup.mdb"));
        QVERIFY(BackupCopy(m_db->filePath(), file).ok);
        record(number(3));
        const QByteArray bytes = test::readFile(file);
        const QStringList folder = test::FolderListing(backups());
        QCOMPARE(shown().size(), 3);
        QVERIFY(backupEnabled());
        QVERIFY(!defaultEnabled());

        m_browser->hide();
        m_browser->show(); // the current database's count
        QCOMPARE(m_browser->statusText(1), QStringLiteral("身份证数：3"));
        view(file);
        QCOMPARE(m_messages, QStringList());
        // The viewed file's count, not the current database's.
        QCOMPARE(m_browser->statusText(1), QStringLiteral("身份证数：2"));
        QVERIFY(m_commands->SeeDcon());
        QCOMPARE(m_browser->connection().connectionName(), m_commands->SeeDcon()->connectionName());
        QCOMPARE(shown(), (QStringList{number(1), number(2)}));
        QVERIFY(!backupEnabled());
        QVERIFY(defaultEnabled());

        // Recording goes on into the current database; the viewed list stays as it is.
        record(number(4));
        QCOMPARE(shown(), (QStringList{number(1), number(2)}));

        // A search on the viewed file.
        SearchCriteria criteria;
        criteria.idNumber = number(2);
        m_browser->IDSet().setCriteria(criteria);
        QVERIFY(m_browser->IDSet().open());
        QCOMPARE(shown(), QStringList{number(2)});

        m_browser->widgets().ToolButton13->click();
        QCOMPARE(m_browser->connection().connectionName(), m_db->connection().connectionName());
        QCOMPARE(shown(), (QStringList{number(1), number(2), number(3), number(4)}));
        QVERIFY(backupEnabled());
        QVERIFY(!defaultEnabled());
        QCOMPARE(m_previewEmptied, 1);
        QVERIFY(m_browser->widgets().sName->text().isEmpty());
        QVERIFY(m_browser->widgets().Image2->isHidden());

        QCOMPARE(test::readFile(file), bytes);
        QCOMPARE(test::FolderListing(backups()), folder);
    }

    // A view that fails says why and leaves the browser on what it showed: the current database,
    // or the backup viewed before.
    void failedView_data()
    {
        QTest::addColumn<bool>("fromBackup");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");

        for (const bool fromBackup : {false, true}) {
            const char* from = fromBackup ? "from a backup" : "from the current database";
            QTest::addRow("nothing chosen, %s", from) << fromBackup << "none" << kNothingChosenText;
            QTest::addRow("missing file, %s", from) << fromBackup << "missing" << kNoSuchFileText;
            QTest::addRow("text file, %s", from) << fromBackup << "text" << kConnectFailedText;
            QTest::addRow("no citizen table, %s", from)
                << fromBackup << "notable"
                << kViewNoTableText.arg(QStringLiteral("%1"), QStringLiteral("citizen"));
            QTest::addRow("the current database, %s", from) << fromBackup << "live" << kViewLiveDatabaseText;
        }
    }

    void failedView()
    {
        QFETCH(bool, fromBackup);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString good = inBackups(QStringLiteral("GOOD.MDB"));
        QVERIFY(BackupCopy(m_db->filePath(), good).ok);
        record(number(3));
        if (fromBackup) {
            view(good);
            QCOMPARE(shown().size(), 2);
        }
        const QString before = m_browser->connection().connectionName();
        QString file;
        if (kind == QLatin1String("missing"))
            file = inBackups(QStringLiteral("old.bak")); // viewed as old.bak.MDB, which is not there
        if (kind == QLatin1String("text")) {
            file = inBackups(QStringLiteral("notes.mdb"));
            QVERIFY(test::writeFile(file, "some notes\n"));
        }
        if (kind == QLatin1String("notable")) {
            file = inBackups(QStringLiteral("OTHER.MDB"));
            RawDb other(file, QStringLiteral("other"));
            QVERIFY(other.run(QStringLiteral("CREATE TABLE notes (text TEXT)")));
        }
        if (kind == QLatin1String("live"))
            file = m_db->filePath();
        if (kind == QLatin1String("none"))
            m_viewer->widgets().Label2->clear(); // as on the viewer's first showing
        if (message.contains(QStringLiteral("%1")))
            message = message.arg(QDir::toNativeSeparators(file));
        m_messages.clear();
        view(file);
        QCOMPARE(m_messages, QStringList{message});
        QCOMPARE(m_browser->connection().connectionName(), before);
        QCOMPARE(shown().size(), fromBackup ? 2 : 3);
        QCOMPARE(backupEnabled(), !fromBackup);
        QCOMPARE(defaultEnabled(), fromBackup);
    }

    // The exports read a viewed file as the viewer does: a file kept in WAL mode gets no log or
    // index beside it, and its bytes stay as they were.
    void exportsFromAViewedFileLeaveItAlone()
    {
        const QString file = inBackups(QStringLiteral("WAL.MDB"));
        QVERIFY(BackupCopy(m_db->filePath(), file).ok);
        {
            RawDb raw(file, QStringLiteral("wal"));
            QVERIFY(raw.run(QStringLiteral("PRAGMA journal_mode = WAL"))); // its log goes when it closes
        }
        const QByteArray bytes = test::readFile(file);
        const QStringList folder = test::FolderListing(backups());
        view(file);
        QCOMPARE(shown(), (QStringList{number(1), number(2)}));

        const QString out = m_dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                // selectFile() leaves a name box that has the focus alone: type the name, as the
                // operator does.
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                    ->setText(QDir(out).filePath(QStringLiteral("x")));
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides its own
            }
        });
        driver.start(20);
        m_browser->widgets().ToolButton10->click();
        m_answer = QMessageBox::No; // all photos
        m_browser->widgets().ToolButton14->click();
        driver.stop();

        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
                 (QStringList{number(1) + QStringLiteral(".jpg"), number(2) + QStringLiteral(".jpg"),
                              QStringLiteral("X.CSV")}));
        QCOMPARE(test::FolderListing(backups()), folder);
        QCOMPARE(test::readFile(file), bytes);
    }

    // A file with more columns than the program's is shown as far as its columns go.
    void extraColumns()
    {
        const QString file = inBackups(QStringLiteral("WIDER.MDB"));
        {
            RawDb other(file, QStringLiteral("other"));
            QVERIFY(other.run(QStringLiteral(
                "CREATE TABLE citizen (IDCardNum TEXT, Name TEXT, sex TEXT, Folk TEXT, BirthDay TEXT, "
                "Address TEXT, NewAddress TEXT, IssueOrgan TEXT, AvailabilityBegin TEXT, AvailabilityEnd "
                "TEXT, "
                "Photo BLOB, Remark TEXT)")));
            QVERIFY(other.run(QStringLiteral(
                "CREATE TABLE CardTime (ID INTEGER PRIMARY KEY, IDCardNum TEXT, CardTime TEXT, "
                "Desk TEXT)")));
            QVERIFY(
                other.run(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, Remark) VALUES (?, ?, ?)"),
                          {number(7), QStringLiteral("王五"), QStringLiteral("x")}));
            QVERIFY(
                other.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime, Desk) VALUES (?, ?, ?)"),
                          {number(7), QStringLiteral("2020-01-01 10:00:00"), QStringLiteral("2")}));
        }
        view(file);
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(shown(), QStringList{number(7)});
        QCOMPARE(m_browser->IDSet().rowValues(0).value(0), QStringLiteral("王五"));
        QVERIFY(defaultEnabled());
    }

    // "备份" from the browser, answered "是": what the backup holds is gone from the list, a card
    // recorded while the question was open stays, and the preview is emptied.
    void backupAndEmpty()
    {
        m_commands->chooseTarget = [this](const QString& proposed) { return inBackups(proposed); };
        m_answer = QMessageBox::Yes;
        m_whileAsked = [this] { record(number(5)); };
        m_browser->widgets().ToolButton11->click();

        QCOMPARE(m_messages, QStringList{kEmptyQuestionText});
        QVERIFY(QFileInfo::exists(inBackups(QStringLiteral("20240303090507.MDB"))));
        QCOMPARE(shown(), QStringList{number(5)});
        QCOMPARE(m_previewEmptied, 1);
        const QList<BackupEntry> entries =
            SettingsFile(QDir(programDir()).filePath(kSettingsFileName)).readBackupList();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().mdb, inBackups(QStringLiteral("20240303090507.MDB")));

        // The backup holds both citizens of before.
        view(entries.first().mdb);
        QCOMPARE(shown(), (QStringList{number(1), number(2)}));
    }

    // The emptying runs beside the window: while it waits for another program's write lock, the
    // window's timers go on, and a card read meanwhile is kept at once and written when it is done.
    void emptyingLeavesTheWindowRunning()
    {
        Recorder recorder(*m_db);
        RawDb other(m_db->filePath(), QStringLiteral("other program"));
        RecordOutcome meanwhile;
        m_commands->chooseTarget = [this](const QString& proposed) { return inBackups(proposed); };
        m_answer = QMessageBox::Yes;
        m_whileAsked = [&] {
            QVERIFY(other.run(QStringLiteral("BEGIN IMMEDIATE")));
            // Fires only if the event loop runs while the emptying waits for the lock.
            QTimer::singleShot(300, m_browser.get(), [&] {
                const QString photo = QDir(programDir()).filePath(QStringLiteral("run.jpg"));
                QVERIFY(test::writeFile(photo, test::photoBytes(6)));
                meanwhile = recorder.record(test::sampleCard(number(6), photo));
                QVERIFY(other.run(QStringLiteral("COMMIT")));
            });
        };
        m_browser->widgets().ToolButton11->click();

        QCOMPARE(m_messages, QStringList{kEmptyQuestionText});
        QVERIFY(meanwhile.locked);
        QVERIFY2(meanwhile.statusText.contains(QStringLiteral("正在清除已备份的数据")),
                 qPrintable(meanwhile.statusText));
        QTRY_COMPARE(recorder.pendingCount(), 0);
        RawDb after(m_db->filePath(), QStringLiteral("after"));
        QCOMPARE(after.rows(QStringLiteral("SELECT IDCardNum FROM CardTime")),
                 (QList<QVariantList>{{number(6)}}));
        QCOMPARE(after.rows(QStringLiteral("SELECT IDCardNum FROM citizen")),
                 (QList<QVariantList>{{number(6)}}));
    }
};

QTEST_MAIN(TestReportBackup)
#include "tst_report_backup.moc"
