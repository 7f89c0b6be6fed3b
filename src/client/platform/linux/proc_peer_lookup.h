#pragma once

#include <string>
#include <string_view>

#include "platform/peer_lookup.h"

// The peer lookup over /proc: socket inode from /proc/net/tcp, holders from /proc/<pid>/fd,
// their executables and owners from /proc/<pid>/exe and status.
class ProcPeerLookup final : public PeerLookup {
public:
    explicit ProcPeerLookup(std::string procRoot = "/proc") : _procRoot(std::move(procRoot)) {}
    PeerFacts lookup(TcpEndpoint peerSocketLocal, TcpEndpoint peerSocketRemote) const override;

private:
    std::string _procRoot;
};

// The uid column of the /proc/net/tcp row whose address columns equal the given texts.
std::optional<uid_t> socketOwnerFromTable(std::string_view table, std::string_view localAddress,
                                          std::string_view remoteAddress);
