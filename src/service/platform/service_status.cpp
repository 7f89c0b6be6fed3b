/*
 * Sends systemd's readiness datagram to the socket named by NOTIFY_SOCKET; a missing or empty name
 * counts as success, because no report was asked for.
 */
#include "service/platform/service_status.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {
// The state line systemd reads as "started".
constexpr std::string_view READY_MESSAGE = "READY=1";
}  // namespace

bool reportServiceRunning() {
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (socketName == nullptr || socketName[0] == '\0') {
        return true;
    }
    const std::string_view name(socketName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name that exactly fills sun_path is refused too, so the zeroed array keeps a null byte
    // after the longest path.
    if (name.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    // A leading '@' names an abstract socket.
    if (address.sun_path[0] == '@') {
        address.sun_path[0] = '\0';
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // An abstract name is delimited by this length, not by a terminator, so trailing zeros must
    // not be counted: "@abc" adds 4, its leading null byte included.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    const ssize_t sent = ::sendto(fd, READY_MESSAGE.data(), READY_MESSAGE.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
    return sent == static_cast<ssize_t>(READY_MESSAGE.size());
}
