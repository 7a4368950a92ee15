#pragma once

#include "WindowSystem.h"

#include <QList>
#include <QRect>

namespace cv {

// A window system made of windows described in memory, for tests: it records every text it is
// asked to send and where, and keeps the texts in its controls so that they can be read back.
class TestWindowSystem : public WindowSystem
{
public:
    struct Control
    {
        QRect rect; // screen pixels
        QString className;
        NativeWindow window = 0; // its own window, 0 when the toolkit draws it
        bool editable = true;
        QString text;
    };

    struct Window
    {
        NativeWindow window = 0;
        QString caption;
        QRect frame; // screen pixels; its top-left corner is the reference corner
        qint64 pid = 0;
        bool answers = true; // false: the application hangs
        QList<Control> controls;
    };

    // One request to replace a control's text.
    struct Sent
    {
        QString caption; // of the top window the text went to
        QPoint point;
        QString text;
        SetTextResult result;
    };

    // Adds a window above those added before it; returns its index.
    int addWindow(const Window& window);
    Window& window(int index) { return m_windows[index]; }
    void moveWindow(int index, const QPoint& topLeft);

    // Something under the point that has no top window (the desktop, a bare window).
    void setBareWindowAt(const QRect& rect, NativeWindow window);

    void setUnavailableReason(const QString& reason) { m_reason = reason; }

    const QList<Sent>& sent() const { return m_sent; }
    void clearSent() { m_sent.clear(); }

    QString unavailableReason() override { return m_reason; }
    PointedControl controlAt(const QPoint& screenPos) override;
    std::optional<TopWindow> findTopWindow(const QString& caption) override;
    SetTextResult setControlText(const TopWindow& top, const QPoint& screenPos, const QString& text) override;
    std::optional<QString> controlText(const TopWindow& top, const QPoint& screenPos) override;

private:
    Window* byHandle(NativeWindow handle);
    static Control* controlIn(Window& window, const QPoint& screenPos);

    QList<Window> m_windows; // bottom to top
    QRect m_bareRect;
    NativeWindow m_bareWindow = 0;
    QString m_reason;
    QList<Sent> m_sent;
};

} // namespace cv
