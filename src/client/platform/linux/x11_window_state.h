#pragma once

#include <QtCore/QStringList>
#include <QtGui/QWindow>

// The window's EWMH states (_NET_WM_STATE) on X11; nothing on other platforms.
namespace X11WindowState {
// Whether the X11 calls below can work (the xcb platform runs).
bool available();
// Adds or removes the state atom `state` (e.g. "_NET_WM_STATE_SKIP_TASKBAR"): for a mapped
// window by asking the window manager, for an unmapped one by writing the property, which the
// window manager reads when the window is mapped. False when X11 is not in use.
bool setState(const QWindow& window, const char* state, bool on, bool mapped);
// The names of the states in the window's property.
QStringList states(const QWindow& window);
}  // namespace X11WindowState
