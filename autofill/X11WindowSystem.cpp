// The accessibility library's headers come before Qt's: GLib uses names that Qt defines as macros.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "X11WindowSystem.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <utility>

#include <unistd.h>

// Xlib last: its macros (None, Status, Bool...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace cv {

namespace {

constexpr int kCallTimeoutMs = 1000;     // longest wait for one answer of another application
constexpr int kBusCheckTimeoutMs = 2000; // the session bus may have to start the accessibility bus
constexpr int kSilentAfterMs = 800;      // a failed call that took this long was not answered
constexpr int kMaxDepth = 64;            // controls nested deeper than this are not looked into
constexpr int kMaxClientSearch = 4;      // window manager frames nest the client this deep at most

// Owns one reference to a GObject of the accessibility library.
template <typename T>
class Ref
{
public:
    Ref() = default;
    explicit Ref(T* object) : m_object(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Ref()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// An error slot for one call; true when the call failed.
class CallError
{
public:
    CallError() = default;
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    ~CallError() { clear(); }
    GError** slot()
    {
        clear();
        return &m_error;
    }
    bool failed() const { return m_error != nullptr; }
    void clear()
    {
        if (m_error)
            g_error_free(m_error);
        m_error = nullptr;
    }

private:
    GError* m_error = nullptr;
};

QString takeText(gchar* text)
{
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// Xlib's default error handler ends the process; windows of other programs can vanish between
// two calls, so errors are ignored while this lives.
class IgnoreXErrors
{
public:
    explicit IgnoreXErrors(Display* display) : m_display(display), m_previous(XSetErrorHandler(&ignore)) {}
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;
    ~IgnoreXErrors()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }

private:
    static int ignore(Display*, XErrorEvent*) { return 0; }
    Display* m_display;
    XErrorHandler m_previous;
};

// A top-level window as X11 shows it: the client window that the application made, inside the
// window manager's frame if there is one.
struct Client
{
    Window window = 0;
    QRect frame;  // the window that lies directly on the root window, root coordinates
    QRect client; // the client area, root coordinates
    QString caption;
    qint64 pid = 0;
};

class X11WindowSystem;

// One exchange with another application. An application whose answer was still missing when the
// wait ran out is not asked again until it answers; this ends the exchange and notes that.
class Conversation
{
public:
    explicit Conversation(X11WindowSystem& system) : m_system(system) { m_clock.start(); }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;
    ~Conversation();

    // The application being talked to.
    void with(AtspiAccessible* app);
    // It answered everything that was asked.
    void done() { m_done = true; }
    // Asked, and no answer came in the time one call may take.
    bool unanswered() const { return m_app && !m_done && m_clock.elapsed() >= kSilentAfterMs; }

private:
    X11WindowSystem& m_system;
    Ref<AtspiAccessible> m_app;
    QElapsedTimer m_clock;
    bool m_done = false;
};

class X11WindowSystem : public WindowSystem
{
public:
    X11WindowSystem();
    ~X11WindowSystem() override;
    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    QString unavailableReason() override;
    PointedControl controlAt(const QPoint& screenPos) override;
    std::optional<TopWindow> findTopWindow(const QString& caption) override;
    SetTextResult setControlText(const TopWindow& top, const QPoint& screenPos, const QString& text) override;
    std::optional<QString> controlText(const TopWindow& top, const QPoint& screenPos) override;

private:
    bool displayReady();
    bool accessibilityReady();
    void giveUp(const QString& reason, const char* detail);
    QString accessibilityBusProblem();

    // Top-level windows that are on screen, topmost first.
    QList<Client> clients();
    Window clientOf(Window frame, int depth);
    QByteArray property(Window window, Atom name, Atom type);
    QString caption(Window window);
    qint64 pid(Window window);

    Ref<AtspiAccessible> frameOf(qint64 pid, const QString& caption, Conversation& talk, QString* toolkit);
    Ref<AtspiAccessible> innermostAt(AtspiAccessible* frame, const QPoint& screenPos);
    Ref<AtspiAccessible> controlOf(const TopWindow& top, const QPoint& screenPos, Conversation& talk);

    friend class Conversation;
    // Applications that left a question unanswered, each with a ping that waits for their answer.
    struct Silent
    {
        QByteArray busName;
        DBusConnection* bus;
        DBusPendingCall* ping;
    };
    bool silent(AtspiAccessible* app);
    void noteSilent(AtspiAccessible* app);
    QList<Silent> m_silent;

    Display* m_display = nullptr;
    bool m_displayTried = false;
    enum class Accessibility { Untried, Ready, Unreachable } m_accessibility = Accessibility::Untried;
    QString m_reason;
    const qint64 m_ownPid = ::getpid();

    Atom m_netWmName = 0;
    Atom m_utf8String = 0;
    Atom m_netWmPid = 0;
    Atom m_wmState = 0;
    Atom m_atSpiBus = 0;
};

X11WindowSystem::X11WindowSystem() = default;

X11WindowSystem::~X11WindowSystem()
{
    for (const Silent& s : m_silent) {
        dbus_pending_call_cancel(s.ping);
        dbus_pending_call_unref(s.ping);
        dbus_connection_unref(s.bus);
    }
    if (m_display)
        XCloseDisplay(m_display);
}

void X11WindowSystem::giveUp(const QString& reason, const char* detail)
{
    // Said once: each later fill is skipped without a word, as any target that cannot be filled.
    m_reason = reason;
    qWarning("auto-fill: %s; other applications' edit boxes cannot be reached", detail);
}

bool X11WindowSystem::displayReady()
{
    if (!m_displayTried) {
        m_displayTried = true;
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            giveUp(QStringLiteral("没有 X11 显示，不能读取其他程序的窗口，自动填充不可用。"),
                   "no X11 display can be opened");
            return false;
        }
        m_netWmName = XInternAtom(m_display, "_NET_WM_NAME", False);
        m_utf8String = XInternAtom(m_display, "UTF8_STRING", False);
        m_netWmPid = XInternAtom(m_display, "_NET_WM_PID", False);
        m_wmState = XInternAtom(m_display, "WM_STATE", False);
        m_atSpiBus = XInternAtom(m_display, "AT_SPI_BUS", False);
    }
    return m_display != nullptr;
}

QString X11WindowSystem::unavailableReason()
{
    if (displayReady())
        accessibilityReady();
    return m_reason;
}

// Finds the accessibility bus the way the accessibility library will, and connects to it once.
// Returns what is wrong, or empty.
QString X11WindowSystem::accessibilityBusProblem()
{
    QByteArray address = qgetenv("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        address = property(DefaultRootWindow(m_display), m_atSpiBus, XA_STRING);

    DBusError error;
    dbus_error_init(&error);
    if (address.isEmpty()) {
        // Without an address of the session bus D-Bus would start a private, empty one of its own.
        const QString runtimeBus =
            QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("bus"));
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
            (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !QFileInfo::exists(runtimeBus)))
            return QStringLiteral("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
        if (!session) {
            const QString problem = QStringLiteral("the D-Bus session bus cannot be reached: %1")
                                        .arg(QString::fromUtf8(error.message));
            dbus_error_free(&error);
            return problem;
        }
        dbus_connection_set_exit_on_disconnect(session, FALSE);
        DBusMessage* call =
            dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(session, call, kBusCheckTimeoutMs, &error);
        dbus_message_unref(call);
        const char* text = nullptr;
        if (reply && dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
            address = text;
        if (reply)
            dbus_message_unref(reply);
        dbus_connection_close(session);
        dbus_connection_unref(session);
        if (address.isEmpty()) {
            const QString problem = QStringLiteral("the session bus gives no accessibility bus: %1")
                                        .arg(QString::fromUtf8(error.message));
            dbus_error_free(&error);
            return problem;
        }
    }

    DBusConnection* bus = dbus_connection_open_private(address.constData(), &error);
    if (bus && !dbus_bus_register(bus, &error)) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }
    if (!bus) {
        const QString problem = QStringLiteral("the accessibility bus %1 cannot be reached: %2")
                                    .arg(QString::fromUtf8(address), QString::fromUtf8(error.message));
        dbus_error_free(&error);
        return problem;
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return {};
}

bool X11WindowSystem::accessibilityReady()
{
    if (m_accessibility == Accessibility::Untried) {
        m_accessibility = Accessibility::Unreachable;
        const QString problem = accessibilityBusProblem();
        if (!problem.isEmpty()) {
            giveUp(
                QStringLiteral("无法连接辅助功能总线（AT-SPI），不能识别其他程序的编辑框，自动填充不可用。"),
                qPrintable(problem));
            return false;
        }
        if (atspi_init() == 2) {
            giveUp(
                QStringLiteral("无法连接辅助功能总线（AT-SPI），不能识别其他程序的编辑框，自动填充不可用。"),
                "the accessibility library found no bus");
            return false;
        }
        // A hanging application must not hold the program: no longer wait for applications that
        // have just started either.
        atspi_set_timeout(kCallTimeoutMs, 0);
        m_accessibility = Accessibility::Ready;
    }
    return m_accessibility == Accessibility::Ready;
}

QByteArray X11WindowSystem::property(Window window, Atom name, Atom type)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QByteArray result;
    if (XGetWindowProperty(m_display, window, name, 0, 4096, False, type, &actualType, &format, &items,
                           &after, &data) == Success &&
        data) {
        // Xlib hands 32-bit items over as longs.
        const int itemSize = format == 32 ? int(sizeof(long)) : format / 8;
        if (actualType == type && itemSize > 0)
            result = QByteArray(reinterpret_cast<const char*>(data), int(items) * itemSize);
        XFree(data);
    }
    return result;
}

QString X11WindowSystem::caption(Window window)
{
    const QByteArray utf8 = property(window, m_netWmName, m_utf8String);
    if (!utf8.isEmpty())
        return QString::fromUtf8(utf8);
    // Older programs name their windows in WM_NAME only, in Latin-1 or compound text.
    XTextProperty name{};
    QString result;
    if (XGetWMName(m_display, window, &name) && name.value) {
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(m_display, &name, &list, &count) >= Success && list) {
            if (count > 0)
                result = QString::fromUtf8(list[0]);
            XFreeStringList(list);
        }
        XFree(name.value);
    }
    return result;
}

qint64 X11WindowSystem::pid(Window window)
{
    const QByteArray value = property(window, m_netWmPid, XA_CARDINAL);
    long pid = 0;
    if (value.size() >= int(sizeof pid))
        std::memcpy(&pid, value.constData(), sizeof pid);
    return pid;
}

// The window of a frame that carries WM_STATE is the application's own; without a window manager
// there are no frames and no WM_STATE, and the frame is the client.
Window X11WindowSystem::clientOf(Window frame, int depth)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, frame, m_wmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success) {
        if (data)
            XFree(data);
        if (type != 0)
            return frame;
    }
    if (depth >= kMaxClientSearch)
        return 0;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(m_display, frame, &root, &parent, &children, &count)) {
        for (unsigned int i = count; i-- > 0 && !found;)
            found = clientOf(children[i], depth + 1);
        if (children)
            XFree(children);
    }
    return found;
}

QList<Client> X11WindowSystem::clients()
{
    QList<Client> result;
    const IgnoreXErrors guard(m_display);
    Window root = DefaultRootWindow(m_display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
        return result;
    // The root window lists its children bottom to top.
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, children[i], &attributes) ||
            attributes.map_state != IsViewable || attributes.override_redirect)
            continue; // hidden, or a menu, tooltip or drag picture: never a window with a caption
        Client c;
        const int border = attributes.border_width;
        c.frame =
            QRect(attributes.x, attributes.y, attributes.width + 2 * border, attributes.height + 2 * border);
        Window window = clientOf(children[i], 0);
        c.window = window ? window : children[i];
        XWindowAttributes clientAttributes{};
        int x = 0;
        int y = 0;
        Window child = 0;
        if (!XGetWindowAttributes(m_display, c.window, &clientAttributes) ||
            !XTranslateCoordinates(m_display, c.window, root, 0, 0, &x, &y, &child))
            continue;
        c.client = QRect(x, y, clientAttributes.width, clientAttributes.height);
        c.caption = caption(c.window);
        c.pid = pid(c.window);
        result.append(c);
    }
    if (children)
        XFree(children);
    return result;
}

Conversation::~Conversation()
{
    // A failure that took the whole wait means the application did not answer.
    if (m_app && !m_done && m_clock.elapsed() >= kSilentAfterMs)
        m_system.noteSilent(m_app.get());
}

void Conversation::with(AtspiAccessible* app)
{
    m_app = Ref<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(app)));
}

bool X11WindowSystem::silent(AtspiAccessible* app)
{
    const AtspiApplication* link = ATSPI_OBJECT(app)->app;
    if (!link || !link->bus_name)
        return false;
    for (auto it = m_silent.begin(); it != m_silent.end(); ++it) {
        if (it->busName != link->bus_name)
            continue;
        // Take in what has arrived, without waiting, so that a late answer counts.
        dbus_connection_read_write(it->bus, 0);
        if (!dbus_pending_call_get_completed(it->ping))
            return true;
        dbus_pending_call_unref(it->ping);
        dbus_connection_unref(it->bus);
        m_silent.erase(it);
        return false;
    }
    return false;
}

void X11WindowSystem::noteSilent(AtspiAccessible* app)
{
    const AtspiApplication* link = ATSPI_OBJECT(app)->app;
    if (!link || !link->bus_name || !link->bus || silent(app))
        return;
    // The application is asked again once it has answered this.
    DBusMessage* ping =
        dbus_message_new_method_call(link->bus_name, "/", "org.freedesktop.DBus.Peer", "Ping");
    if (!ping)
        return;
    DBusPendingCall* pending = nullptr;
    if (dbus_connection_send_with_reply(link->bus, ping, &pending, DBUS_TIMEOUT_INFINITE) && pending) {
        dbus_connection_flush(link->bus);
        m_silent.append({QByteArray(link->bus_name), dbus_connection_ref(link->bus), pending});
        qWarning("auto-fill: %s (process %u) does not answer; it is not asked again until it does",
                 link->bus_name, atspi_accessible_get_process_id(app, nullptr));
    }
    dbus_message_unref(ping);
}

Ref<AtspiAccessible> X11WindowSystem::frameOf(qint64 pid, const QString& caption, Conversation& talk,
                                              QString* toolkit)
{
    // The program's own windows would have to answer on the thread that is asking.
    if (pid <= 0 || pid == m_ownPid)
        return {};
    const QByteArray wanted = caption.toUtf8();
    const Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    CallError error;
    const int apps = desktop ? atspi_accessible_get_child_count(desktop.get(), error.slot()) : 0;
    for (int i = 0; i < apps; ++i) {
        const Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, error.slot()));
        // The bus answers for the process id, not the application.
        if (!app || qint64(atspi_accessible_get_process_id(app.get(), error.slot())) != pid || error.failed())
            continue;
        if (silent(app.get()))
            return {};
        talk.with(app.get());
        const int frames = atspi_accessible_get_child_count(app.get(), error.slot());
        if (error.failed())
            return {};
        for (int j = 0; j < frames; ++j) {
            Ref<AtspiAccessible> frame(atspi_accessible_get_child_at_index(app.get(), j, error.slot()));
            if (error.failed())
                return {};
            gchar* name = frame ? atspi_accessible_get_name(frame.get(), error.slot()) : nullptr;
            const bool match = name && wanted == name;
            g_free(name);
            if (error.failed())
                return {};
            if (!match)
                continue;
            if (toolkit)
                *toolkit = takeText(atspi_accessible_get_toolkit_name(app.get(), error.slot())).toLower();
            return frame;
        }
    }
    return {};
}

// Asks each control for its child at the point until there is none: the innermost control there.
// Null when a question went unanswered.
Ref<AtspiAccessible> X11WindowSystem::innermostAt(AtspiAccessible* frame, const QPoint& screenPos)
{
    Ref<AtspiAccessible> current(ATSPI_ACCESSIBLE(g_object_ref(frame)));
    CallError error;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const Ref<AtspiComponent> component(atspi_accessible_get_component_iface(current.get()));
        if (!component)
            break;
        Ref<AtspiAccessible> child(atspi_component_get_accessible_at_point(
            component.get(), screenPos.x(), screenPos.y(), ATSPI_COORD_TYPE_SCREEN, error.slot()));
        if (error.failed())
            return {};
        if (!child || child.get() == current.get())
            break;
        current = std::move(child);
    }
    return current;
}

PointedControl X11WindowSystem::controlAt(const QPoint& screenPos)
{
    PointedControl hit;
    if (!displayReady())
        return hit;
    const QList<Client> all = clients();
    const auto on =
        std::find_if(all.begin(), all.end(), [&](const Client& c) { return c.frame.contains(screenPos); });
    if (on == all.end())
        return hit; // the bare root window
    hit.found = true;
    // Until a control inside is found, the window itself is what was hit.
    hit.window = on->window;
    hit.origin = on->client.topLeft();
    if (!on->client.contains(screenPos) || on->pid == m_ownPid || !accessibilityReady())
        return hit;

    Conversation talk(*this);
    QString toolkit;
    const Ref<AtspiAccessible> frame = frameOf(on->pid, on->caption, talk, &toolkit);
    if (!frame)
        return hit;
    const Ref<AtspiAccessible> control = innermostAt(frame.get(), screenPos);
    if (!control || control.get() == frame.get())
        return hit;
    CallError error;
    const Ref<AtspiComponent> component(atspi_accessible_get_component_iface(control.get()));
    AtspiRect* extents =
        component ? atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.slot())
                  : nullptr;
    if (!extents)
        return hit;
    const QPoint origin(extents->x, extents->y);
    g_free(extents);
    const AtspiRole role = atspi_accessible_get_role(control.get(), error.slot());
    if (error.failed())
        return hit;
    talk.done();
    hit.className = toolkit + u':' + takeText(atspi_role_get_name(role));
    hit.window = 0; // drawn by its toolkit, without a window of its own
    hit.origin = origin;
    hit.topWindow = on->window;
    hit.topCaption = on->caption;
    hit.topOrigin = on->client.topLeft();
    return hit;
}

std::optional<TopWindow> X11WindowSystem::findTopWindow(const QString& caption)
{
    if (!displayReady())
        return std::nullopt;
    for (const Client& c : clients()) {
        if (c.caption == caption)
            return TopWindow{c.window, c.caption, c.client.topLeft(), c.pid};
    }
    return std::nullopt;
}

Ref<AtspiAccessible> X11WindowSystem::controlOf(const TopWindow& top, const QPoint& screenPos,
                                                Conversation& talk)
{
    if (!accessibilityReady())
        return {};
    const Ref<AtspiAccessible> frame = frameOf(top.pid, top.caption, talk, nullptr);
    if (!frame)
        return {};
    Ref<AtspiAccessible> control = innermostAt(frame.get(), screenPos);
    if (control.get() == frame.get())
        return {};
    return control;
}

SetTextResult X11WindowSystem::setControlText(const TopWindow& top, const QPoint& screenPos,
                                              const QString& text)
{
    Conversation talk(*this);
    const Ref<AtspiAccessible> control = controlOf(top, screenPos, talk);
    if (!control)
        return talk.unanswered() ? SetTextResult::NoAnswer : SetTextResult::NoControl;
    const Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(control.get()));
    if (!editable) {
        talk.done();
        return SetTextResult::NotEditable;
    }
    CallError error;
    const QByteArray utf8 = text.toUtf8();
    const bool taken = atspi_editable_text_set_text_contents(editable.get(), utf8.constData(), error.slot());
    if (error.failed())
        return SetTextResult::NoAnswer; // a hanging application may still take it later
    talk.done();
    if (!taken)
        return SetTextResult::NotEditable;
    const Ref<AtspiText> readable(atspi_accessible_get_text_iface(control.get()));
    if (!readable)
        return SetTextResult::Unconfirmed;
    const QString now = takeText(atspi_text_get_text(readable.get(), 0, -1, error.slot()));
    return !error.failed() && now == text ? SetTextResult::Confirmed : SetTextResult::Unconfirmed;
}

std::optional<QString> X11WindowSystem::controlText(const TopWindow& top, const QPoint& screenPos)
{
    Conversation talk(*this);
    const Ref<AtspiAccessible> control = controlOf(top, screenPos, talk);
    if (!control)
        return std::nullopt;
    const Ref<AtspiText> readable(atspi_accessible_get_text_iface(control.get()));
    if (!readable)
        return std::nullopt;
    CallError error;
    const QString now = takeText(atspi_text_get_text(readable.get(), 0, -1, error.slot()));
    if (error.failed())
        return std::nullopt;
    talk.done();
    return now;
}

} // namespace

std::unique_ptr<WindowSystem> CreateX11WindowSystem()
{
    return std::make_unique<X11WindowSystem>();
}

} // namespace cv
