#include "CardBlock.h"
#include "Clock.h"
#include "CompactLayout.h"
#include "Database.h"
#include "MessageBox.h"
#include "ProgramDirectory.h"
#include "ReadingCycle.h"
#include "RecordsFixture.h"
#include "SettingsFile.h"
#include "Umain.h"
#include "VirtualReader.h"
#include "WindowStacking.h"

#include <QFontInfo>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using cv::TForm1;

namespace {

const QString kStartFailure =
    QStringLiteral("澜棱KQ905--第二代居民身份证验证终端连接失败！\n\r请检查原因后手动连接！");

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir templateDir; // a database made once, copied for each test
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<cv::test::VirtualReader> reader;
    std::unique_ptr<cv::Database> db;
    std::unique_ptr<TForm1> form;
    QList<cv::MessageRequest> messages;

    QString path(const QString& name) const { return QDir(dir->path()).filePath(name); }

    void writeIni(const QByteArray& text)
    {
        QFile file(path(cv::kSettingsFileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // The window as the program makes it, with the reader on port (0: no reader).
    void create(int port)
    {
        if (port)
            reader->plug(port);
        db = std::make_unique<cv::Database>();
        QString error;
        QVERIFY2(db->open(dir->path(), &error), qPrintable(error));
        form = std::make_unique<TForm1>(dir->path(), *db);
        // The offscreen platform has no tray; the desks these tests stand for have one.
        form->setTrayHostCheck([] { return true; });
    }

    const cv::Ui::TForm1& ui() const { return form->widgets(); }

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
    }

    void cleanup()
    {
        form.reset();
        db.reset();
        reader.reset();
        dir.reset();
        cv::SetMessageResponder({});
        cv::Clock::reset();
    }

    // Without a reader the window still comes up, says so once, and leaves the reader's buttons
    // greyed; the records browser does not exist yet, so its button is greyed too.
    void startsWithoutReader()
    {
        create(0);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, kStartFailure);
        QCOMPARE(messages[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(messages[0].icon, QMessageBox::Warning);
        QCOMPARE(ui().SpeedButton1->text(), QStringLiteral("开始读卡"));
        QVERIFY(!ui().SpeedButton10->isEnabled());
        QVERIFY(!ui().SpeedButton3->isEnabled());
        QVERIFY(!ui().SpeedButton7->isEnabled());
        QVERIFY(!ui().SpeedButton6->isEnabled());
        QVERIFY(!form->cycle().Timer1().isActive());
        // The form's sample texts are gone.
        QCOMPARE(ui().esName->text(), QString());
        QCOMPARE(ui().esAddr->toPlainText(), QString());
        QCOMPARE(form->windowTitle(), TForm1::kCaption);
        QCOMPARE(form->size(), QSize(792, 573));
        QVERIFY(form->trayIcon());
        QCOMPARE(form->trayIcon()->toolTip(), TForm1::kCaption);
        QVERIFY(ui().ListBox1->findItems(QStringLiteral("CheckOne"), Qt::MatchExactly).size() == 1);
    }

    void startsReadingWithReader()
    {
        create(1003);
        QVERIFY(messages.isEmpty());
        QCOMPARE(form->cycle().port(), 1003);
        QCOMPARE(ui().SpeedButton1->text(), QStringLiteral("停止读卡"));
        QVERIFY(ui().SpeedButton10->isEnabled() && ui().SpeedButton3->isEnabled() &&
                ui().SpeedButton7->isEnabled());
        QVERIFY(form->cycle().Timer1().isActive());
    }

    // The photo after a card: with hiding on and delay 5 the window comes forward, stays through
    // 5.000 s and goes at 5.001 s; with clearing on and delay 0 the card goes at the first moment
    // after it.
    void hideAndClearCountdowns()
    {
        writeIni("[AutoHide]\nbAutoHide=1\nnAutoHideTime=5\n[AutoClear]\nbAutoClear=1\nnAutoClearTime=0\n");
        create(0);
        const QDateTime t0(QDate(2024, 3, 1), QTime(9, 0, 0));
        cv::Clock::setFixed(t0);
        cv::CardDisplay card;
        card.esName = QStringLiteral("李晓梅");
        card.esID = QStringLiteral("110103196803120266");
        form->showCard(card);
        form->setRegionText(QStringLiteral("北京市崇文区"));
        QImage photo(102, 126, QImage::Format_ARGB32);
        photo.fill(Qt::darkRed);
        form->showPhoto(photo);
        QVERIFY(!form->isVisible());

        form->ArmAfterCard();
        QVERIFY(form->isVisible());
        QVERIFY(cv::IsTopmost(form.get()));

        form->CheckHideAndClear();
        QCOMPARE(ui().esName->text(), QStringLiteral("李晓梅"));
        cv::Clock::setFixed(t0.addMSecs(1));
        form->CheckHideAndClear();
        QCOMPARE(ui().esName->text(), QString());
        QCOMPARE(ui().esID->text(), QString());
        QCOMPARE(ui().Label25->text(), QString());
        QVERIFY(ui().Image1->pixmap().isNull());
        QVERIFY(form->isVisible());

        cv::Clock::setFixed(t0.addSecs(5));
        form->CheckHideAndClear();
        QVERIFY(form->isVisible());
        cv::Clock::setFixed(t0.addMSecs(5001));
        form->CheckHideAndClear();
        QVERIFY(!form->isVisible());
        QVERIFY(form->trayIcon());
    }

    // Normal to compact and back: the sizes, the card picture, every control at the card picture's
    // position plus its offset, the frame, the menu text, and centred and topmost each time.
    void compactSwitchTwice()
    {
        create(0);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QRect screen = form->screen()->geometry();
        QCOMPARE(ui().esName->pos(), QPoint(368, 188));
        auto* n3 = form->Pop1()->findChild<QAction*>(QStringLiteral("N3"));
        QVERIFY(n3);

        for (const bool compact : {true, false}) {
            // A double click on the card picture switches.
            QTest::mouseDClick(ui().Image2, Qt::LeftButton);
            QCOMPARE(form->isCompact(), compact);
            const QSize size = compact ? QSize(415, 306) : QSize(792, 573);
            QCOMPARE(form->size(), size);
            QCOMPARE(form->windowFlags().testFlag(Qt::FramelessWindowHint), compact);
            QVERIFY(cv::IsTopmost(form.get()));
            // Centred, give or take what the platform's frame adds while it catches up with the switch.
            const QPoint offCentre = form->frameGeometry().center() - screen.center();
            QVERIFY2(qAbs(offCentre.x()) <= 3 && qAbs(offCentre.y()) <= 3,
                     qPrintable(QDebug::toString(offCentre)));
            QCOMPARE(n3->text(), compact ? QStringLiteral("正常模式") : QStringLiteral("简洁模式"));
            const QPoint card = compact ? QPoint(0, 0) : QPoint(289, 160);
            QCOMPARE(ui().Image2->pos(), card);
            for (const cv::CardOffset& entry : cv::CardOffsets()) {
                auto* control = form->findChild<QWidget*>(QString::fromLatin1(entry.control));
                QVERIFY2(control, entry.control);
                QCOMPARE(control->pos(), card + (compact ? entry.compact : entry.normal));
            }
            for (QWidget* w : {static_cast<QWidget*>(ui().Label15), static_cast<QWidget*>(ui().Label16),
                               static_cast<QWidget*>(ui().Label17), static_cast<QWidget*>(ui().Image4)})
                QCOMPARE(w->isVisible(), !compact);
        }
        // Back in normal mode the fields stand at the card picture's offsets, not where the form
        // first had them.
        QCOMPARE(ui().esName->pos(), QPoint(377, 188));
        QCOMPARE(ui().esBirth->pos(), QPoint(378, 257));
        QCOMPARE(ui().Label26->pos(), QPoint(321, 390));
    }

    // In compact mode the photo is the handle that moves the window; that ends its topmost state.
    void compactDragByPhoto()
    {
        create(0);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->compactSwitch();
        const QPoint before = form->pos();
        QWidget* photo = ui().Image1;
        QTest::mousePress(photo, Qt::LeftButton, {}, QPoint(10, 10));
        QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), photo->mapToGlobal(QPointF(40, 30)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(photo, &move);
        QTest::mouseRelease(photo, Qt::LeftButton, {}, QPoint(40, 30));
        QCOMPARE(form->pos(), before + QPoint(30, 20));
        QVERIFY(!cv::IsTopmost(form.get()));
    }

    void enterInDisplayField_data()
    {
        QTest::addColumn<bool>("autoHide");
        QTest::newRow("bAutoHide off") << false;
        QTest::newRow("bAutoHide on") << true;
    }
    void enterInDisplayField()
    {
        QFETCH(bool, autoHide);
        create(0);
        form->settings().bAutoHide = autoHide;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTest::keyClick(ui().esID, Qt::Key_Return);
        QCOMPARE(form->isVisible(), !autoHide);
        if (!autoHide) {
            QTest::keyClick(ui().esAddr, Qt::Key_Enter);
            QVERIFY(form->isVisible());
        }
    }

    // The frame's close box and minimising put the window away; the program goes on in the tray.
    void closeAndMinimiseHide()
    {
        create(0);
        QSignalSpy exited(form.get(), &TForm1::exited);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(!form->close());
        QVERIFY(!form->isVisible());
        QVERIFY(form->trayIcon());

        form->trayLeftClick();
        QVERIFY(form->isVisible());
        QVERIFY(cv::IsTopmost(form.get()));
        form->showMinimized();
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(!form->isMinimized());
        QCOMPARE(exited.size(), 0);
    }

    // Without a tray host (a kiosk session, GNOME without an extension) the window is minimised
    // instead of hidden, so that it can be found again, and the operator is told once.
    void withoutTrayHostCloseAndMinimiseMinimise()
    {
        create(0);
        form->setTrayHostCheck([] { return false; });
        messages.clear();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
        QVERIFY(form->isMinimized());
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].text.contains(QStringLiteral("任务栏")));

        form->showNormal();
        form->showMinimized();
        QTest::qWait(50);
        QVERIFY(form->isVisible());
        QVERIFY(form->isMinimized());
        form->showNormal();
        form->HideMainWindow();
        QVERIFY(form->isVisible());
        QCOMPARE(messages.size(), 1); // once
    }

    // The exit command of the tray works while the box of a failed first connection is open, and
    // the program does not go on to show its window afterwards.
    void exitFromTheTrayWhileTheStartBoxIsOpen()
    {
        cv::SetMessageResponder([this](const cv::MessageRequest& request) {
            messages << request;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* starting = qobject_cast<TForm1*>(window); starting && starting->Pop1()) {
                    for (QAction* action : starting->Pop1()->actions()) {
                        if (action->objectName() == QStringLiteral("aaa1"))
                            action->trigger();
                    }
                }
            }
            return QMessageBox::Ok;
        });
        create(0);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, kStartFailure);
        QVERIFY(form->exitRequested());
        QVERIFY(!form->trayIcon());
        QVERIFY(!form->isVisible());
    }

    // What is stored is the card's own text, not what a display field made of it.
    void recordsTheCardsOwnText()
    {
        const QString address = QString::fromUtf16(u"北京市\u00A0东城区\r某街\u2028道\u20291号");
        const QByteArray text = cv::test::CardBlock::sample().set(52, 35, address).bytes();
        create(1001);
        reader->place(text);
        form->cycle().Timer1Timer();
        QVERIFY(form->cycle().postReadPending());
        form->cycle().Timer1Timer();
        QCOMPARE(ui().txtCard->text(), QStringLiteral("读卡成功！请放下一张！"));
        cv::test::RawDb raw(path(cv::kDatabaseFileName));
        QCOMPARE(raw.value(QStringLiteral("SELECT Address FROM citizen")).toString(), address);
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 1);
    }

    // Exit: the settings reach FillInfo.ini, the reader's port is closed, the tray icon goes and the
    // window closes for good.
    void exitSavesSettingsAndClosesThePort()
    {
        create(1001);
        QSignalSpy exited(form.get(), &TForm1::exited);
        form->settings().bAutoHide = true;
        form->settings().nAutoHideTime = 7;
        form->settings().MaxRecord = 123;
        reader->clearLog();

        form->SpeedButton4Click();

        QCOMPARE(exited.size(), 1);
        QVERIFY(!form->trayIcon());
        QVERIFY(!form->cycle().reading());
        QVERIFY(!form->cycle().Timer1().isActive());
        QVERIFY(form->cycle().exiting());
        QVERIFY(reader->log().contains(QStringLiteral("SDT_ClosePort 1001 144")));
        cv::FillComponent saved;
        cv::SettingsFile(path(cv::kSettingsFileName)).LoadSettings(saved);
        QCOMPARE(saved.bAutoHide, true);
        QCOMPARE(saved.nAutoHideTime, 7);
        QCOMPARE(saved.MaxRecord, 123);
        QVERIFY(messages.isEmpty());
    }

    // An open settings dialog hands its delay fields over at exit; texts that are no number give
    // the defaults.
    void exitTakesOverTheSettingsDialogsDelays()
    {
        create(0);
        QWidget dialog;
        dialog.show();
        cv::CompanionWindows companions;
        companions.settingsDialog = &dialog;
        companions.settingsDialogDelayTexts = [] { return std::pair{QString(), QStringLiteral("x9")}; };
        form->setCompanions(companions);
        form->settings().nAutoHideTime = 30;
        form->settings().nAutoClearTime = 40;
        form->SpeedButton4Click();
        cv::FillComponent saved;
        cv::SettingsFile(path(cv::kSettingsFileName)).LoadSettings(saved);
        QCOMPARE(saved.nAutoHideTime, 5);
        QCOMPARE(saved.nAutoClearTime, 15);
    }

    // A save that does not reach the file is said, not passed over; the program still ends.
    void exitReportsAFailedSave()
    {
        create(0);
        messages.clear();
        QVERIFY(QDir().mkdir(path(cv::kSettingsFileName))); // a folder where the file should be
        QSignalSpy exited(form.get(), &TForm1::exited);
        form->SpeedButton4Click();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].text.startsWith(QStringLiteral("设置未能保存")));
        QCOMPARE(messages[0].icon, QMessageBox::Warning);
        QCOMPARE(exited.size(), 1);
    }

    // A message box steps every topmost window back while it is open, and gives their place back.
    void messageBoxStepsTopmostWindowsBack()
    {
        create(0);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        cv::SetTopmost(form.get(), true);
        bool topmostDuringBox = true;
        cv::SetMessageResponder([&](const cv::MessageRequest& request) {
            topmostDuringBox = cv::IsTopmost(form.get());
            messages << request;
            return QMessageBox::No;
        });
        const auto answer = form->ShowMessageBox(QStringLiteral("问题"), QStringLiteral("确认信息"),
                                                 QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(answer, QMessageBox::No);
        QVERIFY(!topmostDuringBox);
        QVERIFY(cv::IsTopmost(form.get()));
        QCOMPARE(messages.last().buttons, QMessageBox::Yes | QMessageBox::No);
    }

    // While the window shows, the tray menu greys the about and browser items, and the window
    // comes forward after the menu; with the window hidden, only what does not exist stays grey.
    void trayRightClick()
    {
        create(0);
        auto* menu = form->Pop1();
        auto action = [&](const char* name) { return menu->findChild<QAction*>(QString::fromLatin1(name)); };
        struct Seen
        {
            bool n1, n2, n3, aaa1;
        } seen{};
        auto closeMenuNoting = [&] {
            QTimer::singleShot(0, menu, [&] {
                seen = {action("N1")->isEnabled(), action("N2")->isEnabled(), action("N3")->isEnabled(),
                        action("aaa1")->isEnabled()};
                menu->close();
            });
        };

        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        closeMenuNoting();
        form->trayRightClick();
        QVERIFY(!seen.n1 && !seen.n2 && seen.n3 && seen.aaa1);
        QVERIFY(cv::IsTopmost(form.get()));

        form->hide();
        cv::SetTopmost(form.get(), false);
        closeMenuNoting();
        form->trayRightClick();
        QVERIFY(!seen.n1 && !seen.n2 && seen.n3 && seen.aaa1);
        QVERIFY(!form->isVisible());
    }

    // SpeedButton5 shows the management fields, and hides them again with their markers.
    void managementFieldsToggle()
    {
        create(0);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QList<QWidget*> fields = {ui().Label12,  ui().Label4,   ui().Label6,  ui().Label11,
                                        ui().esCardGL, ui().esCardSN, ui().esCardDN};
        QVERIFY(!form->managementFieldsShown());
        QTest::mouseClick(ui().SpeedButton5, Qt::LeftButton);
        QVERIFY(form->managementFieldsShown());
        for (QWidget* w : fields)
            QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        ui().S11->show();
        QTest::mouseClick(ui().SpeedButton5, Qt::LeftButton);
        QVERIFY(!form->managementFieldsShown());
        for (QWidget* w : fields)
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        QVERIFY(!ui().S11->isVisible());
    }

    // The rare-character font replaces the family of five fields when it is installed, and keeps
    // each field's size; otherwise the program's own font draws the character.
    void rareCharacterFont_data()
    {
        QTest::addColumn<QByteArray>("font");
        QTest::addColumn<QString>("expected");
        QTest::newRow("installed") << QByteArray("Noto Serif CJK SC") << "Noto Serif CJK SC";
        QTest::newRow("not installed") << QByteArray("No Such Font 12345") << "Cardverify Rare Characters";
        QTest::newRow("default") << QByteArray() << "Cardverify Rare Characters";
    }
    void rareCharacterFont()
    {
        QFETCH(QByteArray, font);
        QFETCH(QString, expected);
        if (!QFontDatabase::families().contains(QString::fromLatin1(font)) && font == "Noto Serif CJK SC")
            QSKIP("the font is not installed here");
        if (!font.isEmpty())
            writeIni("[RarelyFont]\nFont=" + font + "\n");
        create(0);
        QCOMPARE(form->rareFontName(), expected);
        form->show();
        for (QWidget* field : {static_cast<QWidget*>(ui().esName), static_cast<QWidget*>(ui().esFolk),
                               static_cast<QWidget*>(ui().esAddr), static_cast<QWidget*>(ui().esIssue),
                               static_cast<QWidget*>(ui().esNewAddr)})
            QCOMPARE(field->font().family(), expected);
        QCOMPARE(ui().esName->font().pixelSize(), 16);
        QCOMPARE(ui().esIssue->font().pixelSize(), 12);
        QVERIFY(ui().esSex->font().family() != expected);
    }

    // The first character of the name of ethnic code 60 is drawn, in the display field and in any
    // other text of the program (a report, a list) set in one of the Chinese fonts.
    void rareCharacterIsDrawn_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("display field") << QString();
        QTest::newRow("WenQuanYi Micro Hei") << "WenQuanYi Micro Hei";
        QTest::newRow("宋体") << "宋体";
    }
    void rareCharacterIsDrawn()
    {
        QFETCH(QString, family);
        create(0);
        QFont font = ui().esFolk->font();
        if (!family.isEmpty())
            font = QFont(family);
        font.setPixelSize(40);
        // Ink of the character alone, drawn over a blank square.
        QImage picture(60, 60, QImage::Format_RGB32);
        picture.fill(Qt::white);
        {
            QPainter painter(&picture);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QRect(0, 0, 60, 60), Qt::AlignCenter, QString(QChar(0xE26F)));
        }
        int ink = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                ink += qGray(picture.pixel(x, y)) < 128;
        QVERIFY2(ink > 150, qPrintable(QString::number(ink)));
        // Not the empty box of a missing glyph: the left part (亻) is apart from the right (革).
        int column = 0;
        for (int x = 0; x < picture.width() && column == 0; ++x) {
            for (int y = 0; y < picture.height(); ++y)
                column += qGray(picture.pixel(x, y)) < 128;
            if (column > 0)
                QVERIFY(column < 40);
        }
    }

    // Pictures named by the settings file replace the form's own; a missing one leaves it.
    void backgroundPictures()
    {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(path(QStringLiteral("bk.png"))));
        writeIni("[BackGround]\nbkPic=bk.png\nLogoPic=missing.png\n");
        create(0);
        QCOMPARE(ui().Image3->pixmap().size(), QSize(40, 30));
        QCOMPARE(ui().Image4->pixmap().size(), QSize(306, 332));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_forms_mainwindow.moc"
