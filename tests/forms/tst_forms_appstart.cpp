#include "DataDirectory.h"
#include "InstallLayout.h"
#include "SingleInstance.h"
#include "VirtualReader.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestAppStart : public QObject
{
    Q_OBJECT

private slots:
    void dataDirectory()
    {
        QTemporaryDir exeDir;
        QTemporaryDir home;
        // A writable program folder is the data folder itself: nothing is made elsewhere.
        QCOMPARE(cv::ChooseDataDirectory(exeDir.path(), home.path()),
                 QFileInfo(exeDir.path()).absoluteFilePath());
        QVERIFY(!QFileInfo::exists(QDir(home.path()).filePath(QStringLiteral("cardverify"))));

        // Otherwise the user's data folder, made readable by the user only.
        const QString missing = QDir(exeDir.path()).filePath(QStringLiteral("no-such-folder"));
        const QString chosen = cv::ChooseDataDirectory(missing, home.path());
        QCOMPARE(chosen, QDir(home.path()).filePath(QStringLiteral("cardverify")));
        QVERIFY(QFileInfo(chosen).isDir());
        QCOMPARE(QFile::permissions(chosen) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                               QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
        // Chosen again, it is taken as it is.
        QCOMPARE(cv::ChooseDataDirectory(missing, home.path()), chosen);

        QCOMPARE(cv::ChooseDataDirectory(missing, QString()), QString());
    }

    // An installed program (share/cardverify beside its bin/) keeps personal data in the user's
    // folder even when it could write its own (run as root), and finds read-only resources first
    // in its program directory, then in the install's share folder.
    void installedLayout()
    {
        QTemporaryDir prefix;
        QTemporaryDir home;
        QTemporaryDir programDir;
        const QDir root(prefix.path());
        QVERIFY(root.mkpath(QStringLiteral("bin")));
        const QString bin = root.filePath(QStringLiteral("bin"));
        QCOMPARE(cv::InstalledShareDirectory(bin), QString());
        QCOMPARE(cv::ChooseDataDirectory(bin, home.path()), QFileInfo(bin).absoluteFilePath());

        QVERIFY(root.mkpath(QStringLiteral("share/cardverify")));
        const QString share = QFileInfo(root.filePath(QStringLiteral("share/cardverify"))).absoluteFilePath();
        QCOMPARE(cv::InstalledShareDirectory(bin), share);
        QVERIFY(QFileInfo(bin).isWritable());
        QCOMPARE(cv::ChooseDataDirectory(bin, home.path()),
                 QDir(home.path()).filePath(QStringLiteral("cardverify")));

        const auto write = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("template") == 8;
        };
        const QString shipped = QDir(share).filePath(QStringLiteral("UFRtest.frf"));
        QVERIFY(write(shipped));
        QVERIFY(write(QDir(share).filePath(QStringLiteral("UFRpic.frf"))));
        const QString own = QDir(programDir.path()).filePath(QStringLiteral("UFRpic.frf"));
        QVERIFY(write(own));

        QCOMPARE(cv::FindResourceFile(QStringLiteral("UFRtest.frf"), programDir.path(), bin), shipped);
        QCOMPARE(cv::FindResourceFile(QStringLiteral("UFRpic.frf"), programDir.path(), bin), own);
        QCOMPARE(cv::FindResourceFile(QStringLiteral("missing.frf"), programDir.path(), bin), QString());
        // Not installed: only the program directory counts.
        QCOMPARE(cv::FindResourceFile(QStringLiteral("UFRtest.frf"), programDir.path(), programDir.path()),
                 QString());
        // Only plain file names: nothing outside the two folders is reached.
        const QString outside = root.filePath(QStringLiteral("outside.frf"));
        QVERIFY(write(outside));
        for (const QString& name : {QStringLiteral("../../outside.frf"), outside, QString(),
                                    QStringLiteral(".."), QStringLiteral("..\\..\\outside.frf")})
            QCOMPARE(cv::FindResourceFile(name, programDir.path(), bin), QString());
    }

    // A program folder that holds the records but cannot be written is not left silently for a
    // second, empty database elsewhere: the start says where the records are and what to do.
    void readOnlyProgramFolderWithRecords()
    {
        QTemporaryDir exeDir;
        QTemporaryDir home;
        QCOMPARE(cv::ReadOnlyProgramFolderProblem(exeDir.path(), home.path()), QString());
        QVERIFY(
            QFile(QDir(exeDir.path()).filePath(QStringLiteral("cardlog.mdb"))).open(QIODevice::WriteOnly));
        QCOMPARE(cv::ReadOnlyProgramFolderProblem(exeDir.path(), home.path()), QString()); // writable
        QVERIFY(QFile::setPermissions(exeDir.path(), QFile::ReadOwner | QFile::ExeOwner));
        const bool writable = QFileInfo(exeDir.path()).isWritable();
        const QString problem = cv::ReadOnlyProgramFolderProblem(exeDir.path(), home.path());
        QVERIFY(QFile::setPermissions(exeDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (writable)
            QSKIP("this user may write into read-only folders");
        QVERIFY2(problem.contains(QDir(exeDir.path()).filePath(QStringLiteral("cardlog.mdb"))),
                 qPrintable(problem));
        QVERIFY(problem.contains(QStringLiteral("不可写")));
        QVERIFY(problem.contains(QDir(home.path()).filePath(QStringLiteral("cardverify"))));
    }

    // A FillInfo.ini that is a FIFO is said at start rather than opened (which would hang).
    void settingsFileThatIsNoFile()
    {
        QTemporaryDir dir;
        QCOMPARE(cv::SettingsFileProblem(dir.path()), QString());
        const QString ini = QDir(dir.path()).filePath(QStringLiteral("FillInfo.ini"));
        QVERIFY(::mkfifo(QFile::encodeName(ini).constData(), 0600) == 0);
        const QString problem = cv::SettingsFileProblem(dir.path());
        QVERIFY2(problem.contains(ini) && problem.contains(QStringLiteral("不是普通文件")),
                 qPrintable(problem));
    }

    // Real starts of the program in one data folder: a second start asks the first to show its
    // window and ends with success while the first goes on. A first start that crashed (killed
    // outright, leaving its lock and socket behind) does not keep the next one out.
    void secondStartBringsTheFirstForward()
    {
        QTemporaryDir programDir;
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString program = QDir(programDir.path()).filePath(QStringLiteral("cardverify"));
        QVERIFY(QFile::copy(QStringLiteral(CARDVERIFY_PATH), program));
        cv::test::VirtualReader reader; // sets VREADER_DIR for every start
        reader.plug(1001);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString socket = QDir(runtime.path()).filePath(QStringLiteral("KQ905-%1").arg(::getuid()));

        for (const bool afterCrash : {false, true}) {
            QProcess first;
            first.setProcessEnvironment(env);
            first.setWorkingDirectory(QDir::tempPath());
            first.start(program, {});
            QVERIFY(first.waitForStarted());
            // The start holds the lock before it listens; a crashed start's lock names a dead process.
            const auto lockHolder = [&] {
                qint64 pid = 0;
                QString host, app;
                QLockFile(socket + QStringLiteral(".lock")).getLockInfo(&pid, &host, &app);
                return pid;
            };
            QTRY_COMPARE_WITH_TIMEOUT(lockHolder(), first.processId(), 20000);
            // It works in the program's folder, wherever it was started from.
            QTRY_VERIFY_WITH_TIMEOUT(
                QFileInfo::exists(QDir(programDir.path()).filePath(QStringLiteral("cardlog.mdb"))), 20000);
            if (!afterCrash)
                QVERIFY(QFileInfo::exists(socket));

            QProcess second;
            second.setProcessEnvironment(env);
            second.start(program, {});
            QVERIFY(second.waitForFinished(30000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            QVERIFY2(QString::fromUtf8(second.readAllStandardError())
                         .contains(QStringLiteral("已将其窗口调到前面")),
                     "the first start did not answer the show request");
            QCOMPARE(first.state(), QProcess::Running);

            first.kill();
            QVERIFY(first.waitForFinished());
        }
    }
};

QTEST_MAIN(TestAppStart)
#include "tst_forms_appstart.moc"
