#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The pure half of the loopback peer lookup: reading the /proc texts and deciding whether the
// processes found on the other end of a connection may use it. No file access here.

// An IPv4 TCP endpoint; `address` in network byte order (127.0.0.1 is {127, 0, 0, 1}).
struct TcpEndpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    bool operator==(const TcpEndpoint&) const = default;
};

// One process that holds the peer's socket. `executable` is the target of /proc/<pid>/exe
// (empty when it could not be read); `uid` is the effective user id (none when unreadable).
struct PeerProcess {
    int pid = 0;
    std::string executable;
    std::optional<uid_t> uid;
    bool operator==(const PeerProcess&) const = default;
};

// Who may be served: absolute executable paths (as /proc/<pid>/exe shows them) and user ids.
// An empty list allows nobody.
struct PeerPolicy {
    std::vector<std::string> executables;
    std::vector<uid_t> users;
};

enum class PeerVerdict {
    Allowed,             // every holder runs an allowed executable as an allowed user
    NoProcess,           // no process holds the peer socket (gone, or in another namespace)
    Unreadable,          // a holder's executable or owner could not be read
    UserNotAllowed,      // a holder runs as a user the policy does not list
    ExecutableNotAllowed // a holder runs an executable the policy does not list
};

// A connection is allowed only when at least one process holds the peer socket and every
// holder is readable, owned by an allowed user and runs an allowed executable.
PeerVerdict decidePeer(const std::vector<PeerProcess>& holders, const PeerPolicy& policy);
std::string_view peerVerdictText(PeerVerdict verdict);

// The address column of /proc/net/tcp for `endpoint` ("0100007F:1F90" for 127.0.0.1:8080 on a
// little-endian machine: the kernel prints the raw 32-bit word), and the same endpoint as an
// IPv4-mapped address in /proc/net/tcp6.
std::string procNetTcpAddress(TcpEndpoint endpoint);
std::string procNetTcp6MappedAddress(TcpEndpoint endpoint);

// One socket as /proc/net/tcp lists it: its inode and the user that owns it.
struct SocketEntry {
    std::uint64_t inode = 0;
    uid_t owner = 0;
    bool operator==(const SocketEntry&) const = default;
};

// The socket whose local and remote address columns equal the given texts, from the whole text
// of /proc/net/tcp or tcp6; none when no row matches or its inode is 0 (a socket no process
// holds any more).
std::optional<SocketEntry> findSocket(std::string_view table, std::string_view localAddress,
                                      std::string_view remoteAddress);

// The inode of a descriptor link "socket:[12345]"; none for any other link.
std::optional<std::uint64_t> socketInodeOfLink(std::string_view link);

// The effective user id from the text of /proc/<pid>/status ("Uid:\treal\teffective\t...").
std::optional<uid_t> effectiveUidFromStatus(std::string_view status);
