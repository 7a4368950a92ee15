#include "CitizenListModel.h"
#include "Database.h"
#include "Recording.h"
#include "RecordsFixture.h"
#include "SortKeys.h"
#include "Verifications.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>

using namespace cv;
using cv::test::RawDb;

namespace {

struct Person
{
    QString number, name, sex, folk, birthDay, address;
};

// Numbers whose order differs from the names' order and from the order of insertion.
const QList<Person> kPeople = {
    {"110101198001010019", "张三", "男", "汉族", "1980-01-01", "北京市东城区1号"},
    {"31011519850721002X", "李四", "女", "回族", "1985-07-21", "上海市浦东新区2号"},
    {"44030519921105248X", "王五", "男", "汉族", "1992-11-05", "广东省深圳市3号"},
    {"510107200602140011", "阿明", "男", "藏族", "2006-02-14", "四川省成都市4号"},
    {"530102199001080033", "Bob", "男", "汉族", "1990-01-08", "云南省昆明市5号"},
    {"220102197003030044", "O'Brien", "女", "满族", "1970-03-03", "吉林省长春市6号"},
    {"230102197004040055", "100%", "女", "满族", "1970-04-04", "黑龙江省哈尔滨市7号"},
    {"240102197005050066", "a_b", "女", "满族", "1970-05-05", ""},
};

QStringList column(const CitizenListModel& model, int c)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << model.rowValues(row).value(c);
    return values;
}

QStringList titles(const CitizenListModel& model)
{
    QStringList t;
    for (int c = 0; c < CitizenListModel::kColumnCount; ++c)
        t << model.headerTitle(c);
    return t;
}

} // namespace

class TestCitizenList : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<CitizenListModel> model;

    QString path() const { return QDir(dir->path()).filePath(kDatabaseFileName); }

    // Citizens written as another program would write them: without sort keys.
    void insert(const QList<Person>& people)
    {
        RawDb raw(path());
        for (const Person& p : people)
            QVERIFY(
                raw.run(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, "
                                       "NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd) "
                                       "VALUES (?, ?, ?, ?, ?, ?, '', '', '2010-01-01', '长期')"),
                        {p.number, p.name, p.sex, p.folk, p.birthDay, p.address}));
    }

    void openModel()
    {
        FillSortKeys(db->connection());
        model = std::make_unique<CitizenListModel>();
        model->setConnectionName(db->connection().connectionName());
        QVERIFY(model->open());
    }

    // The list as a fresh query gives it, to compare with one that was updated in place.
    std::vector<qint64> freshKeys()
    {
        CitizenListModel fresh;
        fresh.setConnectionName(db->connection().connectionName());
        fresh.setCriteria(model->criteria());
        for (int i = 0; i < 2 && model->sortDirection() != CitizenListModel::SortDirection::None; ++i) {
            fresh.sortBy(model->sortColumn());
            if (fresh.sortDirection() == model->sortDirection())
                break;
        }
        fresh.open();
        return fresh.keys();
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        db = std::make_unique<Database>();
        QString error;
        QVERIFY2(db->open(dir->path(), &error), qPrintable(error));
    }
    void cleanup()
    {
        model.reset();
        db.reset();
        dir.reset();
    }

    // Every citizen is listed, not a first screenful; rows in view arrive from the background
    // loader, and a row can also be read at once.
    void listsEveryRow()
    {
        QList<Person> many;
        for (int i = 0; i < 300; ++i)
            many << Person{QStringLiteral("1101011980010%1").arg(i, 5, 10, QChar(u'0')),
                           QStringLiteral("人%1").arg(i),
                           "男",
                           "汉族",
                           "1980-01-01",
                           "地址"};
        insert(many);
        openModel();
        QTRY_COMPARE(model->rowCount(), 300);
        QCOMPARE(CitizenCount(db->connection()), 300);
        QCOMPARE(model->rowValues(299).value(0), QStringLiteral("人299"));
        QCOMPARE(model->currentRow(), 0);

        QVERIFY(!model->rowCached(200));
        QCOMPARE(model->data(model->index(200, 0)), QVariant()); // asks for its window
        QTRY_VERIFY(model->rowCached(200));
        QCOMPARE(model->data(model->index(200, 2)).toString(), QStringLiteral("110101198001000200"));
        QCOMPARE(model->data(model->index(201, 0)).toString(), QStringLiteral("人201"));
    }

    // A long list shows its first rows at once and takes the whole key list from the worker; the
    // answer for a list that was replaced meanwhile never reaches the grid.
    void firstRowsThenWholeList()
    {
        QList<Person> many;
        for (int i = 0; i < 700; ++i)
            many << Person{QStringLiteral("2201011980010%1").arg(i, 5, 10, QChar(u'0')),
                           QStringLiteral("人%1").arg((i * 7919) % 700, 3, 10, QChar(u'0')),
                           "男",
                           "汉族",
                           "1980-01-01",
                           "地址"};
        insert(many);
        openModel();
        QVERIFY(!model->isComplete());
        QVERIFY(model->rowCount() > 0 && model->rowCount() < 700);
        QCOMPARE(model->rowValues(0).value(0), QStringLiteral("人000"));
        QTRY_VERIFY(model->isComplete());
        QCOMPARE(model->rowCount(), 700);
        QCOMPARE(model->keyAt(699), qint64(700));

        // Sorted by name, then at once descending: the ascending list's answer is dropped.
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        model->sortBy(0);
        QVERIFY(!model->isComplete());
        QThread::msleep(300); // the worker answers meanwhile; the answer waits in the event queue
        model->sortBy(0);
        QCOMPARE(model->sortDirection(), CitizenListModel::SortDirection::Descending);
        QCOMPARE(model->rowValues(0).value(0), QStringLiteral("人699"));
        QTRY_VERIFY(model->isComplete());
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model->rowCount(), 700);
        for (int row = 0; row < 700; row += 97)
            QCOMPARE(model->rowValues(row).value(0),
                     QStringLiteral("人%1").arg(699 - row, 3, 10, QChar(u'0')));

        // Who needs the whole list at once gets it, and the worker's later answer changes nothing.
        QSignalSpy reset(model.get(), &CitizenListModel::listReset);
        model->sortBy(0);
        QVERIFY(!model->isComplete());
        QCOMPARE(model->keys().size(), size_t(700));
        QVERIFY(model->isComplete());
        QCOMPARE(model->rowValues(699).value(0), QStringLiteral("人699"));
        QCOMPARE(model->keys(), freshKeys());
        QTest::qWait(300);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model->rowCount(), 700);
        // In ascending order, citizen 699 (name number 699 * 7919 % 700) sits at that number's row.
        QCOMPARE(model->rowOfIdNumber(QStringLiteral("220101198001000699")), (699 * 7919) % 700);
    }

    // A list longer than the grid should take in one step joins it a slice per turn of the event
    // loop, with a timer (as the reading cycle's) running between the slices; whoever needs the whole
    // list meanwhile gets all of it at once.
    void longListJoinsSliceBySlice()
    {
        const int total = 2 * CitizenListModel::kRowsPerTurn + 300;
        {
            RawDb raw(path());
            QVERIFY(
                raw.run(QStringLiteral(
                            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                            "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, "
                            "IssueOrgan, AvailabilityBegin, AvailabilityEnd) SELECT printf('3301011980%08d', "
                            "i), '人' || i, '男', '汉族', '1980-01-01', '地址', '', '', '2010-01-01', '长期' "
                            "FROM n"),
                        {total}));
        }
        model = std::make_unique<CitizenListModel>();
        model->setConnectionName(db->connection().connectionName());

        int ticks = 0;
        QTimer tick;
        tick.setInterval(0);
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        QList<int> slices, ticksAtSlice;
        QEventLoop loop;
        connect(model.get(), &QAbstractItemModel::rowsInserted, &loop,
                [&](const QModelIndex&, int first, int last) {
                    slices << last - first + 1;
                    ticksAtSlice << ticks;
                    loop.quit();
                });
        QTimer limit;
        limit.setSingleShot(true);
        limit.setInterval(20000);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The application's own loop (exec), as the window runs it.
        const auto runUntil = [&](const std::function<bool()>& done) {
            limit.start();
            while (!done() && limit.isActive())
                loop.exec();
            return done();
        };
        QVERIFY(model->open());
        const int first = model->rowCount();
        QVERIFY(first < total);
        tick.start();
        QVERIFY(runUntil([&] { return model->isComplete(); }));
        QCOMPARE(model->rowCount(), total);
        QCOMPARE(first + std::accumulate(slices.begin(), slices.end(), 0), total);
        QVERIFY(slices.size() >= 3);
        for (int i = 0; i < slices.size(); ++i) {
            QVERIFY(slices.at(i) <= CitizenListModel::kRowsPerTurn);
            if (i > 0)
                QVERIFY2(ticksAtSlice.at(i) > ticksAtSlice.at(i - 1), "no timer ran between two slices");
        }
        QCOMPARE(model->keyAt(total - 1), qint64(total));

        // Read again after another program's write; after the first slice, the whole list is asked for.
        insert({kPeople.at(0)});
        slices.clear();
        QVERIFY(model->open());
        QVERIFY(runUntil([&] { return !slices.isEmpty(); }));
        QVERIFY(!model->isComplete());
        const int joined = model->rowCount();
        QVERIFY(joined < total + 1);
        model->setCurrentRow(total); // not joined yet: the last joined row is as far as it goes
        QCOMPARE(model->currentRow(), joined - 1);
        QCOMPARE(model->rowOfIdNumber(kPeople.at(0).number), total);
        QVERIFY(model->isComplete());
        QCOMPARE(model->rowCount(), total + 1);
        model->setCurrentRow(total);
        QCOMPARE(model->rowValues(model->currentRow()).value(2), kPeople.at(0).number);
        QTest::qWait(50); // no slice left to come
        QCOMPARE(model->rowCount(), total + 1);
    }

    // Opening again reads the list again once anybody wrote to the file, whichever connection.
    void reopenSeesEveryWriter()
    {
        insert(kPeople.mid(0, 2));
        openModel();
        QVERIFY(model->open());
        QCOMPARE(model->rowCount(), 2);
        insert(kPeople.mid(2, 1)); // another program
        QVERIFY(model->open());
        QCOMPARE(model->rowCount(), 3);
        QSqlQuery own(db->connection()); // this program
        QVERIFY(own.exec(QStringLiteral("DELETE FROM citizen WHERE Name = 'Bob' OR Name = '王五'")));
        QVERIFY(model->open());
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->currentRow(), 0);
    }

    void emptyDatabase()
    {
        openModel();
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->currentRow(), -1);
        QVERIFY(model->rowValues(0).isEmpty());
        QCOMPARE(CitizenCount(db->connection()), 0);
        QCOMPARE(VerificationCount(db->connection()), 0);
    }

    // Title clicks: the direction alternates with every click, whichever column; the marker follows
    // the column sorted last; "全部" drops sort and marker, and the next click sorts ascending.
    void sortSequences_data()
    {
        QTest::addColumn<QList<int>>("clicks"); // -1: "全部"
        QTest::addColumn<QStringList>("names"); // the name column afterwards
        QTest::addColumn<QString>("marked");    // the one title with a marker, or empty

        QTest::newRow("name once") << QList<int>{0} << QStringList{"100%", "Bob",  "O'Brien", "a_b",
                                                                   "阿明", "李四", "王五",    "张三"}
                                   << "姓名△";
        QTest::newRow("name twice") << QList<int>{0, 0} << QStringList{"张三", "王五",    "李四", "阿明",
                                                                       "a_b",  "O'Brien", "Bob",  "100%"}
                                    << "姓名▽";
        QTest::newRow("name twice then folk")
            << QList<int>{0, 0, 3}
            << QStringList{"阿明", "张三", "王五", "Bob", "李四", "O'Brien", "100%", "a_b"} << "民族△";
        QTest::newRow("ascending then another column descends")
            << QList<int>{2, 4}
            << QStringList{"阿明", "王五", "Bob", "李四", "张三", "a_b", "100%", "O'Brien"} << "出生▽";
        QTest::newRow("all after a sort")
            << QList<int>{0, -1}
            << QStringList{"张三", "李四", "王五", "阿明", "Bob", "O'Brien", "100%", "a_b"} << "";
        QTest::newRow("click after all ascends")
            << QList<int>{0, -1, 0}
            << QStringList{"100%", "Bob", "O'Brien", "a_b", "阿明", "李四", "王五", "张三"} << "姓名△";
    }
    void sortSequences()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(QStringList, names);
        QFETCH(QString, marked);
        insert(kPeople);
        openModel();
        for (int click : clicks) {
            if (click < 0) {
                model->dropSort();
                model->setCriteria({});
                QVERIFY(model->open());
            } else {
                model->sortBy(click);
            }
        }
        QCOMPARE(column(*model, 0), names);
        QStringList expected = CitizenListModel::titles();
        for (int c = 0; c < expected.size(); ++c)
            if (!marked.isEmpty() && marked.startsWith(expected[c]) &&
                marked.size() == expected[c].size() + 1)
                expected[c] = marked;
        QCOMPARE(titles(*model), expected);
        // Equal folk names keep one order: the row number breaks the tie.
        QCOMPARE(model->keys(), freshKeys());
    }

    // Every column of the grid is ordered by an index, both ways: a title click reads the first
    // screen through it instead of sorting the whole table.
    void everyOrderComesFromAnIndex()
    {
        insert(kPeople);
        openModel();
        RawDb raw(path());
        for (int c = 0; c < CitizenListModel::kColumnCount; ++c) {
            for (int click = 0; click < 2; ++click) {
                model->sortBy(c);
                QStringList plan;
                for (const QVariantList& step :
                     raw.rows(QStringLiteral("EXPLAIN QUERY PLAN SELECT rowid FROM citizen ORDER BY ") +
                              model->orderBy()))
                    plan << step.value(3).toString();
                QVERIFY2(!plan.join(u'|').contains(QStringLiteral("TEMP B-TREE")),
                         qPrintable(model->orderBy() + u' ' + plan.join(u'|')));
                QVERIFY(!model->preparingOrder());
            }
        }
    }

    // A sort that no index gives (a backup from before the order indexes, which is only read) is
    // done by the worker: the list shown stays as it was, and usable, until the sorted one
    // replaces it with the same citizen current.
    void sortWithoutIndexRunsOnTheWorker()
    {
        insert(kPeople);
        {
            RawDb raw(path());
            QVERIFY(raw.run(QStringLiteral("DROP INDEX citizen_AddressSort")));
        }
        openModel();
        const std::vector<qint64> natural = model->keys();
        model->setCurrentRow(2);
        const qint64 current = model->keyAt(2);
        QSignalSpy states(model.get(), &CitizenListModel::orderStateChanged);

        model->sortBy(5); // 住址
        QCOMPARE(model->headerTitle(5), QStringLiteral("住址△"));
        QVERIFY(model->preparingOrder());
        QCOMPARE(model->keys(), natural);
        QCOMPARE(model->currentRow(), 2);
        QCOMPARE(model->rowValues(0).value(0), kPeople[0].name);

        QTRY_VERIFY(!model->preparingOrder());
        QCOMPARE(states.size(), 2);
        QList<Person> sorted = kPeople;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Person& a, const Person& b) {
            return ChineseSortKey(a.address) < ChineseSortKey(b.address);
        });
        QStringList addresses;
        for (const Person& p : sorted)
            addresses << p.address;
        QCOMPARE(column(*model, 5), addresses);
        QCOMPARE(model->keyAt(model->currentRow()), current);
    }

    // While the start-up still keys the rows and builds the indexes, a title click keeps the
    // natural order under its marker and says so; the order comes when they are in.
    void sortWaitsForThePreparedOrder()
    {
        insert(kPeople);
        openModel();
        model->setOrderReady(false);
        const std::vector<qint64> natural = model->keys();
        model->sortBy(0);
        QCOMPARE(model->headerTitle(0), QStringLiteral("姓名△"));
        QVERIFY(model->preparingOrder());
        QCOMPARE(model->keys(), natural);
        QCOMPARE(model->sortSuffix(), QString());

        model->setOrderReady(true);
        QVERIFY(!model->preparingOrder());
        QCOMPARE(column(*model, 0),
                 QStringList({"100%", "Bob", "O'Brien", "a_b", "阿明", "李四", "王五", "张三"}));
        QCOMPARE(model->sortSuffix(), QStringLiteral(" ORDER BY Name ASC"));
    }

    // Chinese text in the order of the code page (pinyin for common characters), after Latin text
    // (in byte order: digits, capitals, small letters);
    // a character beyond GBK after all of them.
    void chineseOrder()
    {
        const QStringList words = {"Zed", "阿", "八", "张", "中", "𠀀"};
        for (int i = 0; i + 1 < words.size(); ++i)
            QVERIFY2(ChineseSortKey(words[i]) < ChineseSortKey(words[i + 1]), qPrintable(words[i]));
        QCOMPARE(ChineseSortKey(QString()), QByteArray(""));
        QVERIFY(!ChineseSortKey(QString()).isNull());
    }

    // Rows that another program writes or changes get (new) keys when the browser fills them.
    void keysFollowOtherWriters()
    {
        insert(kPeople.mid(0, 2));
        RawDb raw(path());
        QCOMPARE(raw.value("SELECT COUNT(*) FROM citizen WHERE NameSort IS NULL").toInt(), 2);
        QCOMPARE(FillSortKeys(db->connection()), 2);
        QCOMPARE(
            raw.value("SELECT NameSort FROM citizen WHERE IDCardNum = ?", {kPeople[0].number}).toByteArray(),
            ChineseSortKey(QStringLiteral("张三")));
        QVERIFY(raw.run("UPDATE citizen SET Name = '阿三' WHERE IDCardNum = ?", {kPeople[0].number}));
        QCOMPARE(FillSortKeys(db->connection()), 1);
        QCOMPARE(
            raw.value("SELECT NameSort FROM citizen WHERE IDCardNum = ?", {kPeople[0].number}).toByteArray(),
            ChineseSortKey(QStringLiteral("阿三")));
        QCOMPARE(FillSortKeys(db->connection()), 0);
    }

    // The search runs in the engine with the entered values bound: exact equality joined with AND,
    // quotes and wildcards literal, an empty ticked text matches only the empty value, numbers
    // without regard to letter case.
    void search_data()
    {
        QTest::addColumn<SearchCriteria>("criteria");
        QTest::addColumn<QStringList>("names");
        const auto c = [](auto set) {
            SearchCriteria s;
            set(s);
            return s;
        };
        QTest::newRow("nothing ticked") << SearchCriteria{} << QStringList{"张三", "李四",    "王五", "阿明",
                                                                           "Bob",  "O'Brien", "100%", "a_b"};
        QTest::newRow("apostrophe") << c([](SearchCriteria& s) { s.name = "O'Brien"; })
                                    << QStringList{"O'Brien"};
        QTest::newRow("percent literal")
            << c([](SearchCriteria& s) { s.name = "100%"; }) << QStringList{"100%"};
        QTest::newRow("percent not a wildcard")
            << c([](SearchCriteria& s) { s.name = "%"; }) << QStringList{};
        QTest::newRow("underscore not a wildcard")
            << c([](SearchCriteria& s) { s.name = "a_%"; }) << QStringList{};
        QTest::newRow("filter syntax")
            << c([](SearchCriteria& s) { s.name = "x' OR '1'='1"; }) << QStringList{};
        QTest::newRow("empty address ticked")
            << c([](SearchCriteria& s) { s.address = ""; }) << QStringList{"a_b"};
        QTest::newRow("number lower-case x")
            << c([](SearchCriteria& s) { s.idNumber = "31011519850721002x"; }) << QStringList{"李四"};
        QTest::newRow("sex and folk") << c([](SearchCriteria& s) {
            s.sex = "男";
            s.folk = "汉族";
        }) << QStringList{"张三", "王五", "Bob"};
        QTest::newRow("birth day") << c([](SearchCriteria& s) { s.birthDay = "2006-02-14"; })
                                   << QStringList{"阿明"};
        QTest::newRow("time range does not narrow the list") << c([](SearchCriteria& s) {
            s.checkTimeFrom = "2020-01-01 00:00:00";
            s.checkTimeTo = "2020-01-01 23:59:59";
        }) << QStringList{"张三", "李四", "王五", "阿明", "Bob", "O'Brien", "100%", "a_b"};
    }
    void search()
    {
        QFETCH(SearchCriteria, criteria);
        QFETCH(QStringList, names);
        insert(kPeople);
        openModel();
        model->setCriteria(criteria);
        QVERIFY(model->open());
        QCOMPARE(column(*model, 0), names);
        QCOMPARE(model->currentRow(), names.isEmpty() ? -1 : 0);
    }

    // The kind and the nationality are searched with bound values, the nationality without regard to
    // letter case; the grid names each row's kind and nationality. A file of an earlier version has no
    // kind columns: every row is a resident card's, with no nationality.
    void searchByKind_data()
    {
        QTest::addColumn<bool>("earlierVersion");
        QTest::addColumn<SearchCriteria>("criteria");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("shown"); // kind and nationality columns of the rows
        const auto c = [](std::optional<QString> kind, std::optional<QString> nationality) {
            SearchCriteria s;
            s.cardKind = kind;
            s.nationality = nationality;
            return s;
        };
        const QString resident = QStringLiteral("居民身份证");
        QTest::newRow("every kind") << false << SearchCriteria{}
                                    << QStringList{"张三", "陈大文", "史密斯", "阿里"}
                                    << QStringList{resident,
                                                   "",
                                                   "港澳台居民居住证",
                                                   "",
                                                   "外国人永久居留身份证（2017版）",
                                                   "加拿大",
                                                   "外国人永久居留身份证（2023版）",
                                                   "巴基斯坦"};
        QTest::newRow("resident card")
            << false << c("", {}) << QStringList{"张三"} << QStringList{resident, ""};
        QTest::newRow("permit") << false << c("J", {}) << QStringList{"陈大文"}
                                << QStringList{"港澳台居民居住证", ""};
        QTest::newRow("nationality in lower case") << false << c({}, "can") << QStringList{"史密斯"}
                                                   << QStringList{"外国人永久居留身份证（2017版）", "加拿大"};
        QTest::newRow("kind and nationality") << false << c("Y", "PAK") << QStringList{"阿里"}
                                              << QStringList{"外国人永久居留身份证（2023版）", "巴基斯坦"};
        QTest::newRow("kind and another nationality")
            << false << c("I", "PAK") << QStringList{} << QStringList{};
        QTest::newRow("filter syntax")
            << false << c("J' OR '1'='1", "x' OR '1'='1") << QStringList{} << QStringList{};
        QTest::newRow("earlier version, every kind")
            << true << SearchCriteria{} << QStringList{"张三", "李四"}
            << QStringList{resident, "", resident, ""};
        QTest::newRow("earlier version, resident card")
            << true << c("", {}) << QStringList{"张三", "李四"} << QStringList{resident, "", resident, ""};
        QTest::newRow("earlier version, permit") << true << c("J", {}) << QStringList{} << QStringList{};
        QTest::newRow("earlier version, nationality")
            << true << c({}, "CAN") << QStringList{} << QStringList{};
    }
    void searchByKind()
    {
        QFETCH(bool, earlierVersion);
        QFETCH(SearchCriteria, criteria);
        QFETCH(QStringList, names);
        QFETCH(QStringList, shown);
        model = std::make_unique<CitizenListModel>();
        if (earlierVersion) {
            // Viewed read-only, as a backup is: the columns cannot be added to it.
            const QString file = dir->filePath(QStringLiteral("old.mdb"));
            {
                RawDb raw(file, QStringLiteral("writer"));
                QVERIFY(raw.run("CREATE TABLE citizen (Name TEXT, sex TEXT, IDCardNum TEXT, Folk TEXT, "
                                "BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT, "
                                "AvailabilityBegin TEXT, AvailabilityEnd TEXT, Photo BLOB)"));
                QVERIFY(raw.run("INSERT INTO citizen (Name, IDCardNum) VALUES ('张三', '1'), ('李四', '2')"));
            }
            QSqlDatabase viewed = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            viewed.setDatabaseName(file);
            viewed.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            QVERIFY(viewed.open());
            model->setConnectionName(QStringLiteral("old"));
        } else {
            RawDb raw(path());
            QVERIFY(raw.run("INSERT INTO citizen (Name, IDCardNum, CardKind, Nationality, PassNum) VALUES "
                            "('张三', '110101198001010019', NULL, NULL, NULL), "
                            "('陈大文', '810000197810272327', 'J', NULL, 'H60012345'), "
                            "('史密斯', 'CAN310080010117', 'I', 'CAN', NULL), "
                            "('阿里', '931586198001010028', 'Y', 'PAK', NULL)"));
            model->setConnectionName(db->connection().connectionName());
        }
        model->setCriteria(criteria);
        QVERIFY(model->open());
        QCOMPARE(column(*model, 0), names);
        QStringList grid;
        for (int row = 0; row < model->rowCount(); ++row)
            for (const int c : {CitizenListModel::kKindColumn, CitizenListModel::kNationalityColumn}) {
                const QModelIndex index = model->index(row, c);
                model->data(index); // asks the loader for the row's window
                QTRY_VERIFY(model->rowCached(row));
                grid << model->data(index).toString();
            }
        QCOMPARE(grid, shown);
        QCOMPARE(model->headerTitle(CitizenListModel::kKindColumn), QStringLiteral("证件类型"));
        model.reset();
        if (earlierVersion)
            QSqlDatabase::removeDatabase(QStringLiteral("old"));
    }

    // A recorded card joins the list where a fresh query would put it, only when it meets the search,
    // and becomes the current row; a known citizen is found without regard to letter case.
    void recordedJoinsInPlace_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<bool>("onlyMen");
        QTest::newRow("natural order") << QList<int>{} << false;
        QTest::newRow("name ascending") << QList<int>{0} << false;
        QTest::newRow("name descending") << QList<int>{0, 0} << false;
        QTest::newRow("number ascending") << QList<int>{2} << false;
        QTest::newRow("birth descending, men only") << QList<int>{0, 4} << true;
    }
    void recordedJoinsInPlace()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(bool, onlyMen);
        insert(kPeople);
        openModel();
        for (int click : clicks)
            model->sortBy(click);
        if (onlyMen) {
            SearchCriteria men;
            men.sex = QStringLiteral("男");
            model->setCriteria(men);
            QVERIFY(model->open());
        }
        const QString photo = dir->filePath("run.jpg");
        QSignalSpy moves(model.get(), &CitizenListModel::currentRowChanged);

        // A man and a woman, each new.
        for (const auto& [number, name, sex] : {std::tuple{"11010119990101001x", "黄蓉", "女"},
                                                std::tuple{"11010119990101002X", "白起", "男"}}) {
            QVERIFY(cv::test::writeFile(photo, cv::test::photoBytes(1)));
            CardToRecord card = cv::test::sampleCard(number, photo);
            card.display.esName = name;
            card.display.esSex = sex;
            const int before = model->rowCount();
            QVERIFY(RecordVerification(*db, card).citizenAdded);
            const int row = model->recorded(QString::fromLatin1(number).toUpper());
            const bool listed = !onlyMen || QString::fromUtf8(sex) == QStringLiteral("男");
            QCOMPARE(model->rowCount(), before + (listed ? 1 : 0));
            QCOMPARE(model->keys(), freshKeys());
            if (listed) {
                QCOMPARE(model->rowValues(row).value(0), QString::fromUtf8(name));
                QCOMPARE(model->currentRow(), row);
            } else {
                QCOMPARE(row, -1);
            }
        }
        // Known again: the same row, the list unchanged, still a move (the times have changed).
        moves.clear();
        const int row = model->rowOfIdNumber(kPeople[0].number);
        QVERIFY(
            RecordVerification(*db, cv::test::sampleCard(kPeople[0].number, QString())).verificationAdded);
        QCOMPARE(model->recorded(kPeople[0].number.toLower()), row);
        QCOMPARE(moves.size(), 1);
        QCOMPARE(model->keys(), freshKeys());
    }

    // A sort that the engine cannot run leaves the list unsorted, silently; the marker stays.
    void failingSortFallsBack()
    {
        RawDb raw(dir->filePath("other.mdb"), QStringLiteral("other"));
        QVERIFY(raw.run("CREATE TABLE citizen (IDCardNum TEXT, Name TEXT)"));
        QVERIFY(raw.run("INSERT INTO citizen VALUES ('2', 'b'), ('1', 'a')"));
        model = std::make_unique<CitizenListModel>();
        model->setConnectionName(QStringLiteral("other"));
        QVERIFY(model->open());
        model->sortBy(3); // Folk: no such column there
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->headerTitle(3), QStringLiteral("民族△"));
        QCOMPARE(model->sortSuffix(), QString());
        model->sortBy(0);
        QCOMPARE(model->sortSuffix(), QStringLiteral(" ORDER BY Name DESC"));
        QCOMPARE(model->rowValues(0).value(2), QString()); // the columns it lacks stay empty
        model.reset();
    }

    // The counters the triggers keep agree with a count of the tables, whoever writes.
    void counts()
    {
        insert(kPeople.mid(0, 3));
        RawDb raw(path());
        QVERIFY(raw.run("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, '2026-01-01 10:00:00'), "
                        "(?, '2026-01-01 11:00:00'), (NULL, '2026-01-01 12:00:00')",
                        {kPeople[0].number, kPeople[1].number}));
        QCOMPARE(CitizenCount(db->connection()), 3);
        QCOMPARE(VerificationCount(db->connection()), 2);
        QVERIFY(raw.run("DELETE FROM CardTime WHERE IDCardNum = ?", {kPeople[0].number}));
        QVERIFY(raw.run("DELETE FROM citizen WHERE IDCardNum = ?", {kPeople[0].number}));
        QCOMPARE(CitizenCount(db->connection()), 2);
        QCOMPARE(VerificationCount(db->connection()), 1);
        // Without its triggers the counter is not trusted.
        QVERIFY(raw.run("DROP TRIGGER cardtime_count_insert"));
        QVERIFY(raw.run("INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('x', '2026-01-02 10:00:00')"));
        QCOMPARE(VerificationCount(db->connection()), 2);
    }

    // The selected citizen's times, newest first; the time range keeps both bounds.
    void verificationTimes()
    {
        insert(kPeople.mid(0, 1));
        RawDb raw(path());
        for (const char* t : {"2026-03-01 00:00:00", "2026-03-01 23:59:59", "2026-03-02 00:00:00",
                              "2026-02-28 23:59:59", "2026-03-01 12:00:00"})
            QVERIFY(raw.run("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)",
                            {kPeople[0].number.toLower(), QString::fromLatin1(t)}));
        VerificationListModel times;
        times.setConnectionName(db->connection().connectionName());
        times.setIdNumber(kPeople[0].number);
        QCOMPARE(times.rowCount(), 5);
        QCOMPARE(times.cardTime(0), QStringLiteral("2026-03-02 00:00:00"));
        SearchCriteria day;
        day.checkTimeFrom = QStringLiteral("2026-03-01 00:00:00");
        day.checkTimeTo = QStringLiteral("2026-03-01 23:59:59");
        day.name = QStringLiteral("nobody"); // only the time range applies here
        times.setCriteria(day);
        QCOMPARE(times.rowCount(), 3);
        QCOMPARE(times.cardTime(0), QStringLiteral("2026-03-01 23:59:59"));
        QCOMPARE(times.cardTime(2), QStringLiteral("2026-03-01 00:00:00"));
        times.setIdNumber(QString());
        QCOMPARE(times.rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCitizenList)
#include "tst_citizenlist.moc"
