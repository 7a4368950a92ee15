/*
 * Lets the user choose a database file, either from a list of recorded backups or through a file
 * dialog. Both ways end in Label2, whose text is the dialog's only result. Each time the program
 * shows the window, showEvent has FormShow rebuild the list from the settings file, while Label2
 * keeps its earlier choice. OK and Cancel merely close the dialog and leave Label2 alone, so the
 * caller has to check which of them was pressed.
 */
#include "Ubaksee.h"

#include "Backup.h"
#include "FileDialog.h"
#include "SettingsFile.h"
#include "UComSet.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QShowEvent>
#include <QSignalBlocker>

namespace cv {

namespace {

// The default for m_chooseFile. A cancelled dialog gives an empty string, which BitBtn3Click takes
// as no choice.
QString chooseDatabaseFile(QWidget* parent)
{
    FileDialog OpenDialog1(parent);
    OpenDialog1.setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1.setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1.setFileMode(QFileDialog::ExistingFile);
    OpenDialog1.setNameFilter(kDatabaseFileFilter);
    if (OpenDialog1.exec() != QDialog::Accepted)
        return {};
    return OpenDialog1.selectedFiles().value(0);
}

} // namespace

TBakSee::TBakSee(const QString& programDir, QWidget* mainWindow)
    : m_programDir(programDir), m_mainWindow(mainWindow), m_chooseFile(chooseDatabaseFile)
{
    ui.setupUi(this);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());

    ui.mlist->setColumnWidth(0, 125);
    ui.mlist->setColumnWidth(1, 200);
    ui.mlist->verticalHeader()->setDefaultSectionSize(18);
    // A long path shows its end, where the file name is.
    ui.mlist->setTextElideMode(Qt::ElideLeft);

    connect(ui.mlist, &QTableWidget::itemSelectionChanged, this, &TBakSee::mlistSelectItem);
    connect(ui.BitBtn3, &QPushButton::clicked, this, &TBakSee::BitBtn3Click);
    connect(ui.OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui.CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TBakSee::setFileChooser(std::function<QString(QWidget* parent)> chooser)
{
    // An empty function brings back the standard dialog; calling an empty std::function would
    // throw.
    m_chooseFile = chooser ? std::move(chooser) : chooseDatabaseFile;
}

void TBakSee::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, such as a restore after minimising;
    // they must neither refill the list nor move the window.
    if (!event->spontaneous()) {
        FormShow();
        // By now the window has its native handle, which PlaceOverWindow needs to tie it to the
        // main window.
        PlaceOverWindow(this, m_mainWindow);
    }
    QDialog::showEvent(event);
}

void TBakSee::FormShow()
{
    // Emptying the list is no change of choice: the file chosen last stays in Label2.
    const QSignalBlocker blocker(ui.mlist);
    ui.mlist->clearContents();
    ui.mlist->setRowCount(0);
    const SettingsFile settings(QDir(m_programDir).filePath(kSettingsFileName));
    for (const BackupEntry& entry : settings.readBackupList()) {
        // Skipped entries leave no gap: if the second of three files is gone, rows 0 and 1 hold
        // the first and third entries. A row number is therefore no index into the backup list.
        if (entry.mdb.isEmpty() || !QFileInfo::exists(entry.mdb))
            continue;
        const int row = ui.mlist->rowCount();
        ui.mlist->insertRow(row);
        ui.mlist->setItem(row, 0, new QTableWidgetItem(entry.date));
        // The cell keeps the path as recorded, because mlistSelectItem reads it back from here;
        // only the tooltip gets native separators.
        auto* file = new QTableWidgetItem(entry.mdb);
        file->setToolTip(QDir::toNativeSeparators(entry.mdb));
        ui.mlist->setItem(row, 1, file);
    }
    ui.mlist->clearSelection();
    ui.mlist->setCurrentItem(nullptr);
}

void TBakSee::mlistSelectItem()
{
    // A click on the date counts too: whichever cell is selected, its row leads to the path in
    // column 1. With nothing selected, Label2 is emptied.
    const QList<QTableWidgetItem*> selected = ui.mlist->selectedItems();
    const QTableWidgetItem* file = selected.isEmpty() ? nullptr : ui.mlist->item(selected.first()->row(), 1);
    // The listed path whole: a backup named X.MDB.TXT, or one in a folder called *.mdb, is still
    // the file that was written.
    ui.Label2->setText(file ? ViewerPath(file->text()) : QString());
}

void TBakSee::BitBtn3Click()
{
    const QString picked = m_chooseFile(this);
    if (!picked.isEmpty())
        ui.Label2->setText(ViewerPath(picked));
}

} // namespace cv
