#include "Clock.h"
#include "Database.h"
#include "Fetup.h"
#include "IdNumber.h"
#include "MessageBox.h"
#include "ProgramDirectory.h"
#include "RecordsFixture.h"
#include "SettingsFile.h"
#include "UComSet.h"
#include "Umain.h"
#include "Ureport.h"
#include "Usee.h"
#include "VirtualReader.h"
#include "WindowStacking.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <memory>

using namespace cv;
using cv::test::RawDb;

namespace {

QByteArray jpegPhoto()
{
    QImage image(102, 126, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// A bitmap face on a background whose colour is that of pixel (2, 2).
QByteArray bitmapPhoto(QRgb background, QRgb face)
{
    QImage image(20, 24, QImage::Format_RGB32);
    image.fill(background);
    for (int y = 6; y < 18; ++y)
        for (int x = 5; x < 15; ++x)
            image.setPixel(x, y, face);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

QString number(int i)
{
    // Region 110101 (北京市东城区); the check character is not the point here.
    return QStringLiteral("1101011980%1").arg(i, 8, 10, QChar(u'0'));
}

} // namespace

class TestBrowser : public QObject
{
    Q_OBJECT

    QTemporaryDir templateDir;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<cv::test::VirtualReader> reader;
    std::unique_ptr<Database> db;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TFreport> browser;
    std::unique_ptr<TFDlgSee> search;

    QString dbPath() const { return QDir(dir->path()).filePath(kDatabaseFileName); }

    void addCitizens(int count, const QByteArray& photo = jpegPhoto())
    {
        RawDb raw(dbPath());
        QVERIFY(raw.run("BEGIN"));
        for (int i = 0; i < count; ++i)
            QVERIFY(
                raw.run("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, "
                        "IssueOrgan, AvailabilityBegin, AvailabilityEnd, Photo) VALUES (?, ?, '男', '汉族', "
                        "'1980-05-01', '北京市东城区某街道', '', '北京市公安局', '2010-01-01', '长期', ?)",
                        {number(i), QStringLiteral("公民%1").arg(i, 2, 10, QChar(u'0')), photo}));
        QVERIFY(raw.run("COMMIT"));
    }

    void addVerification(const QString& id, const QString& time)
    {
        RawDb raw(dbPath());
        QVERIFY(raw.run("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)", {id, time}));
    }

    // The windows as the program makes them: main window, browser, search dialog.
    void create()
    {
        db = std::make_unique<Database>();
        QString error;
        QVERIFY2(db->open(dir->path(), &error), qPrintable(error));
        form = std::make_unique<TForm1>(dir->path(), *db);
        browser = std::make_unique<TFreport>(*db, dir->path());
        search = std::make_unique<TFDlgSee>(form.get());
        CompanionWindows companions;
        AttachBrowser(companions, *browser, *search);
        form->setCompanions(companions);
    }

    // "数据查询" on the main window; the browser becomes the active window.
    void showBrowser()
    {
        form->widgets().SpeedButton6->click();
        QVERIFY(QTest::qWaitForWindowExposed(browser.get()));
        QApplication::setActiveWindow(browser.get());
        QTRY_COMPARE(QApplication::activeWindow(), browser.get());
    }

    const Ui::TFreport& ui() const { return browser->widgets(); }

    // Runs the search dialog with what `fill` enters, then OK (or Cancel).
    void runSearch(const std::function<void(const Ui::TFDlgSee&)>& fill, bool ok = true)
    {
        QTimer::singleShot(0, search.get(), [this, fill, ok] {
            fill(search->widgets());
            (ok ? search->widgets().OKBtn : search->widgets().CancelBtn)->click();
        });
        ui().ToolButton7->click();
    }

    QStringList names() const
    {
        QStringList list;
        for (int row = 0; row < browser->IDSet().rowCount(); ++row)
            list << browser->IDSet().rowValues(row).value(0);
        return list;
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
        SetMessageResponder([](const MessageRequest&) { return QMessageBox::Ok; });
    }
    void cleanup()
    {
        search.reset();
        browser.reset();
        form.reset();
        db.reset();
        reader.reset();
        dir.reset();
        SetMessageResponder({});
        Clock::reset();
    }

    // The window's parts as laid out: toolbar, columns, status bar; later commands greyed.
    void layout()
    {
        create();
        QCOMPARE(browser->windowTitle(), QStringLiteral("数据查询"));
        const QList<std::pair<QToolButton*, QString>> buttons = {
            {ui().ToolButton7, "查询"},  {ui().ToolButton8, "全部"},  {ui().ToolButton9, "报表"},
            {ui().ToolButton10, "导出"}, {ui().ToolButton11, "备份"}, {ui().ToolButton12, "查看"},
            {ui().ToolButton13, "缺省"}, {ui().ToolButton14, "照片"}};
        for (const auto& [button, caption] : buttons) {
            QCOMPARE(button->text(), caption);
            QCOMPARE(button->size(), QSize(39, 51));
            QCOMPARE(button->isEnabled(), button == ui().ToolButton7 || button == ui().ToolButton8 ||
                                              button == ui().ToolButton9 || button == ui().ToolButton10 ||
                                              button == ui().ToolButton14);
        }
        QCOMPARE(ui().ToolButton7->toolTip(), QStringLiteral("输入查询条件，进行数据查询"));
        QCOMPARE(ui().ToolButton14->toolTip(), QStringLiteral("将人员jpg照片信息导出"));
        // At least as drawn; wider where the program's font needs it (gridsShowWholeValues).
        const QList<int> widths = {121, 26, 114, 54, 61, 144, 134, 111, 63, 63};
        for (int c = 0; c < widths.size(); ++c)
            QVERIFY(ui().DBGrid1->columnWidth(c) >= widths[c]);
        QCOMPARE(ui().DBGrid1->model()->headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("公民身份号码"));
        QCOMPARE(ui().DBGrid1->model()->headerData(9, Qt::Horizontal).toString(), QStringLiteral("有效期止"));
        QCOMPARE(ui().DBGrid2->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("验证时间"));
        QCOMPARE(ui().Panel5->size(), QSize(315, 197));
        QCOMPARE(ui().Image2->geometry(), QRect(201, 30, 92, 114));
        QCOMPARE(ui().StatusBar1->toolTip(), QStringLiteral("初次编号户口所在地行政区号代码"));
        QCOMPARE(browser->TemplateFile, QStringLiteral("UFRtest.frf"));
        QVERIFY(form->widgets().SpeedButton6->isEnabled());
        QVERIFY(!browser->isVisible()); // created at start, shown on demand
    }

    // An 18-character number, a long name, ethnic group and the dates show whole in both grids,
    // in the fonts the grids have; each grid marks its current row.
    void gridsShowWholeValues()
    {
        const QString id = QStringLiteral("65010119800808888X");
        RawDb raw(dbPath());
        QVERIFY(
            raw.run("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, "
                    "IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?, ?, '女', ?, '1980-08-08', "
                    "'新疆乌鲁木齐市天山区', '', '乌鲁木齐市公安局天山区分局', '2018-08-08', '2038-08-08')",
                    {id, QStringLiteral("阿依古丽·买买提"), QStringLiteral("柯尔克孜族")}));
        addVerification(id, "2026-08-28 20:08:08");
        addVerification(id, "2026-08-08 08:08:08");
        create();
        showBrowser();
        QTRY_COMPARE(ui().DBGrid1->model()->index(0, 2).data().toString(), id);
        QTRY_COMPARE(ui().DBGrid2->model()->rowCount(), 2);
        const QList<std::pair<QTableView*, QList<int>>> cells = {{ui().DBGrid1, {0, 2, 3, 4, 8, 9}},
                                                                 {ui().DBGrid2, {0, 1}}};
        for (const auto& [grid, columns] : cells) {
            for (int c : columns) {
                const QModelIndex index = grid->model()->index(0, c);
                QStyleOptionViewItem option;
                option.initFrom(grid);
                option.font = grid->font();
                option.fontMetrics = QFontMetrics(option.font);
                option.widget = grid;
                const int needed = grid->itemDelegateForIndex(index)->sizeHint(option, index).width();
                // The grid line takes the column's last pixel.
                QVERIFY2(needed <= grid->visualRect(index).width(),
                         qPrintable(QStringLiteral("%1 column %2: %3 needs %4 px, has %5")
                                        .arg(grid->objectName())
                                        .arg(c)
                                        .arg(index.data().toString())
                                        .arg(needed)
                                        .arg(grid->visualRect(index).width())));
            }
            QVERIFY(grid->verticalHeader()->isVisible());
            QCOMPARE(grid->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("▶"));
        }
        // The row indicator follows the current verification.
        QTest::mouseClick(ui().DBGrid2->viewport(), Qt::LeftButton, {},
                          ui().DBGrid2->visualRect(ui().DBGrid2->model()->index(1, 1)).center());
        QCOMPARE(ui().DBGrid2->model()->headerData(0, Qt::Vertical).toString(), QString());
        QCOMPARE(ui().DBGrid2->model()->headerData(1, Qt::Vertical).toString(), QStringLiteral("▶"));
    }

    // The search dialog's controls lie wholly inside it.
    void searchDialogControlsInside()
    {
        create();
        search->show();
        QVERIFY(QTest::qWaitForWindowExposed(search.get()));
        for (QWidget* child : search->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isVisible())
                QVERIFY2(search->rect().contains(child->geometry()), qPrintable(child->objectName()));
        }
        search->hide();
    }

    // The rare-character font, when installed, is the list's and the name, ethnic group and address
    // labels' font; otherwise they keep the window's.
    void rareCharacterFont_data()
    {
        QTest::addColumn<QString>("font");
        QTest::addColumn<bool>("applied");
        QTest::newRow("installed") << QStringLiteral("Noto Serif CJK SC") << true;
        QTest::newRow("not installed") << QStringLiteral("No Such Font 12345") << false;
    }
    void rareCharacterFont()
    {
        QFETCH(QString, font);
        QFETCH(bool, applied);
        if (applied && !QFontDatabase::families().contains(font))
            QSKIP("the font is not installed here");
        QFile ini(QDir(dir->path()).filePath(kSettingsFileName));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[RarelyFont]\nFont=" + font.toLatin1() + "\n");
        ini.close();
        create();
        for (QWidget* widget : {static_cast<QWidget*>(ui().DBGrid1), static_cast<QWidget*>(ui().sName),
                                static_cast<QWidget*>(ui().sFolk), static_cast<QWidget*>(ui().sAddress)})
            QCOMPARE(widget->font().family() == font, applied);
        QVERIFY(ui().sSex->font().family() != font);
    }

    // Every stored citizen is listed; the card panel and the status bar show the first.
    void listsAllCitizens()
    {
        addCitizens(31);
        addVerification(number(0), "2026-01-01 10:00:00");
        addVerification(number(0), "2026-01-02 10:00:00");
        addVerification(number(5), "2026-01-02 11:00:00");
        create();
        showBrowser();
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 31);
        QCOMPARE(browser->statusText(1), QStringLiteral("身份证数：31"));
        QCOMPARE(browser->statusText(2), QStringLiteral("当前验证次数：2"));
        QCOMPARE(browser->statusText(3), QStringLiteral("验证总次数：3"));
        const QString region = QStringLiteral("北京市东城区") + CheckIDNumber(number(0));
        QVERIFY(region.contains(QStringLiteral("----")));
        QCOMPARE(browser->statusText(0), QStringLiteral("初次编号户口所在地：") + region);
        QCOMPARE(browser->RegionText, region);
        QCOMPARE(ui().sName->text(), QStringLiteral("公民00"));
        QCOMPARE(ui().sBirthday->text(), QStringLiteral("1980年05月01日"));
        QCOMPARE(ui().sIDNumber->text(), number(0));
        QVERIFY(ui().Image2->isVisible());
        QVERIFY(browser->Timer1->isActive());

        // The last row by keyboard; its verification times follow.
        QTest::keyClick(ui().DBGrid1, Qt::Key_End);
        QCOMPARE(browser->IDSet().currentRow(), 30);
        QCOMPARE(ui().sName->text(), QStringLiteral("公民30"));
        QCOMPARE(browser->statusText(2), QStringLiteral("当前验证次数：0"));
        QTest::keyClick(ui().DBGrid1, Qt::Key_Home);
        QTest::keyClick(ui().DBGrid1, Qt::Key_Down);
        QCOMPARE(browser->IDSet().currentRow(), 1);
    }

    // A long list's first screen shows before its whole key list is in; a move past the rows read
    // so far waits for the rest instead of stopping at them.
    void keyboardBeforeWholeList_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("fromLastRead");
        QTest::newRow("End") << int(Qt::Key_End) << false;
        QTest::newRow("Down past the rows read") << int(Qt::Key_Down) << true;
        QTest::newRow("Page Down past the rows read") << int(Qt::Key_PageDown) << true;
    }
    void keyboardBeforeWholeList()
    {
        QFETCH(int, key);
        QFETCH(bool, fromLastRead);
        addCitizens(600);
        create();
        // The citizens were written without sort keys: the start-up's thread keys them first.
        QTRY_VERIFY(db->orderReady());
        showBrowser();
        browser->DBGrid1TitleClick(2); // the identity number, ascending
        CitizenListModel& list = browser->IDSet();
        QVERIFY(!list.isComplete());
        const int read = list.rowCount();
        QVERIFY(read < 600);
        if (fromLastRead)
            list.setCurrentRow(read - 1);
        QTest::keyClick(ui().DBGrid1, Qt::Key(key));
        QVERIFY(list.isComplete());
        QCOMPARE(list.rowCount(), 600);
        if (key == Qt::Key_End)
            QCOMPARE(list.currentRow(), 599);
        else
            QVERIFY(list.currentRow() >= read);
        QCOMPARE(ui().sIDNumber->text(), number(list.currentRow()));
        QTest::qWait(200); // the worker's answer for the same list changes nothing
        QCOMPARE(list.rowCount(), 600);
        QCOMPARE(ui().sIDNumber->text(), number(list.currentRow()));
    }

    void emptyDatabase()
    {
        create();
        showBrowser();
        QCOMPARE(ui().DBGrid1->model()->rowCount(), 0);
        QCOMPARE(browser->statusText(1), QStringLiteral("身份证数：0"));
        QCOMPARE(browser->statusText(0), QString());
        QCOMPARE(ui().sName->text(), QString());
        QVERIFY(!ui().Image2->isVisible());
    }

    // The search dialog is prepared at each showing: today's dates, the whole day, texts emptied,
    // boxes unticked; sex and ethnic group keep their choice. The 56 names in their order.
    void searchDialogPreparation()
    {
        create();
        Clock::setFixed(QDateTime(QDate(2026, 3, 1), QTime(9, 30)));
        QCOMPARE(search->widgets().SeeFolk->count(), 56);
        QCOMPARE(search->widgets().SeeFolk->itemText(0), QStringLiteral("汉族"));
        QCOMPARE(search->widgets().SeeFolk->itemText(47), QStringLiteral("傈僳族"));
        QCOMPARE(search->widgets().SeeFolk->itemText(55), QStringLiteral("土族"));
        showBrowser();
        runSearch(
            [](const Ui::TFDlgSee& w) {
                w.bName->setChecked(true);
                w.SeeName->setText(QStringLiteral("x"));
                w.SeeSex->setCurrentIndex(1);
                w.SeeFolk->setCurrentIndex(3);
            },
            false);
        bool checked = true;
        runSearch(
            [&checked](const Ui::TFDlgSee& w) {
                QCOMPARE(w.SeeName->text(), QString());
                QCOMPARE(w.SeeSex->currentText(), QStringLiteral("女"));
                QCOMPARE(w.SeeFolk->currentText(), QStringLiteral("藏族"));
                QCOMPARE(w.SeeYZDate1->date(), QDate(2026, 3, 1));
                QCOMPARE(w.SeeBirthday->date(), QDate(2026, 3, 1));
                QCOMPARE(w.SeeYZTime1->time(), QTime(0, 0, 0));
                QCOMPARE(w.SeeYZTime2->time(), QTime(23, 59, 59));
                checked = w.bName->isChecked() || w.bYZ->isChecked();
            },
            false);
        QVERIFY(!checked);
    }

    // OK with nothing ticked: the full list; a name with an apostrophe finds exactly that name;
    // only the time range: the list stays whole, the times of the selected citizen narrow, both
    // bounds included; Cancel changes nothing.
    void searchThroughDialog()
    {
        addCitizens(3);
        {
            RawDb raw(dbPath());
            QVERIFY(raw.run("UPDATE citizen SET Name = 'O''Neil' WHERE IDCardNum = ?", {number(1)}));
        }
        for (const char* t : {"2026-03-01 00:00:00", "2026-03-01 23:59:59", "2026-03-02 00:00:00"})
            addVerification(number(0), QString::fromLatin1(t));
        create();
        showBrowser();
        runSearch([](const Ui::TFDlgSee& w) {
            w.bName->setChecked(true);
            w.SeeName->setText(QStringLiteral("O'Neil"));
        });
        QCOMPARE(names(), QStringList{"O'Neil"});
        // The card panel follows when the browser is active again after the dialog.
        QTRY_COMPARE(ui().sName->text(), QStringLiteral("O'Neil"));

        runSearch([](const Ui::TFDlgSee&) {});
        QCOMPARE(names(), (QStringList{"公民00", "O'Neil", "公民02"}));

        runSearch([](const Ui::TFDlgSee& w) {
            w.bYZ->setChecked(true);
            w.SeeYZDate1->setDate(QDate(2026, 3, 1));
            w.SeeYZDate2->setDate(QDate(2026, 3, 1));
        });
        QCOMPARE(names().size(), 3);
        QCOMPARE(browser->IDSet().currentRow(), 0);
        QCOMPARE(ui().DBGrid2->model()->rowCount(), 2);
        QCOMPARE(browser->statusText(2), QStringLiteral("当前验证次数：2"));
        QCOMPARE(browser->statusText(3), QStringLiteral("验证总次数：3"));

        runSearch(
            [](const Ui::TFDlgSee& w) {
                w.bName->setChecked(true);
                w.SeeName->setText(QStringLiteral("nobody"));
            },
            false);
        QCOMPARE(names().size(), 3);
        QCOMPARE(ui().DBGrid2->model()->rowCount(), 2);

        // A new showing clears the search.
        browser->close();
        showBrowser();
        QCOMPARE(ui().DBGrid2->model()->rowCount(), 3);
    }

    // The search dialog finds by kind and by nationality, typed as the country's Chinese name; the
    // card panel names the kind and shows the kind's own fields under their captions.
    void kindsInSearchAndCardPanel()
    {
        addCitizens(3);
        {
            RawDb raw(dbPath());
            QVERIFY(
                raw.run("UPDATE citizen SET Name = '陈大文', IDCardNum = '810000197810272327', Folk = '', "
                        "CardKind = 'J', PassNum = 'H60012345', IssueTimes = '03' WHERE IDCardNum = ?",
                        {number(1)}));
            QVERIFY(raw.run("UPDATE citizen SET Name = '史密斯', IDCardNum = 'CAN310080010117', Folk = '', "
                            "Address = '', CardKind = 'I', Nationality = 'CAN', "
                            "EnglishName = 'JOHN WILLIAM SMITH' WHERE IDCardNum = ?",
                            {number(2)}));
        }
        create();
        showBrowser();
        runSearch([](const Ui::TFDlgSee& w) {
            w.bNation->setChecked(true);
            w.SeeNation->setText(QStringLiteral("加拿大"));
        });
        QCOMPARE(names(), QStringList{"史密斯"});
        QTRY_COMPARE(ui().sName->text(), QStringLiteral("史密斯"));
        const auto* kind = browser->findChild<QLabel*>(QStringLiteral("sKind"));
        QVERIFY(kind && kind->isVisible());
        QCOMPARE(kind->text(), QStringLiteral("外国人永久居留身份证（2017版）"));
        QCOMPARE(ui().Label3->text(), QStringLiteral("国籍"));
        QCOMPARE(ui().sFolk->text(), QStringLiteral("加拿大"));
        QCOMPARE(ui().Label5->text(), QStringLiteral("英文姓名"));
        QCOMPARE(ui().sAddress->text(), QStringLiteral("JOHN WILLIAM SMITH"));
        QCOMPARE(ui().Label6->text(), QStringLiteral("证件号码"));
        QVERIFY(browser->statusText(0).startsWith(QStringLiteral("受理省份及国籍：")));

        runSearch([](const Ui::TFDlgSee& w) {
            w.bKind->setChecked(true);
            w.SeeKind->setCurrentIndex(w.SeeKind->findData(QStringLiteral("J")));
        });
        QCOMPARE(names(), QStringList{"陈大文"});
        QTRY_COMPARE(ui().sName->text(), QStringLiteral("陈大文"));
        QCOMPARE(kind->text(), QStringLiteral("港澳台居民居住证"));
        QCOMPARE(ui().Label3->text(), QStringLiteral("通行证"));
        QCOMPARE(ui().sFolk->text(), QStringLiteral("H60012345"));
        QCOMPARE(ui().Label5->text(), QStringLiteral("住址"));
        QCOMPARE(browser->statusText(0), QStringLiteral("居民所属地区：香港特别行政区"));

        // The resident card: the panel as it always was.
        runSearch([](const Ui::TFDlgSee& w) {
            w.bKind->setChecked(true);
            w.SeeKind->setCurrentIndex(w.SeeKind->findData(QString()));
        });
        QCOMPARE(names(), QStringList{"公民00"});
        QTRY_COMPARE(ui().sName->text(), QStringLiteral("公民00"));
        QVERIFY(!kind->isVisible());
        QCOMPARE(ui().Label3->text(), QStringLiteral("民族"));
        QCOMPARE(ui().sFolk->text(), QStringLiteral("汉族"));
        QCOMPARE(ui().Label6->text(), QStringLiteral("公民身份号码"));
        QVERIFY(browser->statusText(0).startsWith(QStringLiteral("初次编号户口所在地：")));
    }

    // Title clicks through the header: markers on the titles; "全部" takes them away; a showing
    // keeps the sort with its marker.
    void sortByTitleClick()
    {
        addCitizens(3);
        create();
        QTRY_VERIFY(db->orderReady());
        showBrowser();
        QHeaderView* header = ui().DBGrid1->horizontalHeader();
        const auto clickTitle = [header](int column) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        };
        const auto title = [header](int column) {
            return header->model()->headerData(column, Qt::Horizontal).toString();
        };
        clickTitle(0);
        QCOMPARE(title(0), QStringLiteral("姓名△"));
        clickTitle(0);
        QCOMPARE(title(0), QStringLiteral("姓名▽"));
        QCOMPARE(names().first(), QStringLiteral("公民02"));
        clickTitle(3);
        QCOMPARE(title(3), QStringLiteral("民族△"));
        QCOMPARE(title(0), QStringLiteral("姓名"));
        browser->close();
        showBrowser();
        QCOMPARE(title(3), QStringLiteral("民族△"));
        ui().ToolButton8->click();
        QCOMPARE(title(3), QStringLiteral("民族"));
        QCOMPARE(names(), (QStringList{"公民00", "公民01", "公民02"}));
        clickTitle(0);
        QCOMPARE(title(0), QStringLiteral("姓名△"));
    }

    // One wheel message over either grid moves one row, whatever its distance; elsewhere the wheel
    // is left alone.
    void wheelMovesOneRow()
    {
        addCitizens(5);
        for (const char* t : {"2026-03-01 00:00:00", "2026-03-02 00:00:00", "2026-03-03 00:00:00"})
            addVerification(number(0), QString::fromLatin1(t));
        create();
        showBrowser();
        const auto wheel = [](QWidget* target, int delta) {
            const QPointF at(target->width() / 2, target->height() / 2);
            QWheelEvent event(at, target->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &event);
            QCoreApplication::processEvents();
        };
        wheel(ui().DBGrid1->viewport(), -360);
        QCOMPARE(browser->IDSet().currentRow(), 1);
        wheel(ui().DBGrid1->viewport(), -120);
        QCOMPARE(browser->IDSet().currentRow(), 2);
        wheel(ui().DBGrid1->viewport(), 240);
        QCOMPARE(browser->IDSet().currentRow(), 1);

        ui().DBGrid1->selectionModel()->setCurrentIndex(ui().DBGrid1->model()->index(0, 0),
                                                        QItemSelectionModel::ClearAndSelect);
        ui().DBGrid2->setCurrentIndex(ui().DBGrid2->model()->index(0, 0));
        wheel(ui().DBGrid2->viewport(), -120);
        QCOMPARE(ui().DBGrid2->currentIndex().row(), 1);

        wheel(ui().Panel5, -120);
        QCOMPARE(browser->IDSet().currentRow(), 0);
        QCOMPARE(ui().DBGrid2->currentIndex().row(), 1);
    }

    void birthdayText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("full") << "1980-05-01"
                              << "1980年05月01日";
        QTest::newRow("no day") << "1980-05"
                                << "1980年05月日";
        QTest::newRow("year only") << "1980"
                                   << "1980年月日";
        QTest::newRow("empty") << ""
                               << "年月日";
    }
    void birthdayText()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(CardPanelBirthday(stored), shown);
    }

    // Bitmaps show the card through their background (the colour at (2, 2)); JPEG is recognised by
    // its JFIF mark; anything else is no photo.
    void photoDisplay()
    {
        const QRgb background = qRgb(250, 250, 250), face = qRgb(120, 60, 30);
        const QImage bitmap = CardPanelPhoto(bitmapPhoto(background, face));
        QVERIFY(!bitmap.isNull());
        QCOMPARE(qAlpha(bitmap.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(bitmap.pixel(2, 2)), 0);
        QCOMPARE(bitmap.pixel(8, 10), face | 0xff000000);
        QVERIFY(!CardPanelPhoto(jpegPhoto()).isNull());
        QVERIFY(CardPanelPhoto(QByteArray("GIF89a-not-a-photo")).isNull());
        QVERIFY(CardPanelPhoto(QByteArray()).isNull());

        // In the panel: a bitmap photo is shown, a stored oddity hides the photo.
        addCitizens(1, bitmapPhoto(background, face));
        create();
        showBrowser();
        QVERIFY(ui().Image2->isVisible());
        QVERIFY(ui().Image2->pixmap().hasAlphaChannel());
        {
            RawDb raw(dbPath());
            QVERIFY(raw.run("UPDATE citizen SET Photo = X'0102030405060708090A'"));
        }
        browser->rowRefresh();
        QVERIFY(!ui().Image2->isVisible());
        QCOMPARE(ui().sName->text(), QStringLiteral("公民00"));
    }

    // The card panel stays centred; a frame narrower than the card clips it equally on both sides.
    void cardPanelCentred_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("wider") << QSize(400, 240) << QPoint(42, 21);
        QTest::newRow("narrower") << QSize(300, 197) << QPoint(-7, 0);
        QTest::newRow("odd shortfall") << QSize(310, 190) << QPoint(-2, -3);
    }
    void cardPanelCentred()
    {
        QFETCH(QSize, frame);
        QFETCH(QPoint, topLeft);
        create();
        showBrowser();
        ui().Panel7->setMinimumSize(0, 0);
        ui().Panel7->resize(frame);
        QCOMPARE(ui().Panel5->pos(), topLeft);
    }

    // Citizens that another program wrote, without sort keys: the windows are there at once; a title
    // click waits, saying so over the list, until the start-up's thread has keyed them, and the main
    // window's status line tells how far the start-up is meanwhile.
    void sortWaitsWhileTheStartUpPreparesTheOrder()
    {
        addCitizens(3);
        // Another program holds the file: the preparation cannot end before it lets go.
        RawDb other(dbPath(), QStringLiteral("other"));
        QVERIFY(other.run("BEGIN IMMEDIATE"));
        create();
        showBrowser();
        QTRY_VERIFY(form->widgets().txtCard->text().startsWith(QStringLiteral("正在")));
        const QStringList natural = {"公民00", "公民01", "公民02"};
        QCOMPARE(names(), natural);

        ui().DBGrid1->horizontalHeader()->sectionClicked(0);
        ui().DBGrid1->horizontalHeader()->sectionClicked(0); // descending
        QCOMPARE(browser->IDSet().headerTitle(0), QStringLiteral("姓名▽"));
        auto* notice = ui().DBGrid1->findChild<QLabel*>(QStringLiteral("OrderNotice"));
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), QStringLiteral("正在准备排序，请稍候……"));
        QCOMPARE(names(), natural);

        QVERIFY(other.run("ROLLBACK"));
        QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), 15000);
        QCOMPARE(names(), (QStringList{"公民02", "公民01", "公民00"}));
        QTRY_VERIFY(!form->widgets().txtCard->text().startsWith(QStringLiteral("正在")));
    }

    // A card recorded while the browser shows: the list gains the citizen in sort order, keeps its
    // search and moves to the card; the card panel follows while the browser is active. Not showing:
    // the list is left alone until the next showing.
    void refreshAfterRecordedCard()
    {
        addCitizens(3);
        create();
        // Cards read during the start-up check wait for it; these are to be recorded at once.
        QTRY_VERIFY(db->integrity() == Database::Integrity::Sound);
        showBrowser();
        ui().DBGrid1->horizontalHeader()->sectionClicked(0); // name ascending
        const auto record = [this](const QString& id, const QString& name) {
            strInfo info;
            info.IDNumber = id;
            info.Name = name;
            info.SexCode = QStringLiteral("2");
            info.NationCode = QStringLiteral("01");
            info.BirthDate = QStringLiteral("1990-01-01");
            form->recordVerification(info, QString());
        };
        record(QStringLiteral("11010119900101002x"), QStringLiteral("公民01a"));
        QCOMPARE(names(), (QStringList{"公民00", "公民01", "公民01a", "公民02"}));
        QCOMPARE(browser->IDSet().currentRow(), 2);
        QCOMPARE(ui().sName->text(), QStringLiteral("公民01a"));
        QCOMPARE(browser->statusText(1), QStringLiteral("身份证数：4"));
        QCOMPARE(browser->statusText(2), QStringLiteral("当前验证次数：1"));

        // Known again, typed in another case: the same row, one more verification.
        record(QStringLiteral("11010119900101002X"), QStringLiteral("公民01a"));
        QCOMPARE(browser->IDSet().rowCount(), 4);
        QCOMPARE(browser->statusText(2), QStringLiteral("当前验证次数：2"));

        // Not active: the list moves, the card panel waits for the activation.
        QApplication::setActiveWindow(form.get());
        QTRY_COMPARE(QApplication::activeWindow(), form.get());
        record(number(0), QStringLiteral("公民00"));
        QCOMPARE(browser->IDSet().currentRow(), 0);
        QCOMPARE(ui().sName->text(), QStringLiteral("公民01a"));
        QApplication::setActiveWindow(browser.get());
        QTRY_COMPARE(ui().sName->text(), QStringLiteral("公民00"));

        // Not showing: nothing happens to the list.
        browser->close();
        record(QStringLiteral("110101199001010030"), QStringLiteral("公民00b"));
        QCOMPARE(browser->IDSet().rowCount(), 4);
        showBrowser();
        QCOMPARE(browser->IDSet().rowCount(), 5);
    }

    // While the browser shows another database (a backup), a recorded card leaves that list alone;
    // the next showing returns to the current database, where the card is.
    void refreshLeavesOtherDatabaseAlone()
    {
        addCitizens(2);
        create();
        showBrowser();
        const QString backup = QDir(dir->path()).filePath(QStringLiteral("BACKUP.MDB"));
        QVERIFY(QFile::copy(QDir(templateDir.path()).filePath(kDatabaseFileName), backup));
        {
            RawDb other(backup, QStringLiteral("SeeDcon"));
            browser->useDatabase(QStringLiteral("SeeDcon"));
            QVERIFY(!browser->viewingMainDatabase());
            QCOMPARE(browser->IDSet().rowCount(), 0);
            strInfo card;
            card.IDNumber = QStringLiteral("110101199001010030");
            card.Name = QStringLiteral("新人");
            card.SexCode = QStringLiteral("1");
            card.NationCode = QStringLiteral("01");
            card.BirthDate = QStringLiteral("1990-01-01");
            form->recordVerification(card, QString());
            QCOMPARE(browser->IDSet().rowCount(), 0);
            QCOMPARE(browser->statusText(1), QStringLiteral("身份证数：0"));
            browser->close();
            showBrowser();
        }
        QVERIFY(browser->viewingMainDatabase());
        QCOMPARE(browser->IDSet().rowCount(), 3);
    }

    // The tray with the browser open: the right-click menu greys the about, compact and browser
    // items and the left-click step follows; the left click brings an open search dialog forward,
    // otherwise main window and browser become topmost.
    void trayWithBrowser()
    {
        create();
        showBrowser();
        QMenu* menu = form->Pop1();
        bool n1 = true, n2 = true, n3 = true;
        QTimer::singleShot(0, menu, [&] {
            n1 = menu->findChild<QAction*>("N1")->isEnabled();
            n2 = menu->findChild<QAction*>("N2")->isEnabled();
            n3 = menu->findChild<QAction*>("N3")->isEnabled();
            menu->close();
        });
        form->hide();
        form->trayRightClick();
        QVERIFY(!n1 && !n2 && !n3);
        QVERIFY(IsTopmost(form.get()) && IsTopmost(browser.get()));

        bool searchForward = false;
        QTimer::singleShot(0, search.get(), [&] {
            QApplication::setActiveWindow(browser.get());
            form->trayLeftClick();
            searchForward = !IsTopmost(form.get()) && !IsTopmost(browser.get()) &&
                            QTest::qWaitFor([this] { return QApplication::activeWindow() == search.get(); });
            search->reject();
        });
        ui().ToolButton7->click();
        QVERIFY(searchForward);
    }

    // The tray with the settings dialog open: the main window steps back and the dialog (or the
    // baud-rate dialog over it) comes forward.
    void trayWithSettingsDialog()
    {
        create();
        TFComSet baud(form.get());
        TFSetup setup(form->settings(), form->countdowns(), dir->path(), form->cycle(), baud, form.get());
        CompanionWindows companions;
        AttachBrowser(companions, *browser, *search);
        AttachDialogs(companions, *form, baud, setup);
        form->setCompanions(companions);
        form->show();
        SetTopmost(form.get(), true);
        setup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&setup));
        form->trayLeftClick();
        QVERIFY(!IsTopmost(form.get()));
        QTRY_COMPARE(QApplication::activeWindow(), &setup);
        baud.show();
        QVERIFY(QTest::qWaitForWindowExposed(&baud));
        QApplication::setActiveWindow(&setup);
        form->trayLeftClick();
        QTRY_COMPARE(QApplication::activeWindow(), &baud);
        baud.hide();
        setup.hide();
    }
};

QTEST_MAIN(TestBrowser)
#include "tst_browser.moc"
