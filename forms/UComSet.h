#pragma once

#include "ui_UComSet.h"

#include <QDialog>

namespace cv {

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

private:
    Ui::TFComSet ui;
};

// A rate as typed: decimal digits only, from 1 to the largest 32-bit signed value (the setting that
// keeps it is signed).
bool ParseBaudRate(const QString& text, quint32* rate);

} // namespace cv
