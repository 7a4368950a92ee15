// Target setting and filling as the main window does them: the markers, the two buttons and the
// fills of the reading cycle, on the offscreen platform with the test window system standing in
// for the other applications and the virtual reader for the card reader.
#include "CardBlock.h"
#include "Database.h"
#include "MessageBox.h"
#include "ProgramDirectory.h"
#include "ReadingCycle.h"
#include "SettingsFile.h"
#include "TargetPicking.h"
#include "TestWindowSystem.h"
#include "Umain.h"
#include "VirtualReader.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using cv::TestWindowSystem;
using cv::TForm1;

namespace {

const QString kHotelCaption = QStringLiteral("旅馆业治安管理信息系统");

// The hotel program: thirteen edit boxes one under the other, each holding an old entry.
TestWindowSystem::Window hotelForm()
{
    TestWindowSystem::Window w;
    w.window = 0x2200005;
    w.caption = kHotelCaption;
    w.frame = QRect(900, 100, 400, 500);
    w.pid = 4321;
    for (int i = 0; i < cv::kTargetCount; ++i)
        w.controls.append({QRect(1000, 110 + 30 * i, 200, 24), QStringLiteral("gtk:text"), 0, true,
                           QStringLiteral("旧值")});
    return w;
}

// The reader's new-address block: a count byte, then 35 UCS-2 characters.
QByteArray newAddressBlock(const QString& address)
{
    QByteArray block(1, '\1');
    for (const QChar c : address.leftJustified(35, u' ')) {
        block.append(char(c.unicode() & 0xFF));
        block.append(char(c.unicode() >> 8));
    }
    return block;
}

} // namespace

class TestAutoFillWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir templateDir; // a database made once, copied for each test
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<cv::test::VirtualReader> reader;
    std::unique_ptr<cv::Database> db;
    std::unique_ptr<TForm1> form;
    QList<cv::MessageRequest> messages;
    std::unique_ptr<TestWindowSystem> windows;
    int hotel = -1;

    QString path(const QString& name) const { return QDir(dir->path()).filePath(name); }
    const cv::Ui::TForm1& ui() const { return form->widgets(); }

    QList<QLabel*> markerList() const
    {
        return {ui().S1, ui().S2, ui().S3,  ui().S4,  ui().S5,  ui().S6, ui().S7,
                ui().S8, ui().S9, ui().S10, ui().S11, ui().S12, ui().S13};
    }

    // The window as the program makes it, reading on USB port 1001. Its ticks are run by hand.
    void create()
    {
        reader->plug(1001);
        db = std::make_unique<cv::Database>();
        QString error;
        QVERIFY2(db->open(dir->path(), &error), qPrintable(error));
        form = std::make_unique<TForm1>(dir->path(), *db);
        form->cycle().Timer1().stop();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // The operator presses on the marker and lets go of the mouse at a point of the screen.
    void drag(QLabel* marker, const QPoint& screen, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(marker, button, {}, QPoint(5, 5));
        QTest::mouseRelease(marker, button, {}, marker->mapFromGlobal(screen));
    }

    QPoint hotelControl(int index) const { return windows->window(hotel).controls[index].rect.center(); }

    // Targets picked onto the hotel form's boxes: target n onto box n - 1.
    void pickHotel(const QList<int>& targets)
    {
        ui().SpeedButton3->click();
        for (const int target : targets)
            drag(markerList()[target - 1], hotelControl(target - 1));
        ui().SpeedButton3->click();
        messages.clear();
    }

    // "target text" for each text sent, in order.
    QStringList sent() const
    {
        QStringList result;
        for (const TestWindowSystem::Sent& s : windows->sent()) {
            const int box = (s.point.y() - 110) / 30;
            result << QStringLiteral("%1 %2").arg(box + 1).arg(s.text);
        }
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
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // Each marker: its number in bold red 14-pixel type, 22 x 18 (S9 19 high), hidden until target
    // setting, and then on top of its field's top-left corner, where the operator can press it.
    void markers()
    {
        create();
        const QList<QWidget*> fields = {ui().esName,  ui().esSex,     ui().esFolk,   ui().esBirth,
                                        ui().esAddr,  ui().esID,      ui().esIssue,  ui().esBegin,
                                        ui().esEnd,   ui().esNewAddr, ui().esCardGL, ui().esCardSN,
                                        ui().esCardDN};
        ui().SpeedButton5->click(); // the management fields, so that all thirteen show
        for (QLabel* marker : markerList())
            QVERIFY(!marker->isVisible());
        ui().SpeedButton3->click();
        for (int i = 0; i < cv::kTargetCount; ++i) {
            QLabel* marker = markerList()[i];
            QVERIFY2(marker->isVisible(), qPrintable(marker->objectName()));
            QCOMPARE(marker->text(), QString::number(i + 1));
            QCOMPARE(marker->size(), QSize(22, i == 8 ? 19 : 18));
            marker->ensurePolished();
            QVERIFY(marker->font().bold());
            QCOMPARE(marker->font().pixelSize(), 14);
            QCOMPARE(marker->palette().color(QPalette::WindowText), QColor(Qt::red));
            QVERIFY(fields[i]->geometry().contains(marker->geometry().topLeft()));
            QCOMPARE(form->childAt(marker->geometry().center()), marker);
        }
    }

    // The button switches the mode: it saves on entering and on leaving, shows markers 11 to 13
    // only with the management fields, and hides them with those fields.
    void modeSwitch()
    {
        create();
        QCOMPARE(ui().SpeedButton3->text(), QStringLiteral("设置目标"));
        QVERIFY(!QFile::exists(path(cv::kSettingsFileName)));

        ui().SpeedButton3->click();
        QCOMPARE(ui().SpeedButton3->text(), QStringLiteral("保存设置"));
        QVERIFY(QFile::exists(path(cv::kSettingsFileName)));
        for (int i = 0; i < cv::kTargetCount; ++i)
            QCOMPARE(markerList()[i]->isVisible(), i < 10);

        ui().SpeedButton3->click();
        QCOMPARE(ui().SpeedButton3->text(), QStringLiteral("设置目标"));
        for (QLabel* marker : markerList())
            QVERIFY(!marker->isVisible());

        ui().SpeedButton5->click();
        ui().SpeedButton3->click();
        for (QLabel* marker : markerList())
            QVERIFY(marker->isVisible());
        ui().SpeedButton5->click();
        for (int i = 0; i < cv::kTargetCount; ++i)
            QCOMPARE(markerList()[i]->isVisible(), i < 10);
        QVERIFY(messages.isEmpty());
    }

    // Dragging a marker onto the hotel form picks the box under the mouse; the drag cursor shows
    // from a left press to the release. Any button picks. The pick reaches FillInfo.ini when the
    // mode is left, and a restart finds it there.
    void pickByDragging()
    {
        create();
        ui().SpeedButton3->click();

        QTest::mousePress(ui().S6, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::DragMoveCursor);
        QTest::mouseRelease(ui().S6, Qt::LeftButton, {}, ui().S6->mapFromGlobal(hotelControl(5)));
        QVERIFY(!QApplication::overrideCursor());

        cv::FillComponentInfo expected;
        expected.ProgramName = kHotelCaption;
        expected.ClassName = QStringLiteral("gtk:text");
        expected.cName = QStringLiteral("OK");
        expected.CanFill = true;
        expected.X = 100;
        expected.Y = 160;
        QCOMPARE(form->settings().Targets[5], expected);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(
            messages[0].text,
            QStringLiteral("程序：旅馆业治安管理信息系统\r\n类  ：gtk:text\r\n状态：OK\r\n坐标：100:160"));
        QCOMPARE(messages[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(messages[0].icon, QMessageBox::Warning);

        QTest::mousePress(ui().S2, Qt::RightButton, {}, QPoint(5, 5));
        QVERIFY(!QApplication::overrideCursor());
        QTest::mouseRelease(ui().S2, Qt::RightButton, {}, ui().S2->mapFromGlobal(hotelControl(1)));
        QVERIFY(form->settings().Targets[1].CanFill);

        ui().SpeedButton3->click();
        form.reset();
        db.reset();
        create();
        QCOMPARE(form->settings().Targets[5], expected);
        QVERIFY(form->settings().Targets[1].CanFill);
    }

    // Letting go over the window's own name field is refused, and the target that was set before is
    // unset; letting go where there is no window leaves it unset as well.
    void pickRefusals()
    {
        create();
        TestWindowSystem::Window own;
        own.window = form->winId();
        own.caption = TForm1::kCaption;
        own.frame = QRect(form->mapToGlobal(QPoint()), form->size());
        own.controls.append({QRect(ui().esName->mapToGlobal(QPoint()), ui().esName->size()),
                             QStringLiteral("qt:text"), 0, false, QString()});
        windows->addWindow(own);

        ui().SpeedButton3->click();
        drag(ui().S1, hotelControl(0));
        QVERIFY(form->settings().Targets[0].CanFill);
        messages.clear();

        drag(ui().S1, ui().esName->mapToGlobal(QPoint(30, 10)));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QStringLiteral("不能够设置自己窗体！"));
        QCOMPARE(messages[0].caption, QStringLiteral("警告信息"));
        QVERIFY(!form->settings().Targets[0].CanFill);
        QCOMPARE(form->settings().Targets[0].ProgramName, QString());

        drag(ui().S3, QPoint(5000, 5000));
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1].text, cv::kPickNoTopWindowText);
        QVERIFY(!form->settings().Targets[2].CanFill);
    }

    // "目标填充" before any card empties every box that is set.
    void fillButtonBeforeAnyCard()
    {
        create();
        pickHotel({1, 4, 6, 13});
        ui().SpeedButton7->click();
        QCOMPARE(sent(), (QStringList{"1 ", "4 ", "6 ", "13 "}));
        for (const int box : {0, 3, 5, 12})
            QCOMPARE(windows->window(hotel).controls[box].text, QString());
        QCOMPARE(windows->window(hotel).controls[1].text, QStringLiteral("旧值"));
    }

    // A card through the reading cycle, then "目标填充": what each step types.
    void fillsFromCards_data()
    {
        QTest::addColumn<bool>("autoFill");
        QTest::addColumn<bool>("readNewAddress");
        QTest::addColumn<bool>("cardDataError");
        QTest::addColumn<QStringList>("afterCard");
        QTest::addColumn<QStringList>("afterButton");

        const QString name = QStringLiteral("1 张三");
        const QString birth = QStringLiteral("4 1980-05-01");
        const QString id = QStringLiteral("6 110101198005010018");
        const QString newAddress = QStringLiteral("10 北京市西城区新街口1号");
        QTest::newRow("auto-fill on") << true << false << false << QStringList{name, birth, id, "10 "}
                                      << QStringList{name, birth, id, "10 "};
        QTest::newRow("auto-fill off")
            << false << false << false << QStringList{} << QStringList{name, birth, id, "10 "};
        QTest::newRow("card data error")
            << true << false << true << QStringList{} << QStringList{name, birth, "6 ", "10 "};
        QTest::newRow("new address: target 10 again")
            << true << true << false << QStringList{name, birth, id, "10 ", newAddress}
            << QStringList{name, birth, id, newAddress};
        QTest::newRow("new address with a card data error")
            << true << true << true << QStringList{newAddress} << QStringList{name, birth, "6 ", newAddress};
        QTest::newRow("new address, auto-fill off")
            << false << true << false << QStringList{} << QStringList{name, birth, id, newAddress};
    }
    void fillsFromCards()
    {
        QFETCH(bool, autoFill);
        QFETCH(bool, readNewAddress);
        QFETCH(bool, cardDataError);
        QFETCH(QStringList, afterCard);
        QFETCH(QStringList, afterButton);

        create();
        pickHotel({1, 4, 6, 10});
        form->settings().AutoFill = autoFill;
        form->settings().bReadNewAddr = readNewAddress;
        if (readNewAddress)
            reader->setNewAddress(newAddressBlock(QStringLiteral("北京市西城区新街口1号")));
        cv::test::CardBlock card = cv::test::CardBlock::sample();
        if (cardDataError)
            card.set(122, 18, QString()); // no identity number
        reader->place(card.bytes());

        windows->clearSent();
        form->cycle().Timer1Timer(); // the card
        QVERIFY(form->cycle().postReadPending());
        QCOMPARE(ui().esBirth->text(), QStringLiteral("1980年05月01日"));
        form->cycle().Timer1Timer(); // the new address, the validity and the record
        QCOMPARE(sent(), afterCard);

        windows->clearSent();
        ui().SpeedButton7->click();
        QCOMPARE(sent(), afterButton);
    }
};

QTEST_MAIN(TestAutoFillWindow)
#include "tst_autofill_window.moc"
