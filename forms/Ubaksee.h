#pragma once

#include "ui_Ubaksee.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

namespace cv {

// "备份查看": the backups recorded in FillInfo.ini whose files are still there, or a file picked by
// hand. Made once at start and kept, so the file chosen last (Label2) is offered again.
class TBakSee : public QDialog
{
    Q_OBJECT

public:
    explicit TBakSee(const QString& programDir, QWidget* mainWindow = nullptr);

    const Ui::TBakSee& widgets() const { return ui; }

    // What "查  看" opens: the text of Label2.
    QString chosenFile() const { return ui.Label2->text(); }

    // Replaces the open-file dialog of "手动浏览" (tests); it returns the chosen path, or empty.
    void setFileChooser(std::function<QString(QWidget* parent)> chooser);

    void FormShow();
    void mlistSelectItem();
    void BitBtn3Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::TBakSee ui;
    QString m_programDir;
    QPointer<QWidget> m_mainWindow;
    std::function<QString(QWidget* parent)> m_chooseFile;
};

} // namespace cv
