#include "ReportFixture.h"

#include "Clock.h"
#include "Rebuild.h"

#include <QTemporaryDir>
#include <QTest>

using namespace cv::report;

namespace {

// Drives the timed rebuild as the browser does: a tick every 200 ms from the first move, moves at
// the given times, the project clock set to each moment. Returns the times of the rebuilds.
QList<int> simulate(const QList<int>& moves, int until)
{
    const QDateTime start(QDate(2026, 12, 16), QTime(10, 0));
    TimedRebuild timed;
    QList<int> rebuilds;
    int nextTick = -1;
    qsizetype nextMove = 0;
    for (int t = 0; t <= until; ++t) {
        if (nextMove < moves.size() && moves[nextMove] == t) {
            cv::Clock::setFixed(start.addMSecs(t));
            // The timer starts ticking when the first move enables it; enabling it again does not
            // restart it.
            if (!timed.armed())
                nextTick = t + TimedRebuild::kTickMs;
            timed.moved(cv::Clock::now());
            ++nextMove;
        }
        if (t == nextTick) {
            cv::Clock::setFixed(start.addMSecs(t));
            if (timed.tick(cv::Clock::now()))
                rebuilds << t;
            nextTick = timed.armed() ? t + TimedRebuild::kTickMs : -1;
        }
    }
    return rebuilds;
}

} // namespace

class TestReportRebuild : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { cv::Clock::reset(); }
    void heldKeyRebuildsOnceAfterRelease_data();
    void heldKeyRebuildsOnceAfterRelease();
    void clockSetBackDoesNotStall();
    void missingTemplateBuildsThePreviousOne();
    void damagedTemplateNamedOnce();
    void templateNameIsAFileName();
};

void TestReportRebuild::heldKeyRebuildsOnceAfterRelease_data()
{
    QTest::addColumn<int>("interval"); // between moves, ms
    QTest::addColumn<int>("offset");   // of the first move against nothing: shifts the tick phase
    for (int interval : {30, 100, 290})
        for (int offset : {0, 77, 199}) {
            const QByteArray name =
                QByteArray::number(interval) + " ms, offset " + QByteArray::number(offset);
            QTest::newRow(name.constData()) << interval << offset;
        }
}

void TestReportRebuild::heldKeyRebuildsOnceAfterRelease()
{
    QFETCH(int, interval);
    QFETCH(int, offset);
    // Down held for two seconds.
    QList<int> moves;
    for (int t = offset; t <= offset + 2000; t += interval)
        moves << t;
    const QList<int> rebuilds = simulate(moves, offset + 5000);
    QCOMPARE(rebuilds.size(), 1);
    const int after = rebuilds.front() - moves.back();
    QVERIFY2(after >= 300 && after <= 500, qPrintable(QString::number(after)));
}

void TestReportRebuild::clockSetBackDoesNotStall()
{
    TimedRebuild timed;
    const QDateTime moved(QDate(2026, 12, 16), QTime(10, 0));
    timed.moved(moved);
    QVERIFY(!timed.tick(moved.addMSecs(200)));
    QVERIFY(timed.tick(moved.addSecs(-3600)));
    QVERIFY(!timed.armed());
    QVERIFY(!timed.tick(moved.addSecs(10))); // off until the next move
}

void TestReportRebuild::missingTemplateBuildsThePreviousOne()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ReportBuilder builder({dir.path()});
    QStringList warnings;
    builder.setWarningSink([&](const QString& w) { warnings << w; });
    auto data = std::make_shared<cv::test::SampleData>(100, 3);

    // At first: the empty report.
    QCOMPARE(builder.rebuild(kStandardTemplate, data)->pageCount(), 0);

    QVERIFY(QFile::copy(cv::test::ShippedTemplate(kCardTemplate), dir.filePath(kCardTemplate)));
    auto card = builder.rebuild(kCardTemplate, data);
    QCOMPARE(card->title(), QStringLiteral("证件格式"));

    // UFRtest.frf is absent: the card format is built anew, with the current data.
    auto again = builder.rebuild(kStandardTemplate, std::make_shared<cv::test::SampleData>(100, 9));
    QCOMPARE(again->title(), QStringLiteral("证件格式"));
    QVERIFY(cv::test::PageTexts(again->page(0)).contains(QStringLiteral("市民10")));
    QVERIFY(warnings.isEmpty());
}

void TestReportRebuild::damagedTemplateNamedOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(cv::test::ShippedTemplate(kStandardTemplate), dir.filePath(kStandardTemplate)));
    QFile damaged(dir.filePath(kCardTemplate));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("<report version=\"1\"><band kind=\"ReportTitle\" height=\"oops\"/></report>");
    damaged.close();

    ReportBuilder builder({dir.path()});
    QStringList warnings;
    builder.setWarningSink([&](const QString& w) { warnings << w; });
    auto data = std::make_shared<cv::test::SampleData>(40, 0);
    QCOMPARE(builder.rebuild(kStandardTemplate, data)->title(), QStringLiteral("标准报表"));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(builder.rebuild(kCardTemplate, data)->title(), QStringLiteral("标准报表"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.front().contains(kCardTemplate) &&
                 warnings.front().contains(QStringLiteral("\"height\"")),
             qPrintable(warnings.front()));
}

void TestReportRebuild::templateNameIsAFileName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QFile::copy(cv::test::ShippedTemplate(kCardTemplate), dir.filePath(QStringLiteral("sub/x.frf"))));
    ReportBuilder builder({dir.path()});
    QVERIFY(builder.resolve(QStringLiteral("sub/x.frf")).isEmpty());
    QVERIFY(builder.resolve(QStringLiteral("../x.frf")).isEmpty());
    // The second folder is looked in when the first lacks the file.
    builder.setDirectories({dir.path(), dir.filePath(QStringLiteral("sub"))});
    QCOMPARE(builder.resolve(QStringLiteral("x.frf")), dir.filePath(QStringLiteral("sub/x.frf")));
}

QTEST_MAIN(TestReportRebuild)
#include "tst_report_rebuild.moc"
