/*
 * Imitates a desktop with a list of windows ordered from bottom to top, each holding controls in
 * screen coordinates. Lookups by point or caption walk the list backwards, so the window added
 * last wins, as the topmost would on a screen. A caller finds a window, then passes it back with a
 * point to write or read a control; the handle in it leads to the stored window again.
 */
#include "TestWindowSystem.h"

namespace cv {

int TestWindowSystem::addWindow(const Window& window)
{
    m_windows.append(window);
    // Windows are never removed, so an index stays valid for the life of the object.
    return int(m_windows.size()) - 1;
}

void TestWindowSystem::moveWindow(int index, const QPoint& topLeft)
{
    Window& w = m_windows[index];
    const QPoint shift = topLeft - w.frame.topLeft();
    w.frame.translate(shift);
    // Control rectangles are screen positions too, so they move along and keep their offsets: a
    // window going from (0, 0) to (50, 20) takes a control at (10, 10) to (60, 30).
    for (Control& c : w.controls)
        c.rect.translate(shift);
}

void TestWindowSystem::setBareWindowAt(const QRect& rect, NativeWindow window)
{
    m_bareRect = rect;
    m_bareWindow = window;
}

TestWindowSystem::Window* TestWindowSystem::byHandle(NativeWindow handle)
{
    // Handles should be distinct: with a shared one, the lowest window is returned.
    for (Window& w : m_windows) {
        if (w.window == handle)
            return &w;
    }
    return nullptr;
}

TestWindowSystem::Control* TestWindowSystem::controlIn(Window& window, const QPoint& screenPos)
{
    // Where controls overlap, the one listed first is taken.
    for (Control& c : window.controls) {
        if (c.rect.contains(screenPos))
            return &c;
    }
    return nullptr;
}

PointedControl TestWindowSystem::controlAt(const QPoint& screenPos)
{
    PointedControl hit;
    for (auto w = m_windows.rbegin(); w != m_windows.rend(); ++w) {
        if (!w->frame.contains(screenPos))
            continue;
        hit.found = true;
        if (const Control* c = controlIn(*w, screenPos)) {
            hit.window = c->window;
            hit.topWindow = w->window;
            hit.className = c->className;
            hit.topCaption = w->caption;
            hit.origin = c->rect.topLeft();
            hit.topOrigin = w->frame.topLeft();
        } else {
            // The window itself, hit directly: it has no top window above it.
            hit.window = w->window;
            hit.origin = w->frame.topLeft();
        }
        // The search ends at the topmost window that covers the point, even when a control of a
        // lower window lies there too.
        return hit;
    }
    // Reached only when no window covers the point. Until a bare window is set the rectangle is
    // null and contains nothing.
    if (m_bareRect.contains(screenPos)) {
        hit.found = true;
        hit.window = m_bareWindow;
        hit.origin = m_bareRect.topLeft();
    }
    return hit;
}

std::optional<TopWindow> TestWindowSystem::findTopWindow(const QString& caption)
{
    for (auto w = m_windows.rbegin(); w != m_windows.rend(); ++w) {
        if (w->caption == caption)
            return TopWindow{w->window, w->caption, w->frame.topLeft(), w->pid};
    }
    return std::nullopt;
}

SetTextResult TestWindowSystem::setControlText(const TopWindow& top, const QPoint& screenPos,
                                               const QString& text)
{
    // Starts from the worst case and is raised as each condition is met; a window that does not
    // answer is reported before its controls are looked at.
    SetTextResult result = SetTextResult::NoControl;
    if (Window* w = byHandle(top.window)) {
        if (!w->answers) {
            result = SetTextResult::NoAnswer;
        } else if (Control* c = controlIn(*w, screenPos)) {
            result = SetTextResult::NotEditable;
            if (c->editable) {
                c->text = text;
                result = SetTextResult::Confirmed;
            }
        }
    }
    // Failed requests are recorded as well, with their result, so a test can see each attempt.
    m_sent.append({top.caption, screenPos, text, result});
    return result;
}

std::optional<QString> TestWindowSystem::controlText(const TopWindow& top, const QPoint& screenPos)
{
    // A window that does not answer gives no text, which differs from a control whose text is
    // empty.
    if (Window* w = byHandle(top.window); w && w->answers) {
        if (const Control* c = controlIn(*w, screenPos))
            return c->text;
    }
    return std::nullopt;
}

} // namespace cv
