#include "platform/linux/proc_peer_lookup.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/peer/proc_peer.h"

namespace {

// Columns of a /proc/net/tcp row: sl, local, remote, st, queues, timer, retransmits, uid.
constexpr std::size_t LOCAL_COLUMN = 1;
constexpr std::size_t REMOTE_COLUMN = 2;
constexpr std::size_t UID_COLUMN = 7;

std::vector<std::string_view> columns(std::string_view row) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < row.size()) {
        while (i < row.size() && (row[i] == ' ' || row[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < row.size() && row[i] != ' ' && row[i] != '\t') {
            ++i;
        }
        if (i > start) {
            out.push_back(row.substr(start, i - start));
        }
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::optional<uid_t> socketOwnerFromTable(std::string_view table, std::string_view localAddress,
                                          std::string_view remoteAddress) {
    std::size_t position = 0;
    while (position < table.size()) {
        const std::size_t end = std::min(table.find('\n', position), table.size());
        const auto cells = columns(table.substr(position, end - position));
        position = end + 1;
        if (cells.size() <= UID_COLUMN || cells[LOCAL_COLUMN] != localAddress || cells[REMOTE_COLUMN] != remoteAddress) {
            continue;
        }
        uid_t uid = 0;
        const auto text = cells[UID_COLUMN];
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
        if (ec == std::errc{} && ptr == text.data() + text.size()) {
            return uid;
        }
    }
    return std::nullopt;
}

PeerFacts ProcPeerLookup::lookup(TcpEndpoint peerSocketLocal, TcpEndpoint peerSocketRemote) const {
    PeerFacts facts;
    facts.holders = findSocketHolders(peerSocketLocal, peerSocketRemote, _procRoot);
    facts.socketOwner = socketOwnerFromTable(readFile(_procRoot + "/net/tcp"), procNetTcpAddress(peerSocketLocal),
                                             procNetTcpAddress(peerSocketRemote));
    if (!facts.socketOwner) {
        facts.socketOwner = socketOwnerFromTable(readFile(_procRoot + "/net/tcp6"),
                                                 procNetTcp6MappedAddress(peerSocketLocal),
                                                 procNetTcp6MappedAddress(peerSocketRemote));
    }
    return facts;
}
