#pragma once

#include <QtCore/QStringList>

#include <memory>

class AppLocalizations;
class AppPath;
class AutoLaunch;
class CommonPrint;
class FlockInstanceLock;
class GnomeTextScale;
class HotKeyRegistrar;
class LinkManager;
class LocalDeepLinks;
class Protocol;
class QQuickWindow;
class QtTrayHost;
class QuickFrameGate;
class QuickNativeWindow;
class Render;
class SignalWindowExtChannel;
class SingleInstanceLock;
class SystemTextScale;
class Theme;
class Throttler;
class TrayHost;
class TrayTexts;
class Window;
class WindowExtManager;
class XcbHotKeyRegistrar;
class XdgAutostartEntries;
class XdgUrlProtocols;

// The desktop shell's process-wide objects on a Linux desktop: the platform backends (flock
// lock, XDG entries, the link socket, SIGTERM, X11 hot keys, the Qt tray) and the services
// built on them that need nothing of the controller. Made once by the application; the managers
// and the tray, which call the controller, are made from these when the client is entered.
class DesktopShell {
public:
    // `arguments` are the program's (the first is its name): links among them are this start's.
    // `throttler` is the process's one throttler; the tray speaks `localizations`' language.
    DesktopShell(const QStringList& arguments, const AppPath& paths, CommonPrint& print, Throttler& throttler,
                 const AppLocalizations& localizations);
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // Hands over the main window once the QML engine has made it; calls made before apply to
    // it then.
    void attachWindow(QQuickWindow* window);

    Window& window() { return *_window; }
    Render& render() { return *_render; }
    AutoLaunch& autoLaunch() { return *_autoLaunch; }
    LinkManager& linkManager() { return *_linkManager; }
    WindowExtManager& windowExt() { return *_windowExt; }
    TrayHost& trayHost();
    TrayTexts& trayTexts() { return *_trayTexts; }
    HotKeyRegistrar& hotKeys();
    SystemTextScale& systemTextScale();
    Theme& theme() { return *_theme; }

private:
    std::unique_ptr<QuickNativeWindow> _native;
    std::unique_ptr<QuickFrameGate> _frames;
    std::unique_ptr<Render> _render;
    std::unique_ptr<FlockInstanceLock> _instanceLock;
    std::unique_ptr<SingleInstanceLock> _lock;
    std::unique_ptr<XdgUrlProtocols> _protocols;
    std::unique_ptr<Protocol> _protocol;
    std::unique_ptr<LocalDeepLinks> _links;
    std::unique_ptr<Window> _window;
    std::unique_ptr<XdgAutostartEntries> _startup;
    std::unique_ptr<AutoLaunch> _autoLaunch;
    std::unique_ptr<LinkManager> _linkManager;
    std::unique_ptr<SignalWindowExtChannel> _windowExtChannel;
    std::unique_ptr<WindowExtManager> _windowExt;
    std::unique_ptr<QtTrayHost> _trayHost;
    std::unique_ptr<TrayTexts> _trayTexts;
    std::unique_ptr<XcbHotKeyRegistrar> _hotKeys;
    std::unique_ptr<GnomeTextScale> _textScale;
    std::unique_ptr<Theme> _theme;
};
