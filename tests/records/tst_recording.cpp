#include "Clock.h"
#include "Database.h"
#include "Recording.h"
#include "RecordsFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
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

const QString kNumber = QStringLiteral("11010119800501002X");

QString crashCardNumber(int i)
{
    return QStringLiteral("4401011990%1").arg(i, 8, 10, QLatin1Char('0'));
}

// The child of the crash test: records new citizens until it is killed, printing each number whose
// recording has returned.
int recordUntilKilled(const QString& dir, int first)
{
    Database db;
    QString error;
    if (!db.open(dir, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString photo = QDir(dir).filePath(QStringLiteral("run.jpg"));
    for (int i = first;; ++i) {
        if (!test::writeFile(photo, test::photoBytes(i)))
            return 2;
        const RecordOutcome outcome = RecordVerification(db, test::sampleCard(crashCardNumber(i), photo));
        if (outcome.failed || !outcome.citizenAdded)
            return 3;
        std::printf("%d\n", i);
        std::fflush(stdout);
    }
}

} // namespace

class TestRecording : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    Database m_db;
    QString photoPath() const { return m_dir.filePath(QStringLiteral("093015123.jpg")); }
    QString dbPath() const { return m_dir.filePath(kDatabaseFileName); }

    CardToRecord cardWithPhoto(const QString& number, int seed)
    {
        [&] { QVERIFY(test::writeFile(photoPath(), test::photoBytes(seed))); }();
        return test::sampleCard(number, photoPath());
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_db.open(m_dir.path(), &error), qPrintable(error));
        Clock::setFixed(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    }
    void cleanup()
    {
        Clock::reset();
        m_db.close();
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
    }

    void firstCardOfAPerson()
    {
        int refreshed = 0;
        CardToRecord card = cardWithPhoto(kNumber, 1);
        card.refreshBrowser = [&](const QString&) { ++refreshed; }; // browser not showing
        card.esNewAddr = QString();                                 // newest address not read

        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(outcome.citizenAdded);
        QVERIFY(outcome.verificationAdded);
        QVERIFY(!outcome.failed);
        QCOMPARE(outcome.warningText, QString());
        QCOMPARE(outcome.statusText, QString());
        QCOMPARE(refreshed, 0);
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
        CardToRecord again = cardWithPhoto(kNumber, 2);
        again.display.esAddr = QStringLiteral("上海市黄浦区某路3号");
        again.display.esEnd = QStringLiteral("2034-01-01");
        again.MaxRecord = 1;
        again.browserShowing = true;
        again.refreshBrowser = first.refreshBrowser;
        const RecordOutcome outcome = RecordVerification(m_db, again);
        QVERIFY(!outcome.citizenAdded);
        QVERIFY(outcome.verificationAdded);
        QVERIFY(!outcome.failed);
        QCOMPARE(outcome.warningText, QString()); // a known citizen never warns
        QVERIFY(!QFile::exists(photoPath()));
        QCOMPARE(refreshedWith, QStringList({kNumber, kNumber}));

        RawDb raw(dbPath());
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
        QTest::newRow("statement-like") << QStringLiteral("x'); DELETE FROM citizen; --");
    }
    void cardValuesAreStoredUnchanged()
    {
        QFETCH(QString, name);
        QVERIFY(
            RecordVerification(m_db, cardWithPhoto(QStringLiteral("110101198005010018"), 1)).citizenAdded);
        CardToRecord card = cardWithPhoto(kNumber + "'", 2);
        card.display.esName = name;
        card.display.esAddr = name;
        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(outcome.citizenAdded);
        QVERIFY(!outcome.failed);
        QVERIFY(RecordVerification(m_db, card).verificationAdded); // and it is found again

        RawDb raw(dbPath());
        QCOMPARE(raw.rows(QStringLiteral("SELECT IDCardNum, Name, Address FROM citizen ORDER BY rowid")),
                 QList<QVariantList>(
                     {{"110101198005010018", "张三", "北京市东城区某街道1号"}, {kNumber + "'", name, name}}));
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 3);
    }

    void sizeWarning_data()
    {
        QTest::addColumn<int>("maxRecord");
        QTest::addColumn<int>("othersBefore");
        QTest::addColumn<int>("verificationsOfFirst");
        QTest::addColumn<bool>("warned");
        QTest::newRow("1 on an empty database") << 1 << 0 << 1 << true;
        QTest::newRow("reached with this citizen") << 3 << 2 << 1 << true;
        QTest::newRow("beyond it") << 3 << 4 << 1 << true;
        QTest::newRow("one short") << 3 << 1 << 1 << false;
        QTest::newRow("verifications are not citizens") << 3 << 1 << 6 << false;
    }
    void sizeWarning()
    {
        QFETCH(int, maxRecord);
        QFETCH(int, othersBefore);
        QFETCH(int, verificationsOfFirst);
        QFETCH(bool, warned);
        for (int i = 0; i < othersBefore; ++i) {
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
        const QString n = QString::number(maxRecord);
        QCOMPARE(outcome.warningText, warned ? "身份证数据已经超过" + n +
                                                   "条,\n\r请备份数据然后清空数据表，以保证验证身份证的速度！"
                                             : QString());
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
        QTest::newRow("citizen refused")
            << "CREATE TRIGGER fault BEFORE INSERT ON citizen BEGIN SELECT RAISE(ABORT, 'refused'); END"
            << "DROP TRIGGER fault" << 0 << 1;
        QTest::newRow("verification refused")
            << "CREATE TRIGGER fault BEFORE INSERT ON CardTime BEGIN SELECT RAISE(ABORT, 'refused'); END"
            << "DROP TRIGGER fault" << 1 << 0;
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
        card.MaxRecord = 1;
        const RecordOutcome outcome = RecordVerification(m_db, card);
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.statusText, QStringLiteral("验证记录保存失败！"));
        QVERIFY(!QFile::exists(photoPath()));

        QVERIFY(raw.run(repair));
        // Never half a citizen: a stored citizen has its photo.
        QCOMPARE(
            raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE Photo = ?"), {test::photoBytes(1)})
                .toInt(),
            citizens);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen")).toInt(), citizens);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), verifications);

        const RecordOutcome next =
            RecordVerification(m_db, cardWithPhoto(QStringLiteral("110101198005010018"), 2));
        QVERIFY(!next.failed);
        QVERIFY(next.citizenAdded && next.verificationAdded);
        QCOMPARE(m_db.citizenCount(), citizens + 1);
    }

    void waitsForAnotherWriter()
    {
        // Another program holds the write lock for a second: the card waits for it, then records.
        std::atomic<bool> holding = false;
        std::atomic<bool> holderOk = false;
        const QString path = dbPath();
        std::thread holder([&] {
            RawDb other(path, QStringLiteral("holder"));
            bool ok =
                other.run(QStringLiteral("BEGIN IMMEDIATE")) &&
                other.run(QStringLiteral(
                    "INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('other', '2024-01-01 00:00:00')"));
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            holderOk = ok && other.run(QStringLiteral("COMMIT"));
        });
        while (!holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        QElapsedTimer timer;
        timer.start();
        const RecordOutcome outcome = RecordVerification(m_db, cardWithPhoto(kNumber, 1));
        const qint64 waited = timer.elapsed();
        holder.join();
        QVERIFY(holderOk);
        QVERIFY(!outcome.failed);
        QVERIFY(outcome.citizenAdded && outcome.verificationAdded);
        QVERIFY2(waited >= 500, qPrintable(QString::number(waited)));

        RawDb raw(dbPath());
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 2);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE Photo IS NOT NULL")).toInt(),
                 1);
    }

    void killedWhileRecordingLosesNothingCommitted()
    {
        m_db.close();
        QList<int> committed;
        for (int round = 0; round < 3; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("--record-until-killed"), m_dir.path(), QString::number(round * 100000)});
            QVERIFY(child.waitForStarted());
            QByteArray out;
            const int wanted = 15 + QRandomGenerator::global()->bounded(20);
            while (out.count('\n') < wanted) {
                QVERIFY2(child.state() == QProcess::Running, "the recording child ended by itself");
                child.waitForReadyRead(5000);
                out += child.readAllStandardOutput();
            }
            QThread::usleep(QRandomGenerator::global()->bounded(3000));
            child.kill();
            QVERIFY(child.waitForFinished(5000));
            out += child.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n'))
                if (!line.isEmpty())
                    committed.append(line.toInt());
        }

        QString error;
        QVERIFY2(m_db.open(m_dir.path(), &error), qPrintable(error));
        RawDb raw(dbPath());
        QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        for (int i : committed) {
            const QString number = crashCardNumber(i);
            QCOMPARE(raw.value(QStringLiteral("SELECT Photo FROM citizen WHERE IDCardNum = ?"), {number})
                         .toByteArray(),
                     test::photoBytes(i));
            QVERIFY(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?"), {number})
                        .toInt() == 1);
        }
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE Photo IS NULL")).toInt(), 0);
        QCOMPARE(m_db.citizenCount(), raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen")).toLongLong());
        QVERIFY(m_db.citizenCount() >= committed.size());
    }

    void loadStreamIntoField()
    {
        QSqlField field(QStringLiteral("photo"), QMetaType::fromType<QByteArray>());
        QBuffer buffer;
        buffer.setData("JFIF bytes");
        QVERIFY(!LoadStreamIntoField(nullptr, &field));
        QVERIFY(!LoadStreamIntoField(&buffer, nullptr));
        QVERIFY(!LoadStreamIntoField(&buffer, &field)); // not open
        QVERIFY(field.value().isNull());

        QVERIFY(buffer.open(QIODevice::ReadOnly));
        buffer.seek(5); // read from the start wherever the stream stands
        QVERIFY(LoadStreamIntoField(&buffer, &field));
        QCOMPARE(field.value().toByteArray(), QByteArray("JFIF bytes"));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--record-until-killed") == 0)
        return recordUntilKilled(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    TestRecording test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording.moc"
