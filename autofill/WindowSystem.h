#pragma once

#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

namespace cv {

// A window of the platform's window system: an X11 window id, or a window handle on Windows.
// 0 stands for none.
using NativeWindow = quint64;

// What lies under a point of the screen, as a pick sees it.
struct PointedControl
{
    bool found = false;         // false: nothing at all lies under the point
    NativeWindow window = 0;    // the control's own window; 0 for a control its toolkit draws itself
    NativeWindow topWindow = 0; // the top window holding the control; 0 when the control is itself
                                // a top-level window (hit directly, nothing inside it was found)
    QString className;          // class-like name of the control, such as "gtk:text"
    QString topCaption;         // the whole caption of the top window
    QPoint origin;              // the control's top-left corner, screen pixels
    QPoint topOrigin;           // the top window's reference corner, screen pixels
};

// A top-level window found by its caption.
struct TopWindow
{
    NativeWindow window = 0;
    QString caption;
    QPoint origin; // the reference corner that offsets are measured from, screen pixels
    qint64 pid = 0;
};

// How replacing the text of a control went.
enum class SetTextResult {
    Confirmed,   // the text was set and read back unchanged
    Unconfirmed, // the text was sent, but reading it back failed or gave something else
    NoAnswer,    // the application did not answer in time; it may still take the text later
    NoControl,   // nothing of the window lies at the point
    NotEditable, // the control at the point does not take text
};

// The window system as auto-fill uses it. Offsets between a control and its top window are
// measured from the top window's reference corner, which each back-end chooses so that offsets
// survive moving the window: the client area's origin on X11, the outer rectangle on Windows.
class WindowSystem
{
public:
    virtual ~WindowSystem() = default;

    // Why other applications' controls cannot be reached (no display, no accessibility bus);
    // empty when they can.
    virtual QString unavailableReason() { return {}; }

    // The innermost control at a screen point and its top window.
    virtual PointedControl controlAt(const QPoint& screenPos) = 0;

    // The topmost top-level window whose caption is exactly caption.
    virtual std::optional<TopWindow> findTopWindow(const QString& caption) = 0;

    // Replaces the whole text of the control of top that lies at a screen point, and reads it back.
    virtual SetTextResult setControlText(const TopWindow& top, const QPoint& screenPos,
                                         const QString& text) = 0;

    // The text of the control of top at a screen point; nothing when there is none or it has no text.
    virtual std::optional<QString> controlText(const TopWindow& top, const QPoint& screenPos) = 0;
};

// The window system of the platform the program runs on, made on first use.
std::unique_ptr<WindowSystem> CreatePlatformWindowSystem();

// The window system auto-fill uses: the platform's unless one was installed.
WindowSystem& ActiveWindowSystem();

// Installs a window system for every later fill and pick (tests); null brings back the platform's.
// The caller keeps ownership and keeps it alive while installed.
void SetWindowSystem(WindowSystem* windowSystem);

} // namespace cv
