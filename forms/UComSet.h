#pragma once

#include "ui_UComSet.h"

#include <QDialog>
#include <QPointer>

namespace cv {

// Places a dialog over the middle of the main window and keeps it above that window, also while it
// steps back for a message box; a dialog already kept above another window (ExecOver) stays there. The
// program's dialogs are windows of their own rather than children of the main window, so that the main
// window's look does not spill into them.
void PlaceOverWindow(QWidget* dialog, const QWidget* window);

// The list of baud rates offered by the settings dialog's baud change. Made once at start and kept,
// so the rate chosen last is offered again.
class TFComSet : public QDialog
{
    Q_OBJECT

public:
    explicit TFComSet(QWidget* mainWindow = nullptr);

    const Ui::TFComSet& widgets() const { return ui; }

    // The rate in ComboBox1, when it is a whole positive number the reader can take.
    bool chosenRate(quint32* rate) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::TFComSet ui;
    QPointer<QWidget> m_mainWindow;
};

// A rate as typed: decimal digits only, from 1 to the largest 32-bit signed value (the setting that
// keeps it is signed).
bool ParseBaudRate(const QString& text, quint32* rate);

} // namespace cv
