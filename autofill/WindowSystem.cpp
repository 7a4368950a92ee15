#include "WindowSystem.h"

#ifdef CARDVERIFY_HAVE_X11
#include "X11WindowSystem.h"
#endif

namespace cv {

namespace {

// Where no back-end exists: nothing is ever found, and the operator is told why.
class NoWindowSystem : public WindowSystem
{
public:
    QString unavailableReason() override
    {
        return QStringLiteral("本系统不支持读取其他程序的窗口，自动填充不可用。");
    }
    PointedControl controlAt(const QPoint&) override { return {}; }
    std::optional<TopWindow> findTopWindow(const QString&) override { return std::nullopt; }
    SetTextResult setControlText(const TopWindow&, const QPoint&, const QString&) override
    {
        return SetTextResult::NoControl;
    }
    std::optional<QString> controlText(const TopWindow&, const QPoint&) override { return std::nullopt; }
};

// Not owned: whoever installs an object must keep it alive until it is replaced or taken out.
WindowSystem* g_installed = nullptr;

} // namespace

std::unique_ptr<WindowSystem> CreatePlatformWindowSystem()
{
#ifdef CARDVERIFY_HAVE_X11
    return CreateX11WindowSystem();
#else
    return std::make_unique<NoWindowSystem>();
#endif
}

WindowSystem& ActiveWindowSystem()
{
    if (g_installed)
        return *g_installed;
    // Made on the first call that finds nothing installed, then kept until the program ends.
    static const std::unique_ptr<WindowSystem> platform = CreatePlatformWindowSystem();
    return *platform;
}

void SetWindowSystem(WindowSystem* windowSystem)
{
    // A null pointer brings the platform's window system back.
    g_installed = windowSystem;
}

} // namespace cv
