/*
 * Turns hot keys into passive key grabs on the X root window, and the matching native key events
 * back into keyDown and keyUp signals. The constructor borrows Qt's X connection, finds the root
 * window and the Num Lock bit, and installs the event filter; without a connection nothing is
 * grabbed. registerHotKey adds to the list of grabs once the server has accepted them,
 * nativeEventFilter matches key events against that list, and unregisterAll and the destructor
 * release what it holds.
 */
#include "platform/linux/xcb_hot_key_registrar.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "common/log_sink.h"
#include "platform/linux/hid_keys.h"

namespace {

// The keysym of Num Lock, whose modifier bit differs between keyboard layouts.
constexpr xcb_keysym_t NUM_LOCK_KEYSYM = 0xff7f;
// The modifier bit most layouts give Num Lock.
constexpr std::uint16_t DEFAULT_NUM_LOCK_MASK = XCB_MOD_MASK_2;
// The eight modifier bits of a key event's state; the rest are pointer buttons.
constexpr std::uint16_t MODIFIER_BITS = 0x00FF;
// The event type Qt's xcb platform hands to native event filters.
constexpr auto XCB_EVENT_TYPE = "xcb_generic_event_t";
// The high bit of response_type marks events sent by another client.
constexpr std::uint8_t SENT_EVENT_BIT = 0x80;

// xcb hands out replies and errors in malloc memory, so they are released with free, not delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Finds the keycodes that produce Num Lock, then searches the server's modifier table for a row
// holding one of them. A failed step or no match gives the default bit.
std::uint16_t findNumLockMask(xcb_connection_t* c) {
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(c), &xcb_key_symbols_free);
    if (!symbols) {
        return DEFAULT_NUM_LOCK_MASK;
    }
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> numLock(xcb_key_symbols_get_keycode(symbols.get(), NUM_LOCK_KEYSYM),
                                                                &std::free);
    Reply<xcb_get_modifier_mapping_reply_t> mapping(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr),
                                                    &std::free);
    if (!numLock || !mapping || mapping->keycodes_per_modifier == 0) {
        return DEFAULT_NUM_LOCK_MASK;
    }
    // The table is eight rows of keycodes_per_modifier keycodes, in the bit order of the modifier
    // mask. With 4 per row, row 4 starts at index 16, and a Num Lock key found there gives 1 << 4
    // = 0x10, which is XCB_MOD_MASK_2.
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int k = 0; k < perModifier; ++k) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + k];
            // Keycode 0 fills unused places in a row and must not match; XCB_NO_SYMBOL ends the
            // Num Lock list.
            for (const xcb_keycode_t* n = numLock.get(); keycode != 0 && *n != XCB_NO_SYMBOL; ++n) {
                if (*n == keycode) {
                    return static_cast<std::uint16_t>(1U << modifier);
                }
            }
        }
    }
    return DEFAULT_NUM_LOCK_MASK;
}

}  // namespace

std::optional<std::uint16_t> x11ModifierMask(const std::vector<KeyboardModifier>& modifiers) {
    std::uint16_t mask = 0;
    for (const auto modifier : modifiers) {
        switch (modifier) {
        case KeyboardModifier::alt:
            // Alt is taken as Mod1 and Meta as Mod4, the usual assignment; unlike Num Lock they
            // are not looked up in the server's table.
            mask |= XCB_MOD_MASK_1;
            break;
        case KeyboardModifier::capsLock:
            mask |= XCB_MOD_MASK_LOCK;
            break;
        case KeyboardModifier::control:
            mask |= XCB_MOD_MASK_CONTROL;
            break;
        case KeyboardModifier::meta:
            mask |= XCB_MOD_MASK_4;
            break;
        case KeyboardModifier::shift:
            mask |= XCB_MOD_MASK_SHIFT;
            break;
        case KeyboardModifier::fn:
            return std::nullopt;
        }
    }
    // An empty list gives mask 0, a key without modifiers, which is not the same as none.
    return mask;
}

XcbHotKeyRegistrar::XcbHotKeyRegistrar(LogSink& log, QObject* parent) : HotKeyRegistrar(parent), _log(log) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return;
    }
    _connection = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(_connection);
    // Grabs are made on the root window of the first screen in the connection's setup.
    _root = xcb_setup_roots_iterator(setup).data->root;
    _numLockMask = findNumLockMask(_connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XcbHotKeyRegistrar::~XcbHotKeyRegistrar() {
    // The connection belongs to Qt and is not closed here. The application object must still
    // exist, because the filter is removed through it.
    if (_connection) {
        for (const auto& grab : _grabs) {
            ungrab(grab);
        }
        xcb_flush(_connection);
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

// The server compares a grab's modifiers exactly, so each lock state needs its own grab: no lock,
// Caps Lock, Num Lock, both. For Control (0x04) with Num Lock at 0x10 the grabs are 0x04, 0x06,
// 0x14 and 0x16. `index` must be 0 to 3.
std::uint16_t XcbHotKeyRegistrar::lockVariants(std::size_t index) const {
    const std::uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, _numLockMask,
                                      static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | _numLockMask)};
    return variants[index];
}

void XcbHotKeyRegistrar::ungrab(const Grab& grab) {
    for (std::size_t i = 0; i < 4; ++i) {
        xcb_ungrab_key(_connection, grab.keycode, _root, grab.modifiers | lockVariants(i));
    }
}

QCoro::Task<void> XcbHotKeyRegistrar::unregisterAll() {
    if (_connection) {
        for (const auto& grab : _grabs) {
            ungrab(grab);
        }
        // xcb buffers requests; without the flush the keys could stay grabbed until something else
        // sends the buffer.
        xcb_flush(_connection);
    }
    _grabs.clear();
    co_return;
}

QCoro::Task<void> XcbHotKeyRegistrar::registerHotKey(HotKey hotKey) {
    if (!_connection) {
        if (!_unavailableLogged) {
            _unavailableLogged = true;
            _log.warning(QStringLiteral("hot keys: no global hot keys on the ") + QGuiApplication::platformName() +
                     QStringLiteral(" platform"));
        }
        co_return;
    }
    const auto keycode = HidKeys::toX11Keycode(hotKey.physicalKey);
    const auto mask = x11ModifierMask(hotKey.modifiers);
    if (!keycode || !mask) {
        _log.warning(QStringLiteral("hot keys: cannot bind key 0x") + QString::number(hotKey.physicalKey, 16) +
                 QStringLiteral(" with these modifiers"));
        co_return;
    }
    const Grab grab{hotKey.identifier, *keycode, *mask};
    bool refused = false;
    std::vector<xcb_void_cookie_t> cookies;
    for (std::size_t i = 0; i < 4; ++i) {
        // Owner events are off, so the key is reported to the root window; the async modes keep
        // keyboard and pointer running during the grab. All four requests go out before the first
        // answer is awaited.
        cookies.push_back(xcb_grab_key_checked(_connection, 0, _root, grab.modifiers | lockVariants(i), grab.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    for (const auto cookie : cookies) {
        // No error means the server accepted that grab.
        if (Reply<xcb_generic_error_t> error(xcb_request_check(_connection, cookie), &std::free); error) {
            refused = true;
        }
    }
    if (refused) {
        // Some of the four grabs may have succeeded, so all are released; releasing one that is
        // not held has no effect.
        ungrab(grab);
        xcb_flush(_connection);
        _log.warning(QStringLiteral("hot keys: the combination is taken by another program"));
        co_return;
    }
    _grabs.push_back(grab);
}

bool XcbHotKeyRegistrar::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
    if (eventType != XCB_EVENT_TYPE || !message) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Without its high bit the type of a sent event compares like a real one: 0x82 becomes 2, a
    // key press.
    const std::uint8_t type = event->response_type & static_cast<std::uint8_t>(~SENT_EVENT_BIT);
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return false;
    }
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    const std::uint16_t locks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | _numLockMask);
    for (const auto& grab : _grabs) {
        const std::uint16_t wanted = grab.modifiers;
        // Caps Lock is ignored as a lock unless it is one of the hot key's modifiers.
        const std::uint16_t ignored = static_cast<std::uint16_t>(locks & ~wanted);
        // With Control wanted (0x04) and Num Lock on, the state 0x14 loses the lock bits 0x12 and
        // becomes 0x04, a match.
        const std::uint16_t state = static_cast<std::uint16_t>(key->state & MODIFIER_BITS & ~ignored);
        if (key->detail == grab.keycode && state == wanted) {
            // A copy, since a slot may change the list of grabs during the signal; the loop is
            // left right after it.
            const QString identifier = grab.identifier;
            if (type == XCB_KEY_PRESS) {
                emit keyDown(identifier);
            } else {
                emit keyUp(identifier);
            }
            // True ends the handling here, so Qt does not process the key event as well.
            return true;
        }
    }
    return false;
}
