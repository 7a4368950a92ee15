#include "DataDirectory.h"
#include "Database.h"
#include "Fetup.h"
#include "Gbk.h"
#include "MessageBox.h"
#include "ReportBackup.h"
#include "SingleInstance.h"
#include "UComSet.h"
#include "Ubaksee.h"
#include "Umain.h"
#include "Ureport.h"
#include "Usee.h"
#include "WindowStacking.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTextStream>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cardverify"));
    // Task bars match the window to the menu entry (cardverify.desktop) and show its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("cardverify"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/icon-256.png")));
    // The window lives on in the tray when hidden; the exit command ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program speaks Chinese, and so do Qt's own parts of it: the buttons of its message boxes
    // ("是(&Y)", as its questions name them), its file, page setup and print dialogs. Without the
    // translations installed they stay English and the program works all the same.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    // Settings, exports and region names are GBK: without the codec they would all come out empty.
    if (!cv::gbk::available()) {
        cv::ShowMessageBox(
            nullptr,
            QStringLiteral("本机的 Qt 缺少 GBK 编码（需要带 ICU 的 Qt Core），程序无法读写设置和导出文件。"),
            cv::TForm1::kCaption, QMessageBox::Critical);
        return 1;
    }

    cv::SingleInstance instance(QStringLiteral("KQ905"));
    switch (instance.claim()) {
    case cv::SingleInstance::Claim::First:
        break;
    case cv::SingleInstance::Claim::OtherShown:
        QTextStream(stderr) << cv::TForm1::kCaption << QStringLiteral("已在运行，已将其窗口调到前面。\n");
        return 0;
    case cv::SingleInstance::Claim::OtherSilent:
        QTextStream(stderr) << cv::TForm1::kCaption << QStringLiteral("已在运行，但它没有应答。\n");
        return 0;
    }

    const QString stranded =
        cv::ReadOnlyProgramFolderProblem(QApplication::applicationDirPath(), cv::UserDataHome());
    if (!stranded.isEmpty()) {
        cv::ShowMessageBox(nullptr, stranded, cv::TForm1::kCaption, QMessageBox::Critical);
        return 1;
    }
    const QString dataDir = cv::ChooseDataDirectory(QApplication::applicationDirPath(), cv::UserDataHome());
    if (dataDir.isEmpty() || !QDir::setCurrent(dataDir)) {
        cv::ShowMessageBox(nullptr,
                           QStringLiteral("找不到可写的数据目录：") + QApplication::applicationDirPath(),
                           cv::TForm1::kCaption, QMessageBox::Critical);
        return 1;
    }

    // A backup copy that a crash cut short left personal data in its target folder.
    cv::RemoveUnfinishedBackups(dataDir);

    if (const QString problem = cv::SettingsFileProblem(dataDir); !problem.isEmpty())
        cv::ShowMessageBox(nullptr, problem, cv::TForm1::kCaption, QMessageBox::Warning);

    cv::Database database;
    QString error;
    if (!database.open(dataDir, &error)) {
        cv::ShowMessageBox(nullptr, error, cv::TForm1::kCaption, QMessageBox::Critical);
        return 1;
    }

    // A second start may ask while the window is still being made (a box of its creation open), so
    // the handler is there before the window: it finds the window, hidden or not, once it exists.
    QObject::connect(&instance, &cv::SingleInstance::showRequested, &app, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<cv::TForm1*>(window))
                cv::BringForward(form);
        }
    });
    cv::TForm1 form(dataDir, database);
    // The exit command can come from the tray while a box of the window's creation is open.
    if (form.exitRequested())
        return 0;
    // The records browser, the search dialog, the baud-rate dialog, the settings dialog and the backup
    // viewer follow the main window here, in this order, as they come.
    cv::CompanionWindows companions;
    cv::TFreport browser(database, dataDir);
    cv::TFDlgSee searchDialog(&form);
    cv::AttachBrowser(companions, browser, searchDialog);
    cv::TFComSet baudDialog(&form);
    cv::TFSetup settingsDialog(form.settings(), form.countdowns(), dataDir, form.cycle(), baudDialog, &form);
    cv::AttachDialogs(companions, form, baudDialog, settingsDialog);
    cv::TBakSee backupViewer(dataDir, &form);
    companions.backupViewer = &backupViewer;
    cv::AttachBackupCommands(browser, backupViewer, dataDir);
    form.setCompanions(companions);
    QObject::connect(&form, &cv::TForm1::exited, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    form.show();
    return app.exec();
}
