/*
 * Changes and reads a window's _NET_WM_STATE through Qt's own xcb connection. A mapped window's
 * state belongs to the window manager, so a change is requested by message. Before mapping there
 * is nobody to ask, and the property is rewritten directly for the window manager to read when the
 * window appears. Atom names are turned into numbers on the way in and back into names on the way
 * out.
 */
#include "platform/linux/x11_window_state.h"

#include <QtGui/QGuiApplication>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

namespace {

constexpr auto NET_WM_STATE = "_NET_WM_STATE";
// _NET_WM_STATE client-message actions.
constexpr std::uint32_t STATE_REMOVE = 0;
constexpr std::uint32_t STATE_ADD = 1;
// "Normal application" as the source of the request.
constexpr std::uint32_t SOURCE_APPLICATION = 1;
// More states than any window carries.
constexpr std::uint32_t MAX_STATES = 1024;

// Null without an application object or on another platform such as Wayland. Qt owns the
// connection, so it must not be closed here.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// xcb replies are allocated with malloc, so they are released with free and not delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Waits for the server's answer. The 0 creates an atom that does not exist yet, so XCB_ATOM_NONE
// here means that the request failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr),
                                         &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    return reply ? reply->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

std::vector<xcb_atom_t> readStates(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, MAX_STATES), nullptr), &std::free);
    // A window without the property answers with type none and format 0, and so reads as no
    // states.
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) {
        return {};
    }
    const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: three atoms are 12 bytes, and 12 / 4 gives 3.
    return {data, data + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t)};
}

}  // namespace

bool X11WindowState::available() { return connection() != nullptr; }

// True means that the request was sent, not that the window manager has applied it. The caller
// says whether the window is mapped.
bool X11WindowState::setState(const QWindow& window, const char* state, bool on, bool mapped) {
    auto* c = connection();
    if (!c || !window.handle()) {
        return false;
    }
    // The handle was checked first, because winId would otherwise create the native window.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t property = atom(c, NET_WM_STATE);
    const xcb_atom_t value = atom(c, state);
    if (mapped) {
        // Zeroed, so the optional second state in data32[2] stays empty.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = property;
        event.data.data32[0] = on ? STATE_ADD : STATE_REMOVE;
        event.data.data32[1] = value;
        event.data.data32[3] = SOURCE_APPLICATION;
        // Sent to the root window with the two substructure masks, since that is where the window
        // manager listens.
        xcb_send_event(c, 0, rootOf(c, id), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        auto states = readStates(c, id, property);
        // Removing first keeps the list free of duplicates when a state that is already present is
        // added again.
        std::erase(states, value);
        if (on) {
            states.push_back(value);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(states.size()),
                            states.data());
    }
    // xcb buffers requests, and without a flush this one could wait until something else is sent.
    xcb_flush(c);
    return true;
}

QStringList X11WindowState::states(const QWindow& window) {
    auto* c = connection();
    if (!c || !window.handle()) {
        return {};
    }
    QStringList names;
    for (const xcb_atom_t value : readStates(c, static_cast<xcb_window_t>(window.winId()), atom(c, NET_WM_STATE))) {
        // One round trip for each state. An atom whose name cannot be fetched is left out.
        Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr), &std::free);
        if (reply) {
            names << QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
        }
    }
    return names;
}
