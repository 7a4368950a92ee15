#include "WindowStacking.h"

#include <QApplication>
#include <QDialog>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace cv {

void SetTopmost(QWidget* window, bool topmost)
{
    if (!window || IsTopmost(window) == topmost)
        return;
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, topmost);
    if (QWindow* handle = window->windowHandle()) {
        // Changing the flags of the existing native window keeps it mapped where it is;
        // QWidget::setWindowFlags would hide and re-create it.
        window->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        const QRect geometry = window->geometry();
        window->setWindowFlags(flags);
        window->setGeometry(geometry);
    }
}

bool IsTopmost(const QWidget* window)
{
    return window && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

QWidget* FindTopLevelByCaption(const QString& caption)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == caption)
            return w;
    }
    return nullptr;
}

void BringForward(QWidget* window)
{
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void BringUpQuietly(QWidget* window)
{
    if (!window)
        return;
    // Qt::WA_ShowWithoutActivating reaches the native window only when that is made; this is the
    // window's own switch behind it, read at each showing (on X11: a user time of 0, which the
    // window manager takes as "do not focus").
    window->winId();
    QWindow* handle = window->windowHandle();
    handle->setProperty("_q_showWithoutActivating", true);
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    handle->setProperty("_q_showWithoutActivating", QVariant());
}

int ExecOver(QDialog* dialog, QWidget* window)
{
    if (!dialog)
        return QDialog::Rejected;
    const bool over = window && window->isVisible();
    if (over) {
        // The window manager raises a modal dialog together with the window it is transient
        // for, and gives that window the focus when it closes.
        dialog->winId();
        dialog->windowHandle()->setTransientParent(window->windowHandle());
    }
    const int result = dialog->exec();
    if (over && window->isVisible())
        window->activateWindow();
    return result;
}

} // namespace cv
