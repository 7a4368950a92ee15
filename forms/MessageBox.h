#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

namespace cv {

// One message box as the program asks for it.
struct MessageRequest
{
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QWidget* owner = nullptr;
};

// Answers message boxes instead of a person (tests); returns the button "pressed".
using MessageResponder = std::function<QMessageBox::StandardButton(const MessageRequest&)>;

// Installs a responder for every later message box; an empty one brings back real boxes.
void SetMessageResponder(MessageResponder responder);

// The program's message box: every window kept above the others steps back while the box is
// open, so that nothing covers it, and gets its place back afterwards. The box is modal and owned
// by owner (may be null before any window exists). Returns the button pressed.
QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                           QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// A box that a dialog kept above the others opens over itself: it stands above its owner, so no
// window steps back. Answered by the same responder.
QMessageBox::StandardButton ShowDialogMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                                 QMessageBox::Icon icon,
                                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok);

} // namespace cv
