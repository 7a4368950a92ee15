// The whole way on a desktop of the test's own (with-desktop.sh): the operator drags the main
// window's markers onto a zenity form and a Qt form with the mouse, the picks survive a restart,
// and cards read from the virtual reader are typed into the forms, also while one of them hangs.
#include "CardBlock.h"
#include "Database.h"
#include "MessageBox.h"
#include "ReadingCycle.h"
#include "SettingsFile.h"
#include "TargetPicking.h"
#include "Umain.h"
#include "VirtualReader.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

// Last: it brings Xlib, whose macros would break the headers above.
#include "Desktop.h"

using cv::TForm1;
using namespace cv::test;

namespace {

const QString kZenityCaption = QStringLiteral("入住登记");
const QString kQtCaption = QStringLiteral("旅客信息 (Qt)");
const QString kReadOk = QStringLiteral("读卡成功！请放下一张！");

} // namespace

class TestAutoFillDesktopWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<VirtualReader> reader;
    std::unique_ptr<cv::Database> db;
    std::unique_ptr<TForm1> form;
    QList<cv::MessageRequest> messages;
    QProcess zenity;
    QProcess qtForm;
    QMap<int, QString> qtTexts;
    Pointer pointer;

    const cv::Ui::TForm1& ui() const { return form->widgets(); }
    cv::WindowSystem& windows() { return cv::ActiveWindowSystem(); }

    // The program as it starts: the window, reading from the reader on USB port 1001, on the left.
    void start()
    {
        db = std::make_unique<cv::Database>();
        QString error;
        QVERIFY2(db->open(dir.path(), &error), qPrintable(error));
        form = std::make_unique<TForm1>(dir.path(), *db);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->move(10, 10);
        QVERIFY(QTest::qWaitFor([&] { return ui().esName->mapToGlobal(QPoint()).x() < 420; }, 5000));
        QVERIFY(form->cycle().reading());
    }

    void stop()
    {
        form.reset();
        db.reset();
    }

    QMap<int, QString> qtFormTexts()
    {
        static const QRegularExpression line(QStringLiteral("^text (\\d+) (.*)$"));
        for (const QByteArray& raw : qtForm.readAllStandardOutput().split('\n')) {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
            if (m.hasMatch())
                qtTexts[m.captured(1).toInt()] = m.captured(2);
        }
        return qtTexts;
    }

    // The text zenity's edit box field holds now.
    QString zenityText(int field)
    {
        const std::optional<cv::TopWindow> top = windows().findTopWindow(kZenityCaption);
        const QList<QRect> edits = editsOf(zenity.processId(), kZenityCaption);
        if (!top || field >= edits.size())
            return QStringLiteral("<no window>");
        return windows().controlText(*top, edits[field].center()).value_or(QStringLiteral("<no text>"));
    }

    // Places a card and waits until the cycle has read it.
    void readCard(const QString& name, const QString& id)
    {
        reader->place(CardBlock::sample().set(0, 15, name).set(122, 18, id).bytes());
        QVERIFY(QTest::qWaitFor([&] { return ui().esName->text() == name; }, 10000));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(pointer.usable(), "X test events are not available on this display");
        reader = std::make_unique<VirtualReader>();
        reader->plug(1001);
        cv::SetMessageResponder([this](const cv::MessageRequest& request) {
            messages << request;
            return QMessageBox::Ok;
        });

        zenity.start(QStringLiteral("zenity"),
                     {QStringLiteral("--forms"), QStringLiteral("--title=") + kZenityCaption,
                      QStringLiteral("--add-entry=姓名"), QStringLiteral("--add-entry=性别"),
                      QStringLiteral("--add-entry=出生"), QStringLiteral("--add-entry=公民身份号码")});
        QProcessEnvironment qtEnv = QProcessEnvironment::systemEnvironment();
        qtEnv.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        qtForm.setProcessEnvironment(qtEnv);
        qtForm.start(QStringLiteral(FILLFORM_PATH), {kQtCaption, QStringLiteral("住址")});
        QVERIFY(QTest::qWaitFor(
            [&] { return windows().findTopWindow(kZenityCaption) && windows().findTopWindow(kQtCaption); },
            20000));
        pointer.moveWindow(windows().findTopWindow(kZenityCaption)->window, QPoint(860, 40));
        pointer.moveWindow(windows().findTopWindow(kQtCaption)->window, QPoint(860, 700));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<QRect> z = editsOf(zenity.processId(), kZenityCaption);
                const QList<QRect> q = editsOf(qtForm.processId(), kQtCaption);
                return z.size() == 4 && q.size() == 1 && z[0].x() > 860 && q[0].y() > 700;
            },
            20000));
        start();
    }

    void cleanupTestCase()
    {
        stop();
        for (QProcess* p : {&zenity, &qtForm}) {
            ::kill(pid_t(p->processId()), SIGCONT);
            p->kill();
            p->waitForFinished();
        }
        cv::SetMessageResponder({});
    }

    // Markers 1, 2, 4 and 6 onto zenity's four entries, marker 5 onto the Qt form's edit: each
    // release over another program is seen by the marker that was pressed.
    void dragMarkers()
    {
        ui().SpeedButton3->click();
        QCOMPARE(ui().SpeedButton3->text(), QStringLiteral("保存设置"));
        const QList<QRect> z = editsOf(zenity.processId(), kZenityCaption);
        const QRect q = editsOf(qtForm.processId(), kQtCaption).value(0);
        const QList<std::pair<QLabel*, QRect>> drags = {
            {ui().S1, z[0]}, {ui().S2, z[1]}, {ui().S4, z[2]}, {ui().S6, z[3]}, {ui().S5, q}};
        for (const auto& [marker, edit] : drags) {
            messages.clear();
            QVERIFY(pointer.drag(marker->mapToGlobal(marker->rect().center()), edit.center()));
            QVERIFY2(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 5000),
                     qPrintable(marker->objectName()));
            const cv::FillComponentInfo& target =
                form->settings().Targets[cv::MarkerTarget(marker->objectName()) - 1];
            QVERIFY2(target.CanFill, qPrintable(messages[0].text));
            QCOMPARE(messages[0].text, cv::PickInfoText(target));
            QVERIFY(!QApplication::overrideCursor());
        }
        form->settings().AutoFill = true;
        ui().SpeedButton3->click();
        QCOMPARE(ui().SpeedButton3->text(), QStringLiteral("设置目标"));
    }

    // After a restart the picks come from FillInfo.ini; the forms have moved meanwhile. A card
    // appears in both forms, and zenity hands the four values over when its OK button is pressed.
    void cardIsTypedAfterRestart()
    {
        const cv::FillComponent picked = form->settings();
        stop();
        start();
        QCOMPARE(form->settings(), picked);

        pointer.moveWindow(windows().findTopWindow(kZenityCaption)->window, QPoint(900, 120));
        QVERIFY(QTest::qWaitFor(
            [&] { return editsOf(zenity.processId(), kZenityCaption).value(0).y() > 160; }, 5000));

        readCard(QStringLiteral("张三"), QStringLiteral("110101198005010018"));
        QVERIFY(QTest::qWaitFor([&] { return zenityText(3) == QStringLiteral("110101198005010018"); }, 5000));
        QCOMPARE(zenityText(0), QStringLiteral("张三"));
        QCOMPARE(zenityText(1), QStringLiteral("男"));
        QCOMPARE(zenityText(2), QStringLiteral("1980-05-01"));
        QVERIFY(QTest::qWaitFor([&] { return qtFormTexts().value(1) == ui().esAddr->toPlainText(); }, 5000));
        QCOMPARE(qtFormTexts().value(1), QStringLiteral("北京市东城区某街道1号"));
    }

    // With the Qt form frozen, the next card is still read and typed into zenity; once the form
    // answers again, it gets the card after that.
    void frozenTargetDoesNotStopReading()
    {
        ::kill(pid_t(qtForm.processId()), SIGSTOP);
        readCard(QStringLiteral("李四"), QStringLiteral("11010119800501003X"));
        QVERIFY(QTest::qWaitFor([&] { return zenityText(0) == QStringLiteral("李四"); }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return ui().txtCard->text() == kReadOk; }, 5000));
        readCard(QStringLiteral("王五"), QStringLiteral("110101198005010051"));
        QVERIFY(QTest::qWaitFor([&] { return zenityText(0) == QStringLiteral("王五"); }, 5000));

        ::kill(pid_t(qtForm.processId()), SIGCONT);
        reader->place(CardBlock::sample()
                          .set(0, 15, QStringLiteral("赵六"))
                          .set(52, 35, QStringLiteral("天津市和平区"))
                          .set(122, 18, QStringLiteral("110101198005010078"))
                          .bytes());
        QVERIFY(
            QTest::qWaitFor([&] { return qtFormTexts().value(1) == QStringLiteral("天津市和平区"); }, 10000));

        QVERIFY(pressButtonOf(zenity.processId(), kZenityCaption, QStringLiteral("OK")));
        QVERIFY(zenity.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(zenity.readAllStandardOutput()).trimmed(),
                 QStringLiteral("赵六|男|1980-05-01|110101198005010078"));
    }
};

QTEST_MAIN(TestAutoFillDesktopWindow)
#include "tst_autofill_desktop_window.moc"
