#pragma once

#include "Backup.h"
#include "BackupCommand.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace cv {

class TBakSee;
class TFreport;

// The records browser's "备份" (ToolButton11), "查看" (ToolButton12) and "缺省" (ToolButton13), and
// the viewer connection SeeDcon of a viewed backup. Lives as long as the browser.
class ReportBackup : public QObject
{
    Q_OBJECT

public:
    ReportBackup(TFreport& browser, TBakSee& viewer, const QString& programDir);
    ~ReportBackup() override;

    void ToolButton11Click(); // backup
    void ToolButton12Click(); // view a backup
    void ToolButton13Click(); // back to the current database

    // The backup viewed now, or null.
    const ReadOnlyDatabase* SeeDcon() const { return m_seeDcon.get(); }

    // Tests answer the save dialog here; by default it is shown. Returns the path, or empty.
    std::function<QString(const QString& proposedName)> chooseTarget;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString runSaveDialog(const QString& proposedName);
    void showCurrentDatabaseButtons(bool current);
    // After the current database was emptied, and on returning to it.
    void emptyCardPanelAndPreview();

    QPointer<TFreport> m_browser;
    QPointer<TBakSee> m_viewer;
    QString m_programDir;
    std::unique_ptr<ReadOnlyDatabase> m_seeDcon;
};

// Creates the browser's backup commands and connects them; they are freed with the browser.
ReportBackup* AttachBackupCommands(TFreport& browser, TBakSee& viewer, const QString& programDir);

} // namespace cv
