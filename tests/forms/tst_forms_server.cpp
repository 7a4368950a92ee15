// The main window and the settings dialog with a shared server: a real PostgreSQL server of the
// test's own, a desk's window reading cards from the virtual reader.

#include "CardBlock.h"
#include "Database.h"
#include "Fetup.h"
#include "MessageBox.h"
#include "Outbox.h"
#include "PgServer.h"
#include "ProgramDirectory.h"
#include "ReadingCycle.h"
#include "RecordsFixture.h"
#include "ServerSync.h"
#include "SettingsFile.h"
#include "UComSet.h"
#include "Umain.h"
#include "VirtualReader.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using cv::TForm1;
using cv::test::PgServer;

namespace {

const QString kConnected = QStringLiteral("服务器已连接");
const QString kCardRead = QStringLiteral("读卡成功！请放下一张！");
constexpr int kServerWaitMs = 20000; // a first connection, a retry after a fault

QString card(int n)
{
    return QStringLiteral("11010119800501%1").arg(n, 4, 10, QLatin1Char('0'));
}

} // namespace

class TestFormsServer : public QObject
{
    Q_OBJECT

    PgServer m_pg;
    int m_databases = 0;
    QString m_database; // this test's database on the server
    QTemporaryDir templateDir;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<cv::test::VirtualReader> reader;
    std::unique_ptr<cv::Database> db;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<cv::TFComSet> baud;
    std::unique_ptr<cv::TFSetup> setup;
    QList<cv::MessageRequest> messages;

    QString iniPath() const { return QDir(dir->path()).filePath(cv::kSettingsFileName); }
    const cv::Ui::TForm1& ui() const { return form->widgets(); }
    QString serverLine() const { return ui().ServerStatus->text(); }

    // The desk's window as the program makes it, with the settings dialog attached and the reader
    // on USB; server: the section written to FillInfo.ini first.
    void create(const std::optional<cv::ServerSettings>& server)
    {
        if (server)
            QVERIFY(cv::SettingsFile(iniPath()).writeServer(*server).ok());
        reader->plug(1001);
        db = std::make_unique<cv::Database>();
        QString error;
        QVERIFY2(db->open(dir->path(), &error), qPrintable(error));
        form = std::make_unique<TForm1>(dir->path(), *db);
        form->setTrayHostCheck([] { return true; });
        baud = std::make_unique<cv::TFComSet>(form.get());
        setup = std::make_unique<cv::TFSetup>(form->settings(), form->countdowns(), dir->path(),
                                              form->cycle(), *baud, form.get());
        cv::CompanionWindows companions;
        cv::AttachDialogs(companions, *form, *baud, *setup);
        form->setCompanions(companions);
    }

    void read(int n)
    {
        reader->place(cv::test::CardBlock::sample().set(122, 18, card(n)).bytes());
        form->cycle().Timer1Timer();
        form->cycle().Timer1Timer();
        QCOMPARE(ui().txtCard->text(), kCardRead);
    }

    qint64 onServer(const QString& number = QString())
    {
        return m_pg
            .value(
                number.isEmpty()
                    ? QStringLiteral("SELECT count(*) FROM verification")
                    : QStringLiteral("SELECT count(*) FROM verification WHERE idcardnum = '%1'").arg(number),
                m_database)
            .toLongLong();
    }

    qint64 recordedHere()
    {
        cv::test::RawDb raw(db->filePath(), QStringLiteral("desk-count"));
        return raw.value(QStringLiteral("SELECT count(*) FROM CardTime")).toLongLong();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_pg.start(&error), qPrintable(error));
        QVERIFY2(cv::test::MakeTemplateDatabase(templateDir, &error), qPrintable(error));
    }

    void cleanupTestCase() { m_pg.stop(); }

    void init()
    {
        if (!m_pg.running()) {
            QString error;
            QVERIFY2(m_pg.start(&error), qPrintable(error));
        }
        m_database = QStringLiteral("site%1").arg(++m_databases);
        QVERIFY(m_pg.exec({QStringLiteral("CREATE DATABASE %1").arg(m_database)}));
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
        setup.reset();
        baud.reset();
        form.reset();
        db.reset();
        reader.reset();
        dir.reset();
        cv::SetMessageResponder({});
    }

    // Without a server the window is as it always was: no sending, no line, nothing added to the file.
    void withoutServerNothingChanges()
    {
        create(std::nullopt);
        read(1);
        QVERIFY(!form->serverSync());
        QVERIFY(ui().ServerStatus->isHidden());
        QCOMPARE(serverLine(), QString());
        QCOMPARE(form->trayIcon()->toolTip(), TForm1::kCaption);
        QVERIFY(!db->connection().tables().contains(QStringLiteral("ServerOutbox")));
    }

    // Connected: the line and the tray say so; a card read goes to the server and its own message
    // stays on the card's status line.
    void connectsAndSendsTheCard()
    {
        create(m_pg.settings(m_database));
        QVERIFY(form->serverSync());
        QVERIFY(!ui().ServerStatus->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(serverLine(), kConnected, kServerWaitMs);
        QCOMPARE(form->trayIcon()->toolTip(), TForm1::kCaption + u'\n' + kConnected);

        read(1);
        QTRY_COMPARE_WITH_TIMEOUT(onServer(card(1)), 1, kServerWaitMs);
        QCOMPARE(ui().txtCard->text(), kCardRead);
        QTRY_COMPARE_WITH_TIMEOUT(serverLine(), kConnected, kServerWaitMs);
        QVERIFY(messages.isEmpty());
    }

    // The server goes away: the line says so once, however many retries follow, and counts the card
    // that waits; when it is back the card goes up and the line says what was sent.
    void serverDownSaidOnceThenUploaded()
    {
        create(m_pg.settings(m_database));
        QTRY_COMPARE_WITH_TIMEOUT(serverLine(), kConnected, kServerWaitMs);
        QSignalSpy said(form->serverSync(), &cv::ServerSync::said);

        m_pg.stop();
        read(1);
        const QString unavailable = QStringLiteral("服务器不可用，1条记录待上传");
        QTRY_COMPARE_WITH_TIMEOUT(serverLine(), unavailable, kServerWaitMs);
        QCOMPARE(form->trayIcon()->toolTip(), TForm1::kCaption + u'\n' + unavailable);
        QCOMPARE(ui().txtCard->text(), kCardRead);
        // Retries after 1 s, 2 s and 4 s: still said once.
        QTest::qWait(7500);
        QStringList told;
        for (const QList<QVariant>& args : said)
            told << args.at(0).toString();
        QCOMPARE(told.filter(QStringLiteral("服务器不可用")).size(), 1);
        QCOMPARE(serverLine(), unavailable);

        QString error;
        QVERIFY2(m_pg.start(&error), qPrintable(error));
        QTRY_COMPARE_WITH_TIMEOUT(serverLine(), QStringLiteral("已上传（1条）"), 40000);
        QCOMPARE(onServer(card(1)), 1);
    }

    // Turned off in the settings: the sending stops and cards bring no entries; turned on again, a
    // new sending starts and the cards read meanwhile go up as well.
    void turnedOffAndOnInTheSettings()
    {
        create(m_pg.settings(m_database));
        QTRY_COMPARE_WITH_TIMEOUT(serverLine(), kConnected, kServerWaitMs);
        read(1);
        QTRY_COMPARE_WITH_TIMEOUT(onServer(card(1)), 1, kServerWaitMs);

        setup->show();
        setup->widgets().ServerEnabled->setChecked(false);
        setup->accept();
        QVERIFY(!form->serverSync());
        QVERIFY(ui().ServerStatus->isHidden());
        QCOMPARE(form->trayIcon()->toolTip(), TForm1::kCaption);
        QVERIFY(!cv::SettingsFile(iniPath()).readServer().enabled);

        read(2);
        QCOMPARE(recordedHere(), 2);
        QCOMPARE(cv::WaitingOutboxCount(db->connection()), 0);
        QTest::qWait(500);
        QCOMPARE(onServer(), 1);

        setup->show();
        setup->widgets().ServerEnabled->setChecked(true);
        setup->accept();
        QVERIFY(form->serverSync());
        QTRY_COMPARE_WITH_TIMEOUT(onServer(card(2)), 1, kServerWaitMs);
        QCOMPARE(onServer(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(serverLine(), kConnected, kServerWaitMs);
    }

    // Changed settings replace the sending: a desk name changed goes with the next card.
    void changedSettingsReplaceTheSending()
    {
        create(m_pg.settings(m_database));
        QTRY_COMPARE_WITH_TIMEOUT(serverLine(), kConnected, kServerWaitMs);
        setup->show();
        setup->widgets().ServerDesk->setText(QStringLiteral("二号窗口"));
        setup->accept();
        QVERIFY(form->serverSync());
        read(1);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_pg.value(QStringLiteral("SELECT count(*) FROM verification WHERE desk = '二号窗口'"),
                       m_database)
                .toLongLong(),
            1, kServerWaitMs);
    }

    // The connection test runs off the window's thread: the button waits greyed meanwhile, and the
    // result shows in the group, green when it connects and red with the reason when it does not.
    void connectionTestInTheDialog()
    {
        create(std::nullopt);
        setup->show();
        const cv::Ui::TFSetup& w = setup->widgets();
        w.ServerHost->setText(m_pg.socketDir());
        w.ServerPort->setValue(m_pg.port());
        w.ServerDatabase->setText(m_database);
        w.ServerUser->setText(PgServer::superUser());
        w.ServerSslMode->setCurrentText(QStringLiteral("disable"));

        QTest::mouseClick(w.ServerTest, Qt::LeftButton);
        QVERIFY(!w.ServerTest->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w.ServerTest->isEnabled(), kServerWaitMs);
        QVERIFY2(w.ServerTestResult->text().startsWith(QStringLiteral("连接成功")),
                 qPrintable(w.ServerTestResult->text()));
        QVERIFY(w.ServerTestResult->styleSheet().contains(QStringLiteral("#007a00")));

        w.ServerDatabase->setText(QStringLiteral("nosuchsite"));
        QTest::mouseClick(w.ServerTest, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.ServerTest->isEnabled(), kServerWaitMs);
        QVERIFY2(w.ServerTestResult->text().contains(QStringLiteral("没有这个数据库")),
                 qPrintable(w.ServerTestResult->text()));
        QVERIFY(w.ServerTestResult->styleSheet().contains(QStringLiteral("#c00000")));
        // Testing changes nothing: the file holds no server, the window does not send.
        QVERIFY(!cv::SettingsFile(iniPath()).readServer().enabled);
        QVERIFY(!form->serverSync());
    }
};

QTEST_MAIN(TestFormsServer)
#include "tst_forms_server.moc"
