#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/peer/peer_rules.h"

// The processes that hold one end of a loopback TCP connection, read from /proc of the caller's
// network namespace.
//
// Give the endpoints of the socket you want identified: for a connection you accepted that is
// the peer's socket, whose local side is your remote endpoint and whose remote side is your
// local endpoint. The socket's inode is looked up in /proc/net/tcp (then in /proc/net/tcp6 as an
// IPv4-mapped address), and every /proc/<pid>/fd is searched for it. Blocking; reads scale with
// the number of open descriptors on the machine. Processes whose descriptors the caller may
// not read are not found, so an unprivileged caller sees only its own user's processes.
// An empty result means no process was found (the socket is gone, or not visible).
std::vector<PeerProcess> findSocketHolders(TcpEndpoint socketLocal, TcpEndpoint socketRemote,
                                           const std::string& procRoot = "/proc");

// The user that owns the socket, from /proc/net/tcp (then tcp6) alone: readable even when the
// holding processes are not (another user's, or root's, seen by an unprivileged caller). None
// when the socket is not listed.
std::optional<uid_t> findSocketOwner(TcpEndpoint socketLocal, TcpEndpoint socketRemote,
                                     const std::string& procRoot = "/proc");

// Convenience for a server: decides on the connection whose remote end is `peer`, accepted on
// `self`.
PeerVerdict checkLoopbackPeer(TcpEndpoint peer, TcpEndpoint self, const PeerPolicy& policy,
                              std::vector<PeerProcess>* holders = nullptr);
