#include "MessageBox.h"

#include "WindowStacking.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace cv {

namespace {

MessageResponder& responder()
{
    static MessageResponder instance;
    return instance;
}

} // namespace

void SetMessageResponder(MessageResponder r)
{
    responder() = std::move(r);
}

QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    // Guarded pointers: a window may go away while the box runs its own event loop.
    QList<QPointer<QWidget>> stepped;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && IsTopmost(w)) {
            SetTopmost(w, false);
            stepped.append(w);
        }
    }

    QMessageBox::StandardButton pressed;
    if (responder()) {
        pressed = responder()(MessageRequest{text, caption, icon, buttons, owner});
    } else {
        QMessageBox box(icon, caption, text, buttons, owner);
        pressed = static_cast<QMessageBox::StandardButton>(box.exec());
    }

    for (const QPointer<QWidget>& w : stepped) {
        if (w)
            SetTopmost(w, true);
    }
    return pressed;
}

QMessageBox::StandardButton ShowDialogMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                                 QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    if (responder())
        return responder()(MessageRequest{text, caption, icon, buttons, owner});
    QMessageBox box(icon, caption, text, buttons, owner);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace cv
