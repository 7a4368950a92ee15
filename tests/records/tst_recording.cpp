/*
 * Drives RecordVerification and Recorder against a real SQLite database in a temporary directory
 * and compares the returned outcome, and then the stored rows, with expected values. Cards come
 * from the test helpers or are decoded from text blocks. Results are read back through RawDb, a
 * connection separate from the tested one, so what it sees has been committed. The fixture opens
 * an empty database and fixes the clock before a test, then closes and deletes it afterwards. For
 * the crash test the executable starts itself again as a child process, which main sends to a
 * recording loop instead of the tests.
 */
#include "CardBlock.h"
#include "Clock.h"
#include "Database.h"
#include "KindBlocks.h"
#include "Recording.h"
#include "RecordsFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlField>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace cv;
using cv::test::RawDb;

namespace {

// The eighth of eighteen characters onwards belong to a date, 19800501 from the seventh, which
// agrees with the birth date 1980-05-01 expected in the rows. The final X means the number has to
// be handled as text.
const QString kNumber = QStringLiteral("11010119800501002X");

// Parent and child both derive the number from the index, so a printed index is enough to find the
// row again. Index 100007 is padded to 00100007 and gives 440101199000100007, eighteen characters.
QString crashCardNumber(int i)
{
    return QStringLiteral("4401011990%1").arg(i, 8, 10, QLatin1Char('0'));
}

// The child of the crash test: records new citizens until it is killed, printing each number whose
// recording has returned.
int recordUntilKilled(const QString& dir, int first)
{
    // The loop has no normal end. The exit codes tell the failures apart: 1 when the database does
    // not open, 2 when the photo cannot be written, 3 when a recording fails or finds the citizen
    // already there.
    Database db;
    QString error;
    if (!db.open(dir, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString photo = QDir(dir).filePath(QStringLiteral("run.jpg"));
    for (int i = first;; ++i) {
        // The photo is written anew on each pass because recording a card removes its file.
        if (!test::writeFile(photo, test::photoBytes(i)))
            return 2;
        const RecordOutcome outcome = RecordVerification(db, test::sampleCard(crashCardNumber(i), photo));
        if (outcome.failed || !outcome.citizenAdded)
            return 3;
        // Printed after RecordVerification has returned, so a number in the output stands for a
        // finished recording. Printing it earlier would make the parent look for rows that may not
        // exist.
        std::printf("%d\n", i);
        // Standard output to a pipe is buffered in blocks. Without the flush, the parent would
        // wait for lines that are still in this process, and the kill would lose them.
        std::fflush(stdout);
    }
}

// Nine columns, in the order of the expected lists in the kind tests: index 0 is CardKind and
// index 8 is EarlierNumLink. A change of order here has to be made in those lists too.
const QString kKindColumns = QStringLiteral(
    "CardKind, EnglishName, Nationality, PassNum, IssueTimes, RenewTimes, CardVersion, AcceptOrganCode, "
    "EarlierNumLink");

// The given columns of the citizen with that number, a NULL written as "<NULL>".
QStringList columnsOf(RawDb& raw, const QString& columns, const QString& number)
{
    // Column names cannot be bound as parameters, so they are put into the statement text, while
    // the number is bound.
    const QList<QVariantList> rows =
        raw.rows(QStringLiteral("SELECT %1 FROM citizen WHERE IDCardNum = ?").arg(columns), {number});
    // Anything but one row becomes a single entry such as "0 rows" or "2 rows", so the caller's
    // comparison fails and shows the count.
    if (rows.size() != 1)
        return {QStringLiteral("%1 rows").arg(rows.size())};
    // QVariant::toString gives an empty string for NULL as well as for empty text. The marker
    // keeps a missing field apart from a blank one.
    QStringList values;
    for (const QVariant& v : rows.first())
        values << (v.isNull() ? QStringLiteral("<NULL>") : v.toString());
    return values;
}

// A card as the reading cycle hands it over: decoded from its text block.
CardToRecord decodedCard(const QByteArray& block)
{
    // No photo path is set here. A test that wants a photo stored writes the file and sets
    // photoPath on the result.
    strInfo info;
    DecodeCardText(block, info);
    return CardToRecordFrom(info);
}

} // namespace

// One object serves the whole run, so the directory and the database object are shared by the
// tests. Qt Test calls init and cleanup around each test function and each data row, which gives
// every row an empty database.
class TestRecording : public QObject
{
    Q_OBJECT

private:
    // Declared before m_db and so destroyed after it: the connection is gone before the directory
    // is removed.
    QTemporaryDir m_dir;
    Database m_db;
    // Every card uses this one path, so a new photo replaces the one before it, and a photo that
    // has to outlast the next card must have been read by then.
    QString photoPath() const { return m_dir.filePath(QStringLiteral("093015123.jpg")); }
    QString dbPath() const { return m_dir.filePath(kDatabaseFileName); }

    // The seed selects the photo's bytes, so that a test can tell from the stored photo which of
    // several cards it came from.
    CardToRecord cardWithPhoto(const QString& number, int seed)
    {
        // QVERIFY returns without a value when it fails, which does not compile in a function
        // returning a card; the lambda gives it a void function to leave. A failure marks the test
        // as failed, but the card is still returned.
        [&] { QVERIFY(test::writeFile(photoPath(), test::photoBytes(seed))); }();
        return test::sampleCard(number, photoPath());
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_db.open(m_dir.path(), &error), qPrintable(error));
        // With the time fixed, stored times can be compared exactly: a card recorded now has the
        // CardTime 2024-03-05 14:07:09.
        Clock::setFixed(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    }
    void cleanup()
    {
        Clock::reset();
        // Closed before the files are deleted, since an open database file cannot be removed on
        // every platform.
        m_db.close();
        // This also takes away photos and journals. A journal left behind would be loaded by the
        // next test that creates a Recorder.
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
    }

    void firstCardOfAPerson()
    {
        int refreshed = 0;
        CardToRecord card = cardWithPhoto(kNumber, 1);
        // The counter has to stay at 0: a callback that is set is not enough for a refresh, the
        // card must also say that the browser is showing.
        card.refreshBrowser = [&](const QString&) { ++refreshed; }; // browser not showing
        card.esNewAddr = QString();                                 // newest address not read

        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(outcome.citizenAdded);
        QVERIFY(outcome.verificationAdded);
        QVERIFY(!outcome.failed);
        QCOMPARE(outcome.warningText, QString());
        QCOMPARE(outcome.statusText, QString());
        QCOMPARE(refreshed, 0);
        // The bytes are in the Photo column by now, and the file is gone.
        QVERIFY(!QFile::exists(photoPath()));

        RawDb raw(dbPath());
        const QList<QVariantList> citizens = raw.rows(
            QStringLiteral("SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, "
                           "AvailabilityBegin, AvailabilityEnd, Photo FROM citizen"));
        QCOMPARE(citizens.size(), 1);
        const QVariantList expected = {kNumber,
                                       QStringLiteral("张三"),
                                       QStringLiteral("男"),
                                       QStringLiteral("汉"),
                                       QStringLiteral("1980-05-01"),
                                       QStringLiteral("北京市东城区某街道1号"),
                                       QStringLiteral(""),
                                       QStringLiteral("北京市公安局东城分局"),
                                       QStringLiteral("2010-01-01"),
                                       QStringLiteral("长期"),
                                       test::photoBytes(1)};
        QCOMPARE(citizens.first(), expected);
        // Sorted by the browser in code-page order from the start.
        QCOMPARE(raw.value(QStringLiteral("SELECT NameSort FROM citizen")).toByteArray(),
                 QByteArray("\xd5\xc5\xc8\xfd"));
        // In SQL a NULL does not equal '', so the count of 1 shows that the null QString set above
        // was stored as empty text.
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE NewAddress = ''")).toInt(), 1);
        QCOMPARE(raw.rows(QStringLiteral("SELECT IDCardNum, CardTime FROM CardTime")),
                 QList<QVariantList>({{kNumber, QStringLiteral("2024-03-05 14:07:09")}}));
    }

    void sameCardTwice()
    {
        QStringList refreshedWith;
        CardToRecord first = cardWithPhoto(kNumber, 1);
        first.browserShowing = true;
        first.refreshBrowser = [&](const QString& number) { refreshedWith.append(number); };
        QVERIFY(RecordVerification(m_db, first).citizenAdded);

        // The same person later, with another address and photo: only the verification is added.
        Clock::setFixed(QDateTime(QDate(2024, 3, 6), QTime(8, 0, 0)));
        // This writes a second photo file with other bytes, which the stored citizen must not take
        // over.
        CardToRecord again = cardWithPhoto(kNumber, 2);
        again.display.esAddr = QStringLiteral("上海市黄浦区某路3号");
        again.display.esEnd = QStringLiteral("2034-01-01");
        // One citizen is already stored, so the limit of 1 is reached. The warning still stays
        // away because this card adds no citizen.
        again.MaxRecord = 1;
        again.browserShowing = true;
        // The copied callback still refers to the same list, so both recordings append to it and
        // two entries are expected.
        again.refreshBrowser = first.refreshBrowser;
        const RecordOutcome outcome = RecordVerification(m_db, again);
        QVERIFY(!outcome.citizenAdded);
        QVERIFY(outcome.verificationAdded);
        QVERIFY(!outcome.failed);
        QCOMPARE(outcome.warningText, QString()); // a known citizen never warns
        // The file is removed although its bytes were not used.
        QVERIFY(!QFile::exists(photoPath()));
        QCOMPARE(refreshedWith, QStringList({kNumber, kNumber}));

        RawDb raw(dbPath());
        // Address, end date and photo are those of the first card, although the second differed in
        // all three.
        QCOMPARE(raw.rows(QStringLiteral("SELECT Address, AvailabilityEnd, Photo FROM citizen")),
                 QList<QVariantList>({{QStringLiteral("北京市东城区某街道1号"), QStringLiteral("长期"),
                                       test::photoBytes(1)}}));
        QCOMPARE(raw.rows(QStringLiteral("SELECT CardTime FROM CardTime ORDER BY ID")),
                 QList<QVariantList>({{"2024-03-05 14:07:09"}, {"2024-03-06 08:00:00"}}));
    }

    void cardWithoutPhoto()
    {
        // No photo decoded: the citizen is kept without one, and the size warning waits.
        CardToRecord card = test::sampleCard(kNumber, photoPath());
        // One citizen with a limit of 1 does warn when there is a photo, as the first row of
        // sizeWarning shows, so the missing photo alone makes the difference here.
        card.MaxRecord = 1;
        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(outcome.citizenAdded);
        QVERIFY(outcome.verificationAdded);
        QVERIFY(!outcome.failed);
        QCOMPARE(outcome.warningText, QString());
        QCOMPARE(outcome.statusText, QString());

        RawDb raw(dbPath());
        QCOMPARE(raw.rows(QStringLiteral("SELECT Name, Photo IS NULL FROM citizen")),
                 QList<QVariantList>({{QStringLiteral("张三"), 1}}));
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 1);
    }

    void cardValuesAreStoredUnchanged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("apostrophe") << QStringLiteral("O'Neil");
        QTest::newRow("apostrophe in Chinese name") << QStringLiteral("阿卜杜'拉");
        // Pasted into a statement, this text would end the quoted value and empty the table. Bound
        // as a parameter it is an ordinary name.
        QTest::newRow("statement-like") << QStringLiteral("x'); DELETE FROM citizen; --");
    }
    void cardValuesAreStoredUnchanged()
    {
        QFETCH(QString, name);
        // An earlier citizen gives a stray DELETE something to remove; the comparison below
        // expects this row to be still there.
        QVERIFY(
            RecordVerification(m_db, cardWithPhoto(QStringLiteral("110101198005010018"), 1)).citizenAdded);
        // The number carries an apostrophe as well, because it is used for the lookup and in both
        // tables, not just in the citizen's row.
        CardToRecord card = cardWithPhoto(kNumber + "'", 2);
        card.display.esName = name;
        card.display.esAddr = name;
        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(outcome.citizenAdded);
        QVERIFY(!outcome.failed);
        // The same card again, with its photo file already removed. Were the lookup to miss the
        // quoted number, a third citizen row or a failure would show.
        QVERIFY(RecordVerification(m_db, card).verificationAdded); // and it is found again

        RawDb raw(dbPath());
        QCOMPARE(raw.rows(QStringLiteral("SELECT IDCardNum, Name, Address FROM citizen ORDER BY rowid")),
                 QList<QVariantList>(
                     {{"110101198005010018", "张三", "北京市东城区某街道1号"}, {kNumber + "'", name, name}}));
        // One verification of the first citizen and two of the second.
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 3);
    }

    void sizeWarning_data()
    {
        QTest::addColumn<int>("maxRecord");
        // Citizens stored before the card under test, so the count the limit is compared with is
        // othersBefore + 1.
        QTest::addColumn<int>("othersBefore");
        QTest::addColumn<int>("verificationsOfFirst");
        QTest::addColumn<bool>("warned");
        QTest::newRow("1 on an empty database") << 1 << 0 << 1 << true;
        QTest::newRow("reached with this citizen") << 3 << 2 << 1 << true;
        // Four others and this one make 5 citizens against a limit of 3. The warning is given
        // beyond the limit too, not just on reaching it.
        QTest::newRow("beyond it") << 3 << 4 << 1 << true;
        QTest::newRow("one short") << 3 << 1 << 1 << false;
        // Two citizens against a limit of 3, but seven verifications: six of the first citizen and
        // one of the new one. Counting CardTime rows would warn wrongly.
        QTest::newRow("verifications are not citizens") << 3 << 1 << 6 << false;
    }
    void sizeWarning()
    {
        QFETCH(int, maxRecord);
        QFETCH(int, othersBefore);
        QFETCH(int, verificationsOfFirst);
        QFETCH(bool, warned);
        for (int i = 0; i < othersBefore; ++i) {
            // Only the first of the other citizens is recorded repeatedly; the rest get one
            // verification each.
            for (int v = 0; v < (i == 0 ? verificationsOfFirst : 1); ++v)
                QVERIFY(
                    !RecordVerification(
                         m_db, cardWithPhoto(
                                   QStringLiteral("1101011980050100%1").arg(i, 2, 10, QLatin1Char('0')), i))
                         .failed);
        }

        CardToRecord card = cardWithPhoto(kNumber, 99);
        card.MaxRecord = maxRecord;
        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(outcome.citizenAdded);
        QVERIFY(!outcome.failed);
        // The texts name the limit, not the number of citizens: with 5 stored and a limit of 3
        // they say 3.
        const QString n = QString::number(maxRecord);
        QCOMPARE(outcome.warningText, warned ? "身份证数据已经超过" + n +
                                                   "条,\n\r请备份数据然后清空数据表，以保证验证身份证的速度！"
                                             : QString());
        // The status text is a shorter wording without a line break, not a copy of the warning.
        QCOMPARE(outcome.statusText,
                 warned ? "身份证数已经超过" + n + "条,请备份数据然后清空数据表，以保证验证速度！"
                        : QString());
    }

    void failuresAreReportedAndTheNextCardRecords_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("repair");
        QTest::addColumn<int>("citizens");
        QTest::addColumn<int>("verifications");
        // RAISE(ABORT) undoes the refused INSERT. The verification is expected all the same, so a
        // citizen that cannot be stored does not cost the record that the card was read.
        QTest::newRow("citizen refused")
            << "CREATE TRIGGER fault BEFORE INSERT ON citizen BEGIN SELECT RAISE(ABORT, 'refused'); END"
            << "DROP TRIGGER fault" << 0 << 1;
        // The reverse case: the citizen stays although its verification was refused.
        QTest::newRow("verification refused")
            << "CREATE TRIGGER fault BEFORE INSERT ON CardTime BEGIN SELECT RAISE(ABORT, 'refused'); END"
            << "DROP TRIGGER fault" << 1 << 0;
        // With the table renamed, even the search for the citizen fails, and the verification is
        // still expected.
        QTest::newRow("lookup fails") << "ALTER TABLE citizen RENAME TO citizen_away"
                                      << "ALTER TABLE citizen_away RENAME TO citizen" << 0 << 1;
    }
    void failuresAreReportedAndTheNextCardRecords()
    {
        QFETCH(QString, fault);
        QFETCH(QString, repair);
        QFETCH(int, citizens);
        QFETCH(int, verifications);
        RawDb raw(dbPath());
        QVERIFY(raw.run(fault));

        CardToRecord card = cardWithPhoto(kNumber, 1);
        // In the row where the citizen is stored, this limit is reached as well. The failure text
        // is expected there, so it takes precedence over the size message in the status line.
        card.MaxRecord = 1;
        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.statusText, QStringLiteral("验证记录保存失败！"));
        // A failed recording removes the photo file too.
        QVERIFY(!QFile::exists(photoPath()));

        // The repair comes before the counts, because in the renamed case there is no table called
        // citizen to query until then.
        QVERIFY(raw.run(repair));
        // Never half a citizen: a stored citizen has its photo.
        QCOMPARE(
            raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE Photo = ?"), {test::photoBytes(1)})
                .toInt(),
            citizens);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen")).toInt(), citizens);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), verifications);

        // A different person, so that both inserts have to work on the same open database after
        // the failure.
        const RecordOutcome next =
            RecordVerification(m_db, cardWithPhoto(QStringLiteral("110101198005010018"), 2));
        QVERIFY(!next.failed);
        QVERIFY(next.citizenAdded && next.verificationAdded);
        QCOMPARE(m_db.citizenCount(), citizens + 1);
    }

    void waitsForAnotherWriter()
    {
        // Another program holds the write lock for a moment: the card waits for it, then records.
        std::atomic<bool> holding = false;
        // The holder's result is passed out in a flag and checked by the test's own thread after
        // the join.
        std::atomic<bool> holderOk = false;
        const QString path = dbPath();
        std::thread holder([&] {
            // Opened inside the thread, because a Qt SQL connection belongs to the thread that
            // created it.
            RawDb other(path, QStringLiteral("holder"));
            bool ok =
                other.run(QStringLiteral("BEGIN IMMEDIATE")) &&
                other.run(QStringLiteral(
                    "INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('other', '2024-01-01 00:00:00')"));
            // Set even when taking the lock failed, or the loop below would wait forever. The
            // failure is reported through holderOk.
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holderOk = ok && other.run(QStringLiteral("COMMIT"));
        });
        // Recording before the lock is held would succeed at once and show nothing about waiting.
        while (!holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        const RecordOutcome outcome = RecordVerification(m_db, cardWithPhoto(kNumber, 1));
        // Joined before any check in this function: a failing QVERIFY returns, and destroying a
        // thread that is still joinable ends the whole program.
        holder.join();
        QVERIFY(holderOk);
        QVERIFY(!outcome.failed && !outcome.locked);
        QVERIFY(outcome.citizenAdded && outcome.verificationAdded);

        RawDb raw(dbPath());
        // The holder's own row and the card's.
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 2);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE Photo IS NOT NULL")).toInt(),
                 1);
    }

    // A known citizen stored without photo or new address (the decoder failed, the reader went away)
    // gets them from a later read; a value that is there is never changed.
    void knownCitizenGetsWhatItLacks_data()
    {
        QTest::addColumn<bool>("storedPhoto");
        QTest::addColumn<QString>("storedNewAddress");
        QTest::addColumn<bool>("laterPhoto");
        QTest::addColumn<QString>("laterNewAddress");
        // The seed tells whose photo is expected: 1 for the stored one, 2 for the one from the
        // later read.
        QTest::addColumn<int>("expectedPhotoSeed"); // 0: no photo
        QTest::addColumn<QString>("expectedNewAddress");
        QTest::addColumn<bool>("completed");
        // The first address is the one stored, the second the one read later, so the row with both
        // shows which of them wins.
        const QString a = QStringLiteral("北京市西城区新街2号"), b = QStringLiteral("上海市新路8号");
        QTest::newRow("photo filled") << false << "" << true << "" << 2 << "" << true;
        QTest::newRow("new address filled") << true << "" << false << b << 1 << b << true;
        QTest::newRow("both filled") << false << "" << true << b << 2 << b << true;
        // The later card brings a photo, but nothing was lacking, so the outcome must not say that
        // the citizen was completed.
        QTest::newRow("photo kept") << true << "" << true << "" << 1 << "" << false;
        QTest::newRow("new address kept") << true << a << true << b << 1 << a << false;
        QTest::newRow("still nothing") << false << "" << false << "" << 0 << "" << false;
    }
    void knownCitizenGetsWhatItLacks()
    {
        QFETCH(bool, storedPhoto);
        QFETCH(QString, storedNewAddress);
        QFETCH(bool, laterPhoto);
        QFETCH(QString, laterNewAddress);
        QFETCH(int, expectedPhotoSeed);
        QFETCH(QString, expectedNewAddress);
        QFETCH(bool, completed);

        // Without a photo the card still names the path, but no file is there.
        CardToRecord first = storedPhoto ? cardWithPhoto(kNumber, 1) : test::sampleCard(kNumber, photoPath());
        first.esNewAddr = storedNewAddress;
        QVERIFY(RecordVerification(m_db, first).citizenAdded);

        // When no later photo is wanted, the path is empty again, since the first recording
        // removed its file.
        CardToRecord later = laterPhoto ? cardWithPhoto(kNumber, 2) : test::sampleCard(kNumber, photoPath());
        later.esNewAddr = laterNewAddress;
        // Address is not among the values that are filled in later, so this one must not appear in
        // the row.
        later.display.esAddr = QStringLiteral("另一个地址");
        const RecordOutcome outcome = RecordVerification(m_db, later);
        QVERIFY(!outcome.failed);
        QVERIFY(outcome.verificationAdded);
        QCOMPARE(outcome.citizenCompleted, completed);

        RawDb raw(dbPath());
        const QList<QVariantList> rows =
            raw.rows(QStringLiteral("SELECT Photo, NewAddress, Address FROM citizen"));
        QCOMPARE(rows.size(), 1);
        // Seed 0 compares with an empty array, which is also what a NULL photo converts to.
        QCOMPARE(rows[0][0].toByteArray(),
                 expectedPhotoSeed ? test::photoBytes(expectedPhotoSeed) : QByteArray());
        QCOMPARE(rows[0][1].toString(), expectedNewAddress);
        QCOMPARE(rows[0][2].toString(), QStringLiteral("北京市东城区某街道1号"));
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 2);
    }

    // Another program holds the write lock: each card waits once, briefly, and is kept; once the lock
    // goes, every kept card is written, oldest first, with the time it was read.
    void lockedDatabaseKeepsVerifications()
    {
        Recorder recorder(m_db);
        RawDb other(dbPath(), QStringLiteral("holder"));
        // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would not take it until the
        // first write.
        QVERIFY(other.run(QStringLiteral("BEGIN IMMEDIATE")));

        QList<qint64> waits;
        for (int i = 0; i < 3; ++i) {
            // The cards are read at 14:07:09, :10 and :11, so the stored times later show whether
            // each kept its own.
            Clock::setFixed(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9 + i)));
            CardToRecord card = cardWithPhoto(
                i == 1 ? kNumber : QStringLiteral("11010119800501%1").arg(i, 4, 10, QLatin1Char('0')),
                10 + i);
            QElapsedTimer timer;
            timer.start();
            const RecordOutcome outcome = recorder.record(card);
            // The waits are logged below, not checked, since they depend on the machine.
            waits << timer.elapsed();
            QVERIFY(outcome.locked);
            QCOMPARE(outcome.statusText,
                     QStringLiteral("数据库被占用，验证记录已暂存，可写时自动保存（%1条待保存）").arg(i + 1));
            QVERIFY(!QFile::exists(photoPath())); // its bytes are kept with it
            QCOMPARE(recorder.pendingCount(), i + 1);
        }
        qInfo() << "milliseconds each card held the user-interface thread while the database was locked:"
                << waits;
        QVERIFY(QFileInfo(recorder.journalPath()).isFile());
        // The journal holds card data and photos, so neither the group nor others may read it.
        QCOMPARE(QFileInfo(recorder.journalPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
        QVERIFY(recorder.retryTimer().isActive());
        QCOMPARE(recorder.retry(), 0); // still locked: no wait, nothing written

        QVERIFY(other.run(QStringLiteral("ROLLBACK")));
        // The spy is created after the last card and before the event loop runs again, so it
        // counts the message of the retry and none from the cards above.
        QSignalSpy status(&recorder, &Recorder::statusChanged);
        QTRY_COMPARE(recorder.pendingCount(), 0); // the retry timer
        // One message for the whole batch, not one for each card.
        QCOMPARE(status.size(), 1);
        QCOMPARE(status[0][0].toString(), QStringLiteral("暂存的验证记录已保存（3条）！"));
        QVERIFY(!recorder.retryTimer().isActive());
        QVERIFY(!QFileInfo::exists(recorder.journalPath()));

        RawDb raw(dbPath());
        // Ordering by ID shows the order of writing. The clock still stands at 14:07:11, so taking
        // the time at writing would give that time three times.
        QCOMPARE(raw.rows(QStringLiteral("SELECT IDCardNum, CardTime FROM CardTime ORDER BY ID")),
                 QList<QVariantList>({{QStringLiteral("110101198005010000"), "2024-03-05 14:07:09"},
                                      {kNumber, "2024-03-05 14:07:10"},
                                      {QStringLiteral("110101198005010002"), "2024-03-05 14:07:11"}}));
        // Seed 11 belongs to the second card (10 + 1). The third card has since overwritten the
        // file at the same path, so the bytes must have been read when the card was kept.
        QCOMPARE(raw.value(QStringLiteral("SELECT Photo FROM citizen WHERE IDCardNum = ?"), {kNumber})
                     .toByteArray(),
                 test::photoBytes(11));
    }

    // Kept verifications survive the end of the program in the journal and are written by the next
    // run; one that the crash left both committed and in the journal is not written twice.
    void keptVerificationsSurviveARestart()
    {
        QString journal;
        {
            // The inner scope plays the first run. No event loop runs in it, so the retry timer
            // cannot fire, and both cards are still unwritten when the recorder is destroyed.
            Recorder recorder(m_db);
            journal = recorder.journalPath();
            RawDb other(dbPath(), QStringLiteral("holder"));
            QVERIFY(other.run(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(recorder.record(cardWithPhoto(kNumber, 1)).locked);
            Clock::setFixed(QDateTime(QDate(2024, 3, 5), QTime(14, 8, 0)));
            QVERIFY(recorder.record(cardWithPhoto(kNumber, 1)).locked);
            QVERIFY(other.run(QStringLiteral("ROLLBACK")));
        }
        QVERIFY(QFileInfo(journal).isFile());
        {
            // The first of them made it into the database before the crash.
            RawDb raw(dbPath());
            // Same number and time as the first kept card, but no citizen row. The duplicate must
            // be dropped while the citizen and photo are still stored, as the last check expects.
            QVERIFY(raw.run(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"),
                            {kNumber, QStringLiteral("2024-03-05 14:07:09")}));
        }
        // A day later than both cards; this date must not appear in the stored times.
        Clock::setFixed(QDateTime(QDate(2024, 3, 6), QTime(9, 0, 0)));
        // The constructor loads the journal: both cards are pending before any event has been
        // handled. Writing them waits for the event loop, which QTRY_COMPARE runs.
        Recorder next(m_db);
        QCOMPARE(next.pendingCount(), 2);
        QTRY_COMPARE(next.pendingCount(), 0);
        QVERIFY(!QFileInfo::exists(journal));
        RawDb raw(dbPath());
        QCOMPARE(raw.rows(QStringLiteral("SELECT CardTime FROM CardTime ORDER BY CardTime")),
                 QList<QVariantList>({{"2024-03-05 14:07:09"}, {"2024-03-05 14:08:00"}}));
        QCOMPARE(raw.value(QStringLiteral("SELECT Photo FROM citizen")).toByteArray(), test::photoBytes(1));
    }

    void killedWhileRecordingLosesNothingCommitted()
    {
        // The child opens the same database, so this process lets go of it until the last child is
        // dead.
        m_db.close();
        QList<int> committed;
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Each round starts 100000 further on. Numbers from an earlier round would be known
            // citizens, and the child stops with code 3 when no citizen is added.
            child.start(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("--record-until-killed"), m_dir.path(), QString::number(round * 100000)});
            QVERIFY(child.waitForStarted());
            QByteArray out;
            // Between 15 and 34 lines, so the rounds are killed after different amounts of work.
            const int wanted = 15 + QRandomGenerator::global()->bounded(20);
            while (out.count('\n') < wanted) {
                // A child that has ended prints nothing more; without this check the loop would
                // not finish.
                QVERIFY2(child.state() == QProcess::Running, "the recording child ended by itself");
                child.waitForReadyRead(5000);
                out += child.readAllStandardOutput();
            }
            // Up to 3 milliseconds more, so that the kill lands at varying points within a
            // recording.
            QThread::usleep(QRandomGenerator::global()->bounded(3000));
            child.kill();
            QVERIFY(child.waitForFinished(5000));
            // Lines printed between the last read and the kill also report finished recordings and
            // have to be checked.
            out += child.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n'))
                if (!line.isEmpty())
                    committed.append(line.toInt());
        }

        // Opening comes first, so the checks below see the database as the next start of the
        // program would find it.
        QString error;
        QVERIFY2(m_db.open(m_dir.path(), &error), qPrintable(error));
        RawDb raw(dbPath());
        QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        // Each reported card must have its citizen with the right photo and exactly one
        // verification.
        for (int i : committed) {
            const QString number = crashCardNumber(i);
            QCOMPARE(raw.value(QStringLiteral("SELECT Photo FROM citizen WHERE IDCardNum = ?"), {number})
                         .toByteArray(),
                     test::photoBytes(i));
            QVERIFY(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?"), {number})
                        .toInt() == 1);
        }
        // This covers citizens the child never reported as well: one stored just before the kill
        // must have its photo too.
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE Photo IS NULL")).toInt(), 0);
        QCOMPARE(m_db.citizenCount(), raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen")).toLongLong());
        // The kill can fall between the commit and the printed line, so each round may leave one
        // citizen more than was reported.
        QVERIFY(m_db.citizenCount() >= committed.size());
    }

    // Each kind from its text block to its row: the resident card's columns as for a resident card
    // (the Chinese name, else the English one, where the name goes), then the kind and its own
    // fields, NULL where the kind has no such field.
    void eachKindRecordsItsOwnFields_data()
    {
        using namespace test::kinds;
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QStringList>("common"); // Name, sex, Folk, BirthDay, Address, IssueOrgan, begin, end
        QTest::addColumn<QStringList>("own");    // the kind columns
        const QString n = QStringLiteral("<NULL>");
        const QStringList resident = {
            "张三",       "男",        "汉族", "1980-05-01", "北京市东城区某街道1号", "北京市公安局东城分局",
            "2010-01-01", "2030-01-01"};
        const QStringList j = {
            "陈大文",       "女",         "",          "1978-10-27", "广东省深圳市福田区某路8号",
            "深圳市公安局", "2024-01-01", "2029-01-01"};
        // This kind has no folk, address or issuing authority. Those columns are expected as empty
        // text, whereas a missing kind field is NULL.
        const QStringList i = {"马丁", "男", "", "1980-01-01", "", "", "2017-06-01", "2027-06-01"};
        QStringList iBare = i;
        iBare[0] = QStringLiteral("MARTIN, JOHN PAUL");
        const QStringList y = {"汗穆罕", "女", "", "1980-01-01", "", "", "2023-12-01", "2033-12-01"};
        // The entries follow kKindColumns: kind, English name and nationality, three fields this
        // kind lacks, then card version, accepting organ code and no earlier number.
        const QStringList iOwn = {"I", "MARTIN, JOHN PAUL", "CAN", n, n, n, "01", "3100", n};
        const QStringList yOwn = {"Y", kLongEnglishName, "PAK", n, n, "02", n, n, "A7K"};
        QStringList yOwnBlank = yOwn;
        yOwnBlank[8] = QString(); // a field the kind has but the card left blank: empty, not missing

        // A resident card leaves all nine columns NULL, CardKind included, so a row without a kind
        // is a resident card or one stored without its kind.
        QTest::newRow("resident") << test::CardBlock::sample().bytes() << resident << QStringList(9, n);
        QTest::newRow("J") << permit().bytes() << j << QStringList{"J", n, n, "H12345678", "01", n, n, n, n};
        QTest::newRow("I") << foreigner2017().bytes() << i << iOwn;
        QTest::newRow("I without Chinese name") << foreigner2017(QString()).bytes() << iBare << iOwn;
        QTest::newRow("Y") << foreigner2023().bytes() << y << yOwn;
        QTest::newRow("Y without earlier number")
            << foreigner2023().set(250, 3, QString()).bytes() << y << yOwnBlank;
    }
    void eachKindRecordsItsOwnFields()
    {
        QFETCH(QByteArray, block);
        QFETCH(QStringList, common);
        QFETCH(QStringList, own);
        [&] { QVERIFY(test::writeFile(photoPath(), test::photoBytes(7))); }();
        CardToRecord card = decodedCard(block);
        card.photoPath = photoPath();
        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(outcome.citizenAdded);
        QVERIFY(!outcome.failed);

        const QString number = card.display.esID;
        RawDb raw(dbPath());
        QCOMPARE(
            columnsOf(raw,
                      QStringLiteral("Name, sex, Folk, BirthDay, Address, IssueOrgan, AvailabilityBegin, "
                                     "AvailabilityEnd"),
                      number),
            common);
        QCOMPARE(columnsOf(raw, kKindColumns, number), own);
        QCOMPARE(raw.value(QStringLiteral("SELECT Photo FROM citizen")).toByteArray(), test::photoBytes(7));

        // Read again: one citizen, nothing of it changed, a second verification.
        QVERIFY(!RecordVerification(m_db, decodedCard(block)).citizenAdded);
        // The second card has no photo path, and nothing read again may alter the kind columns.
        QCOMPARE(columnsOf(raw, kKindColumns, number), own);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 2);
    }

    // A known citizen stored without the kind (by an earlier version) or with one of its fields empty
    // gets what it lacks from the next read; what is there stays.
    void knownCitizenGetsTheKindFieldsItLacks_data()
    {
        // The three values go into the INSERT as they are, and an invalid QVariant is stored as
        // NULL.
        QTest::addColumn<QVariantList>("stored"); // CardKind, PassNum, IssueTimes
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("completed");
        QTest::newRow("stored before kinds were kept") << QVariantList{QVariant(), QVariant(), QVariant()}
                                                       << QStringList{"J", "H12345678", "01"} << true;
        // Filling works field by field: the empty IssueTimes becomes 01, while PassNum keeps
        // H00000001 although the card says H12345678.
        QTest::newRow("one field empty")
            << QVariantList{"J", "H00000001", ""} << QStringList{"J", "H00000001", "01"} << true;
        QTest::newRow("all there") << QVariantList{"J", "H00000001", "03"}
                                   << QStringList{"J", "H00000001", "03"} << false;
    }
    void knownCitizenGetsTheKindFieldsItLacks()
    {
        QFETCH(QVariantList, stored);
        QFETCH(QStringList, expected);
        QFETCH(bool, completed);
        // This has to be the number in the permit block, or the card would be taken for a new
        // citizen.
        const QString number = QStringLiteral("810000197810272327");
        {
            // The row is inserted directly because the recording code would store the kind itself.
            // The scope closes this connection before the card is recorded.
            RawDb raw(dbPath());
            QVERIFY(
                raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, "
                                       "NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd, Photo, "
                                       "CardKind, PassNum, IssueTimes) VALUES (?, '旧名', '女', '', "
                                       "'1978-10-27', '旧址', '新址', '深圳市公安局', '2019-01-01', "
                                       "'2024-01-01', ?, ?, ?, ?)"),
                        {number, test::photoBytes(1), stored[0], stored[1], stored[2]}));
        }
        [&] { QVERIFY(test::writeFile(photoPath(), test::photoBytes(2))); }();
        CardToRecord card = decodedCard(test::kinds::permit().bytes());
        card.photoPath = photoPath();
        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(!outcome.failed);
        QVERIFY(!outcome.citizenAdded);
        QCOMPARE(outcome.citizenCompleted, completed);

        RawDb raw(dbPath());
        QCOMPARE(columnsOf(raw, QStringLiteral("CardKind, PassNum, IssueTimes"), number), expected);
        // The card carries another name, address and start date, yet the old ones stay.
        // EnglishName stays NULL because this kind has no such field.
        QCOMPARE(columnsOf(raw, QStringLiteral("Name, Address, NewAddress, AvailabilityBegin, EnglishName"),
                           number),
                 QStringList({"旧名", "旧址", "新址", "2019-01-01", "<NULL>"}));
        QCOMPARE(raw.value(QStringLiteral("SELECT Photo FROM citizen")).toByteArray(), test::photoBytes(1));
    }

    // A verification kept while the database was locked keeps its kind over a restart; a journal an
    // earlier version left (resident cards only) is still written.
    void keptVerificationsKeepTheirKind()
    {
        // The number in the foreigner2023 block, by which the row is found below.
        const QString y = QStringLiteral("931586198001010028");
        QString journal;
        {
            Recorder recorder(m_db);
            journal = recorder.journalPath();
            RawDb other(dbPath(), QStringLiteral("holder"));
            QVERIFY(other.run(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(recorder.record(decodedCard(test::kinds::foreigner2023().bytes())).locked);
            QVERIFY(other.run(QStringLiteral("ROLLBACK")));
        }
        {
            // A second recorder stands for the next run; it has only the journal to take the kind
            // from.
            Recorder next(m_db);
            QTRY_COMPARE(next.pendingCount(), 0);
        }
        RawDb raw(dbPath());
        QCOMPARE(columnsOf(raw, QStringLiteral("Name, ") + kKindColumns, y),
                 QStringList({"汗穆罕", "Y", test::kinds::kLongEnglishName, "PAK", "<NULL>", "<NULL>", "02",
                              "<NULL>", "<NULL>", "A7K"}));

        // The earlier journal's layout, written here field by field.
        {
            QFile file(journal);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QDataStream out(&file);
            // The stream version decides how Qt writes types such as QDateTime, so it is set
            // explicitly and does not depend on the Qt release in use.
            out.setVersion(QDataStream::Qt_6_4);
            // The stream holds no field names, so order and types are the format. The casts pin
            // each integer to 32 bits, and a value added or moved would shift everything after it.
            out << quint32(0x43565051) << quint32(1) << quint32(1) << kNumber << QStringLiteral("张三")
                << QStringLiteral("男") << QStringLiteral("汉") << QStringLiteral("北京市")
                << QStringLiteral("北京市公安局") << QStringLiteral("2010-01-01") << QStringLiteral("长期")
                << QString() << QStringLiteral("1980-05-01") << QDateTime(QDate(2024, 3, 1), QTime(8, 0, 0))
                << true << test::photoBytes(3) << qint32(10000);
        }
        Recorder later(m_db);
        QCOMPARE(later.pendingCount(), 1);
        QTRY_COMPARE(later.pendingCount(), 0);
        // The name, end date and photo come through, and all nine kind columns stay NULL, because
        // this layout has no place for them.
        QCOMPARE(columnsOf(raw, QStringLiteral("Name, AvailabilityEnd, Photo IS NOT NULL, ") + kKindColumns,
                           kNumber),
                 QStringList({"张三", "长期", "1", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>",
                              "<NULL>", "<NULL>", "<NULL>"}));
        // The time is the one written into the journal, not the fixed clock's 2024-03-05.
        QCOMPARE(raw.value(QStringLiteral("SELECT CardTime FROM CardTime WHERE IDCardNum = ?"), {kNumber})
                     .toString(),
                 QStringLiteral("2024-03-01 08:00:00"));
        QVERIFY(!QFileInfo::exists(journal + QStringLiteral(".damaged")));
    }

    void loadStreamIntoField()
    {
        // The field starts as NULL, so the check after the three refused calls shows that none of
        // them touched it.
        QSqlField field(QStringLiteral("photo"), QMetaType::fromType<QByteArray>());
        QBuffer buffer;
        buffer.setData("JFIF bytes");
        QVERIFY(!LoadStreamIntoField(nullptr, &field));
        QVERIFY(!LoadStreamIntoField(&buffer, nullptr));
        QVERIFY(!LoadStreamIntoField(&buffer, &field)); // not open
        QVERIFY(field.value().isNull());

        QVERIFY(buffer.open(QIODevice::ReadOnly));
        buffer.seek(5); // read from the start wherever the stream stands
        // Reading from position 5 would give just "bytes"; the whole content is expected.
        QVERIFY(LoadStreamIntoField(&buffer, &field));
        QCOMPARE(field.value().toByteArray(), QByteArray("JFIF bytes"));
    }
};

int main(int argc, char** argv)
{
    // Created before either branch: the retry timer and the child process need it, and so does the
    // lookup of the executable's own path.
    QCoreApplication app(argc, argv);
    // Tested before Qt Test sees the arguments, since it would reject an option it does not know.
    // The count of 4 is the program, the option, the directory and the first index.
    if (argc == 4 && qstrcmp(argv[1], "--record-until-killed") == 0)
        return recordUntilKilled(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    TestRecording test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording.moc"
