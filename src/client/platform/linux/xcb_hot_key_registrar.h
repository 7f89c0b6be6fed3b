#pragma once

#include <QtCore/QAbstractNativeEventFilter>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/hot_key_registrar.h"

class LogSink;
struct xcb_connection_t;

// Global hot keys on X11: a passive grab of the key (its HID usage mapped to evdev, X keycode =
// evdev + 8) with its modifiers on the root window, taken four times so the hot key also works
// with Caps Lock and Num Lock on. Key presses and releases of a grab reach the client through
// the xcb platform's native events. On any other platform (Wayland, offscreen) nothing is
// registered, which is logged once. Fn has no X11 modifier: a hot key with it is refused.
class XcbHotKeyRegistrar final : public HotKeyRegistrar, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit XcbHotKeyRegistrar(LogSink& log, QObject* parent = nullptr);
    ~XcbHotKeyRegistrar() override;

    QCoro::Task<void> unregisterAll() override;
    QCoro::Task<void> registerHotKey(HotKey hotKey) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether hot keys can be registered here.
    bool available() const { return _connection != nullptr; }

private:
    struct Grab {
        QString identifier;
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
    };
    void ungrab(const Grab& grab);
    std::uint16_t lockVariants(std::size_t index) const;

    LogSink& _log;
    xcb_connection_t* _connection = nullptr;
    std::uint32_t _root = 0;
    std::uint16_t _numLockMask = 0;
    std::vector<Grab> _grabs;
    bool _unavailableLogged = false;
};

// The X11 modifier mask of `modifiers`; none when one of them (Fn) has no X11 modifier.
std::optional<std::uint16_t> x11ModifierMask(const std::vector<KeyboardModifier>& modifiers);
