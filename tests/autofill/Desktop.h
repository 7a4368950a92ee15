#pragma once

// What the desktop tests need beside the program: the edit boxes of other applications as their
// accessibility trees show them, their buttons, and a mouse moved by X test events.
#include <atspi/atspi.h>

#include "WindowSystem.h"

#include <QCursor>
#include <QList>
#include <QRect>
#include <QString>
#include <QTest>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace cv::test {

// The edit boxes of an application's window, top to bottom, read from its accessibility tree.
inline void collectEdits(AtspiAccessible* node, QList<QRect>& edits, int depth)
{
    GError* error = nullptr;
    if (atspi_accessible_get_role(node, &error) == ATSPI_ROLE_TEXT) {
        AtspiComponent* component = atspi_accessible_get_component_iface(node);
        if (AtspiRect* r = component
                               ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)
                               : nullptr) {
            edits << QRect(r->x, r->y, r->width, r->height);
            g_free(r);
        }
        if (component)
            g_object_unref(component);
    }
    g_clear_error(&error);
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count && depth < 20; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
            collectEdits(child, edits, depth + 1);
            g_object_unref(child);
        }
    }
}

// Runs a function on the application's frame with the caption, if the accessibility tree has it.
template <typename Use>
void withFrame(qint64 pid, const QString& caption, Use use)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (qint64(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            const int frames = atspi_accessible_get_child_count(app, nullptr);
            for (int j = 0; j < frames; ++j) {
                AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, j, nullptr);
                gchar* name = frame ? atspi_accessible_get_name(frame, nullptr) : nullptr;
                if (name && caption == QString::fromUtf8(name))
                    use(frame);
                g_free(name);
                if (frame)
                    g_object_unref(frame);
            }
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
}

inline QList<QRect> editsOf(qint64 pid, const QString& caption)
{
    QList<QRect> edits;
    withFrame(pid, caption, [&](AtspiAccessible* frame) { collectEdits(frame, edits, 0); });
    std::sort(edits.begin(), edits.end(), [](const QRect& a, const QRect& b) { return a.y() < b.y(); });
    return edits;
}

// Presses a push button by its name through its accessible action.
inline bool pressButton(AtspiAccessible* node, const QString& name)
{
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const bool match = own && name == QString::fromUtf8(own) &&
                       atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON;
    g_free(own);
    if (match) {
        AtspiAction* action = atspi_accessible_get_action_iface(node);
        const bool done = action && atspi_action_do_action(action, 0, nullptr);
        if (action)
            g_object_unref(action);
        return done;
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        const bool done = child && pressButton(child, name);
        if (child)
            g_object_unref(child);
        if (done)
            return true;
    }
    return false;
}

// Presses the button of an application's window through the accessibility tree.
inline bool pressButtonOf(qint64 pid, const QString& caption, const QString& button)
{
    bool pressed = false;
    withFrame(pid, caption, [&](AtspiAccessible* frame) { pressed = pressed || pressButton(frame, button); });
    return pressed;
}

// The mouse, moved by X test events.
class Pointer
{
public:
    Pointer() : m_display(XOpenDisplay(nullptr)) {}
    ~Pointer()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    bool usable() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return m_display && XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }
    // Moves the mouse and waits until the program sees it there.
    bool moveTo(const QPoint& p)
    {
        XTestFakeMotionEvent(m_display, -1, p.x(), p.y(), 0);
        XFlush(m_display);
        return QTest::qWaitFor([&] { return QCursor::pos() == p; }, 3000);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(m_display, 1, down ? True : False, 0);
        XFlush(m_display);
    }
    // Presses the left button at from, moves to to on the way an operator would, lets go there.
    bool drag(const QPoint& from, const QPoint& to)
    {
        if (!moveTo(from))
            return false;
        button(true);
        QTest::qWait(50);
        constexpr int steps = 8;
        for (int i = 1; i < steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            XTestFakeMotionEvent(m_display, -1, p.x(), p.y(), 0);
            XFlush(m_display);
            QTest::qWait(15);
        }
        const bool arrived = moveTo(to);
        button(false);
        return arrived;
    }
    // Moves a top-level window, through the window manager.
    void moveWindow(cv::NativeWindow window, const QPoint& to)
    {
        XMoveWindow(m_display, Window(window), to.x(), to.y());
        XFlush(m_display);
    }

private:
    Display* m_display;
};

} // namespace cv::test
