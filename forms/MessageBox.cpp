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

    // A box of the main window (a card's) while the operator works in another of the program's
    // windows, the browser, stands over that window: the window manager would raise the main window
    // with the box, over the browser, and give it the focus afterwards.
    QPointer<QWidget> over = owner;
    QWidget* active = QApplication::activeWindow();
    if (owner && active && active->isVisible() && active != owner->window())
        over = active;

    QMessageBox::StandardButton pressed;
    if (responder()) {
        pressed = responder()(MessageRequest{text, caption, icon, buttons, owner});
    } else {
        QMessageBox box(icon, caption, text, buttons, over);
        pressed = static_cast<QMessageBox::StandardButton>(box.exec());
    }

    for (const QPointer<QWidget>& w : stepped) {
        if (w)
            SetTopmost(w, true);
    }
    // Back on top of the windows that took their places again.
    if (over && over != owner && over->isVisible())
        over->raise();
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
