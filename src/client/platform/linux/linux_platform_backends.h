#pragma once

#include <QtCore/QStringList>

#include "platform/platform_backends.h"

// The client's backends on a Linux desktop: XDG folders and entries, the Qt network and tray,
// systemd and pkexec through a process runner, gsettings or a state file for the system proxy,
// the flock lock and the link socket, SIGTERM, X11 hot keys, /proc for peers.
// `arguments` are the program's (the first is its name): links among them whose scheme is one
// of `linkSchemes` are this start's. Without `folders` the XDG ones are used.
PlatformBackends linuxPlatformBackends(const QStringList& arguments, const QStringList& linkSchemes,
                                       std::unique_ptr<Folders> folders = nullptr);
