// The main window with each card kind: what it shows and hides, what it records, where its own
// fields stand in both modes, their markers, and what auto-fill types for them, on the offscreen
// platform with the virtual reader and the test window system.
#include "CardBlock.h"
#include "Clock.h"
#include "Database.h"
#include "KindBlocks.h"
#include "MessageBox.h"
#include "ProgramDirectory.h"
#include "ReadingCycle.h"
#include "RecordsFixture.h"
#include "SettingsFile.h"
#include "TestWindowSystem.h"
#include "Umain.h"
#include "VirtualReader.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using cv::TestWindowSystem;
using cv::TForm1;
using namespace cv::test::kinds;

namespace {

const QString kHotelCaption = QStringLiteral("旅馆业治安管理信息系统");

// The hotel program: a box for each of the 21 targets, one under the other, each with an old entry.
TestWindowSystem::Window hotelForm()
{
    TestWindowSystem::Window w;
    w.window = 0x2200005;
    w.caption = kHotelCaption;
    w.frame = QRect(900, 50, 400, 900);
    w.pid = 4321;
    for (int i = 0; i < cv::kTargetCount + cv::kKindTargetCount; ++i)
        w.controls.append(
            {QRect(1000, 60 + 30 * i, 200, 24), QStringLiteral("gtk:text"), 0, true, QStringLiteral("旧值")});
    return w;
}

QString textOf(const QWidget* w)
{
    if (const auto* line = qobject_cast<const QLineEdit*>(w))
        return line->text();
    if (const auto* multi = qobject_cast<const QPlainTextEdit*>(w))
        return multi->toPlainText();
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    return {};
}

} // namespace

class TestCardKindsWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir templateDir;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<cv::test::VirtualReader> reader;
    std::unique_ptr<cv::Database> db;
    std::unique_ptr<TForm1> form;
    QList<cv::MessageRequest> messages;
    std::unique_ptr<TestWindowSystem> windows;
    int hotel = -1;

    QString path(const QString& name) const { return QDir(dir->path()).filePath(name); }
    const cv::Ui::TForm1& ui() const { return form->widgets(); }

    void create()
    {
        reader->plug(1001);
        db = std::make_unique<cv::Database>();
        QString error;
        QVERIFY2(db->open(dir->path(), &error), qPrintable(error));
        form = std::make_unique<TForm1>(dir->path(), *db);
        form->setTrayHostCheck([] { return true; });
        form->cycle().Timer1().stop();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // One card through the reading cycle: the read, then the post-read step that records it.
    void read(const QByteArray& text)
    {
        reader->place(text);
        form->cycle().Timer1Timer();
        QVERIFY(form->cycle().postReadPending());
        form->cycle().Timer1Timer();
    }

    QWidget* widget(const QString& name) const
    {
        auto* w = form->findChild<QWidget*>(name);
        if (!w)
            qWarning("no widget %s", qPrintable(name));
        return w;
    }

    bool shown(const QString& name) const { return widget(name) && widget(name)->isVisibleTo(form.get()); }

    void drag(QLabel* marker, const QPoint& screen)
    {
        QTest::mousePress(marker, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(marker, Qt::LeftButton, {}, marker->mapFromGlobal(screen));
    }

    // "box text" for each text sent, in order; box n is target n, kind targets from 14 on.
    QStringList sent() const
    {
        QStringList result;
        for (const TestWindowSystem::Sent& s : windows->sent())
            result << QStringLiteral("%1 %2").arg((s.point.y() - 60) / 30 + 1).arg(s.text);
        return result;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(cv::test::MakeTemplateDatabase(templateDir, &error), qPrintable(error));
    }

    void init()
    {
        cv::Clock::setFixed(QDateTime(QDate(2025, 6, 1), QTime(10, 0)));
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(cv::test::CopyTemplateDatabase(templateDir, dir->path()));
        reader = std::make_unique<cv::test::VirtualReader>();
        messages.clear();
        cv::SetMessageResponder([this](const cv::MessageRequest& request) {
            messages << request;
            return QMessageBox::Ok;
        });
        windows = std::make_unique<TestWindowSystem>();
        hotel = windows->addWindow(hotelForm());
        cv::SetWindowSystem(windows.get());
    }

    void cleanup()
    {
        form.reset();
        db.reset();
        reader.reset();
        dir.reset();
        cv::SetWindowSystem(nullptr);
        windows.reset();
        cv::SetMessageResponder({});
        cv::Clock::reset();
    }

    // Each kind read and shown as its card: its captions, its fields, what it lacks hidden; and
    // recorded through the same recording as the resident card, with the record's columns.
    void showsAndRecordsEachKind_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QStringList>("texts");  // "object=text" of widgets on show
        QTest::addColumn<QStringList>("hidden"); // widgets not on show
        QTest::addColumn<QStringList>(
            "record"); // IDCardNum, Name, sex, Folk, BirthDay, Address, IssueOrgan, begin, end

        const QStringList foreignerHidden{"Label8", "esFolk",  "Label9",   "esAddr",
                                          "Label3", "esIssue", "esPassNo", "esIssueTimes"};
        QTest::newRow("J")
            << permit().bytes()
            << QStringList{"LabelKind=港澳台居民居住证",
                           "esName=陈大文",
                           "esSex=女",
                           "esBirth=1978年10月27日",
                           "esAddr=广东省深圳市福田区某路8号",
                           "esID=810000197810272327",
                           "esIssue=深圳市公安局",
                           "Label_esPassNo=通行证号码",
                           "esPassNo=H12345678",
                           "Label_esIssueTimes=签发次数",
                           "esIssueTimes=01",
                           "Label7=公民身份号码",
                           "Label26=居民所属地区：",
                           "Label25=香港特别行政区"}
            << QStringList{"Label8", "esFolk", "esEnName", "esNation", "esRenewTimes", "esCardVer"}
            << QStringList{
                   "810000197810272327",        "陈大文",       "女",         "",          "1978-10-27",
                   "广东省深圳市福田区某路8号", "深圳市公安局", "2024-01-01", "2029-01-01"};
        QTest::newRow("I") << foreigner2017().bytes()
                           << QStringList{"LabelKind=外国人永久居留身份证（2017版）",
                                          "esName=马丁",
                                          "Label_esEnName=英文姓名",
                                          "esEnName=MARTIN, JOHN PAUL",
                                          "Label_esNation=国  籍",
                                          "esNation=加拿大/CAN",
                                          "esID=CAN310080010118",
                                          "esCardVer=01",
                                          "esOrganCode=3100",
                                          "Label7=证件号码",
                                          "Label26=受理省份及国籍：",
                                          "Label25=上海市，加拿大"}
                           << (foreignerHidden + QStringList{"esRenewTimes", "esOldNoLink"})
                           << QStringList{"CAN310080010118", "马丁",      "男", "", "1980-01-01", "", "",
                                          "2017-06-01",      "2027-06-01"};
        QTest::newRow("I without Chinese name")
            << foreigner2017(QString()).bytes()
            << QStringList{"esName=MARTIN, JOHN PAUL", "esEnName=MARTIN, JOHN PAUL"} << foreignerHidden
            << QStringList{"CAN310080010118", "MARTIN, JOHN PAUL", "男", "", "1980-01-01", "", "",
                           "2017-06-01",      "2027-06-01"};
        QTest::newRow("Y") << foreigner2023().bytes()
                           << QStringList{"LabelKind=外国人永久居留身份证（2023版）",
                                          "esName=汗穆罕",
                                          "esEnName=" + kLongEnglishName,
                                          "esNation=巴基斯坦/PAK",
                                          "esRenewTimes=02",
                                          "esOldNoLink=A7K",
                                          "Label7=证件号码",
                                          "Label25=上海市，巴基斯坦"}
                           << (foreignerHidden + QStringList{"esCardVer", "esOrganCode"})
                           << QStringList{"931586198001010028", "汗穆罕",    "女", "", "1980-01-01", "", "",
                                          "2023-12-01",         "2033-12-01"};
    }
    void showsAndRecordsEachKind()
    {
        QFETCH(QByteArray, card);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, record);

        create();
        read(card);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0).text));
        for (const QString& entry : texts) {
            const QString name = entry.section(u'=', 0, 0);
            QVERIFY2(shown(name), qPrintable(name));
            QCOMPARE(textOf(widget(name)), entry.section(u'=', 1));
        }
        for (const QString& name : hidden)
            QVERIFY2(!shown(name), qPrintable(name));
        QCOMPARE(ui().txtCard->text(), QStringLiteral("读卡成功！请放下一张！"));

        cv::test::RawDb raw(path(cv::kDatabaseFileName));
        const QStringList columns{"IDCardNum",      "Name",    "sex",        "Folk",
                                  "BirthDay",       "Address", "IssueOrgan", "AvailabilityBegin",
                                  "AvailabilityEnd"};
        QStringList stored;
        for (const QString& column : columns)
            stored << raw.value(QStringLiteral("SELECT %1 FROM citizen").arg(column)).toString();
        QCOMPARE(stored, record);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 1);
    }

    // A kind card whose fields do not parse is refused like a damaged resident card, naming the field.
    void damagedKindCardIsNotRecorded()
    {
        create();
        read(foreigner2023().set(30, 1, QStringLiteral("3")).bytes());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QStringLiteral("卡数据有错：性别代码无效，请检查！"));
        cv::test::RawDb raw(path(cv::kDatabaseFileName));
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM citizen")).toInt(), 0);
    }

    // A long English name in the name field of a card without a Chinese name is set smaller until it
    // shows whole, or shows its beginning where even the smallest type cannot hold it; the English
    // name's box holds 60 characters whole. The next resident card's name has the form's size again.
    void longEnglishNameShowsWhole()
    {
        create();
        const QString name = QStringLiteral("HERNANDEZ GARCIA, JOHN ALEXAND");
        read(foreigner2017(QString()).set(0, 60, name).bytes());
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0).text));
        QCOMPARE(ui().esName->text(), name);
        QVERIFY(ui().esName->font().pixelSize() < 16);
        QVERIFY(QFontMetrics(ui().esName->font()).horizontalAdvance(name) <
                ui().esName->contentsRect().width());

        const QString longest =
            QStringLiteral("WOLFESCHLEGELSTEINHAUSEN-BERGERDORFF, HUBERT BLAINE WOLFE JR");
        QCOMPARE(longest.size(), 60);
        read(foreigner2017(QString()).set(0, 60, longest).bytes());
        QCOMPARE(ui().esName->cursorPosition(), 0);
        auto* english = form->findChild<QPlainTextEdit*>(QStringLiteral("esEnName"));
        QVERIFY(english);
        QCOMPARE(english->toPlainText(), longest);
        const QRect needed =
            QFontMetrics(english->font())
                .boundingRect(QRect(QPoint(0, 0), english->viewport()->size()), Qt::TextWordWrap, longest);
        QVERIFY(needed.height() <= english->viewport()->height());

        read(cv::test::CardBlock::sample().bytes());
        QCOMPARE(ui().esName->font().pixelSize(), 16);
    }

    // A resident card after one of another kind: the form as it always was, nothing of the other left.
    void residentCardAfterAnotherKind()
    {
        create();
        read(foreigner2017().bytes());
        QVERIFY(shown("esEnName"));
        read(cv::test::CardBlock::sample().bytes());
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0).text));
        for (const char* name : {"Label8", "esFolk", "Label9", "esAddr", "Label3", "esIssue"})
            QVERIFY2(shown(name), name);
        for (const char* name : {"LabelKind", "esEnName", "esNation", "esCardVer", "esOrganCode"}) {
            QVERIFY2(!shown(name), name);
            QCOMPARE(textOf(widget(name)), QString());
        }
        QCOMPARE(ui().esFolk->text(), QStringLiteral("汉族"));
        QCOMPARE(ui().Label7->text(), QStringLiteral("公民身份号码"));
        QCOMPARE(ui().Label26->text(), QStringLiteral("初次编号户口所在地行政区："));
        QCOMPARE(ui().Label25->text(), QStringLiteral("北京市东城区"));
    }

    // The kind's own fields follow the card picture into compact mode and back, with their markers.
    void compactModeFollowsTheFields()
    {
        create();
        read(foreigner2023().bytes());
        form->compactSwitch();
        QVERIFY(form->isCompact());
        QCOMPARE(widget("esEnName")->pos(), QPoint(88, 129));
        QCOMPARE(widget("esRenewTimes")->pos(), QPoint(52, 261));
        QCOMPARE(widget("S18")->pos(), QPoint(52, 261));
        QCOMPARE(widget("LabelKind")->pos(), QPoint(8, 6));
        QVERIFY(QRect(QPoint(0, 0), form->size()).contains(widget("esOldNoLink")->geometry()));
        form->compactSwitch();
        QCOMPARE(widget("esEnName")->pos(), QPoint(289 + 88, 160 + 129));
        QCOMPARE(widget("S18")->pos(), QPoint(289 + 52, 160 + 261));
    }

    // In target setting the markers are those of the fields on show, and follow the next card's kind.
    void markersFollowTheShownFields()
    {
        create();
        read(foreigner2017().bytes());
        ui().SpeedButton3->click();
        for (const char* name : {"S1", "S2", "S4", "S6", "S8", "S9", "S14", "S15", "S19", "S20"})
            QVERIFY2(shown(name), name);
        for (const char* name : {"S3", "S5", "S7", "S16", "S17", "S18", "S21"})
            QVERIFY2(!shown(name), name);

        read(permit().bytes());
        for (const char* name : {"S5", "S7", "S16", "S17"})
            QVERIFY2(shown(name), name);
        for (const char* name : {"S3", "S14", "S15", "S19", "S20"})
            QVERIFY2(!shown(name), name);
        ui().SpeedButton3->click();
        for (const char* name : {"S1", "S16"})
            QVERIFY2(!shown(name), name);
    }

    // A kind marker picks its own target, saved in a section of its own; the resident card's
    // sections keep their keys. Each card then types every target: what its kind lacks as an empty
    // text, never the card before's.
    void autoFillPerKind()
    {
        create();
        read(permit().bytes());
        ui().SpeedButton3->click();
        const auto box = [this](int target) {
            return windows->window(hotel).controls[target - 1].rect.center();
        };
        for (const int target : {1, 5, 7})
            drag(form->findChild<QLabel*>(QStringLiteral("S%1").arg(target)), box(target));
        drag(form->findChild<QLabel*>(QStringLiteral("S16")), box(16));
        QVERIFY(form->settings().KindTargets[2].CanFill);
        QCOMPARE(form->settings().KindTargets[2].ProgramName, kHotelCaption);
        // The English name's and the nationality's markers show with a foreigner card.
        read(foreigner2023().bytes());
        for (const int target : {14, 15})
            drag(form->findChild<QLabel*>(QStringLiteral("S%1").arg(target)), box(target));
        ui().SpeedButton3->click();

        const QByteArray ini = [this] {
            QFile file(path(cv::kSettingsFileName));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(ini.contains("[PassNo]"));
        QVERIFY(ini.contains("[EnName]"));
        QVERIFY(!ini.contains("[OldNoLink]")); // never picked: no section
        cv::FillComponent loaded;
        cv::SettingsFile(path(cv::kSettingsFileName)).LoadSettings(loaded);
        QCOMPARE(loaded.KindTargets, form->settings().KindTargets);
        QCOMPARE(loaded.Targets, form->settings().Targets);

        form->settings().AutoFill = true;
        windows->clearSent();
        read(permit().bytes());
        QCOMPARE(sent(), (QStringList{"1 陈大文", "5 广东省深圳市福田区某路8号", "7 深圳市公安局", "14 ",
                                      "15 ", "16 H12345678"}));
        windows->clearSent();
        read(foreigner2017().bytes());
        QCOMPARE(sent(), (QStringList{"1 马丁", "5 ", "7 ", "14 MARTIN, JOHN PAUL", "15 加拿大/CAN", "16 "}));
        windows->clearSent();
        read(cv::test::CardBlock::sample().bytes());
        QCOMPARE(sent(), (QStringList{"1 张三", "5 北京市东城区某街道1号", "7 北京市公安局东城分局", "14 ",
                                      "15 ", "16 "}));
    }
};

QTEST_MAIN(TestCardKindsWindow)
#include "tst_forms_cardkinds.moc"
