/*
 * Builds the Linux backends and the shell services on top of them, and owns both for the life of
 * the process. Each service holds references to backends made earlier in the same constructor, so
 * the order of the members is the wiring order, and destruction runs through it backwards. The
 * window comes later: it is created by QML and handed to the objects that need it through
 * attachWindow.
 */
#include "shell/desktop_shell.h"

#include <QtCore/QCoreApplication>

#include <cstdlib>

#include "storage/app_path.h"
#include "shell/auto_launch.h"
#include "shell/link_manager.h"
#include "common/print.h"
#include "shell/protocol.h"
#include "shell/render.h"
#include "shell/single_instance_lock.h"
#include "theme/theme.h"
#include "shell/tray_texts.h"
#include "shell/window.h"
#include "platform/linux/flock_instance_lock.h"
#include "platform/linux/gnome_text_scale.h"
#include "platform/linux/local_deep_links.h"
#include "platform/linux/qt_tray_host.h"
#include "platform/linux/quick_frame_gate.h"
#include "platform/linux/quick_native_window.h"
#include "platform/linux/signal_window_ext_channel.h"
#include "platform/linux/xcb_hot_key_registrar.h"
#include "platform/linux/xdg_autostart_entries.h"
#include "platform/linux/xdg_url_protocols.h"
#include "shell/window_ext_manager.h"

// Members are initialised in the order the header declares them, whatever the order written here.
// _render uses _frames, and _window uses _native, _lock, _protocol, _links and _render, so moving
// a declaration above one it depends on would dereference a pointer not yet set. mid(1) drops the
// program's name: from "client" and one link, only the link is examined.
DesktopShell::DesktopShell(const QStringList& arguments, const AppPath& paths, CommonPrint& print, Throttler& throttler,
                           const AppLocalizations& localizations)
    : _native(std::make_unique<QuickNativeWindow>()),
      _frames(std::make_unique<QuickFrameGate>()),
      _render(std::make_unique<Render>(throttler, *_frames, print)),
      _instanceLock(std::make_unique<FlockInstanceLock>()),
      _lock(std::make_unique<SingleInstanceLock>(*_instanceLock, paths.lockFilePath())),
      _protocols(std::make_unique<XdgUrlProtocols>(XdgUrlProtocols::fromEnvironment())),
      _protocol(std::make_unique<Protocol>(*_protocols, QCoreApplication::applicationFilePath(), print)),
      _links(std::make_unique<LocalDeepLinks>(LocalDeepLinks::defaultSocketPath(),
                                              linksFromArguments(arguments.mid(1), Protocol::schemes()))),
      _window(std::make_unique<Window>(*_native, *_lock, *_protocol, *_links, *_render, print,
                                       [&print] {
                                           // A second start: what it logged reaches the file, then it ends.
                                           print.flush();
                                           // _Exit runs no destructors or exit handlers and need
                                           // not flush open streams, so the flush has to come
                                           // before it.
                                           std::_Exit(0);
                                       })),
      _startup(std::make_unique<XdgAutostartEntries>(XdgAutostartEntries::fromEnvironment())),
      _autoLaunch(std::make_unique<AutoLaunch>(*_startup, QCoreApplication::applicationFilePath())),
      _linkManager(std::make_unique<LinkManager>(*_links, print)),
      _windowExtChannel(std::make_unique<SignalWindowExtChannel>()),
      _windowExt(std::make_unique<WindowExtManager>(*_windowExtChannel)),
      _trayHost(std::make_unique<QtTrayHost>()),
      _trayTexts(std::make_unique<LocalizedTrayTexts>(localizations)),
      _hotKeys(std::make_unique<XcbHotKeyRegistrar>(print)),
      _textScale(std::make_unique<GnomeTextScale>()),
      _theme(std::make_unique<Theme>()) {}

// Defined here because destroying the unique_ptr members needs the complete types, which the
// header only forward-declares.
DesktopShell::~DesktopShell() = default;

void DesktopShell::attachWindow(QQuickWindow* window) {
    // The native window and the frame gate must be given the same window, as _render works through
    // the gate and _window through both.
    _native->attach(window);
    _frames->attach(window);
}

// Not inline like most accessors: converting the concrete backend to its interface needs the full
// class definition. The same holds for hotKeys() and systemTextScale().
TrayHost& DesktopShell::trayHost() { return *_trayHost; }

HotKeyRegistrar& DesktopShell::hotKeys() { return *_hotKeys; }

SystemTextScale& DesktopShell::systemTextScale() { return *_textScale; }
