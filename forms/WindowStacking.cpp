#include "WindowStacking.h"

#include <QApplication>
#include <QString>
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

} // namespace cv
