/*
 * Finds out which processes hold one end of a TCP connection by reading the proc file system. The
 * two endpoints select a row of the socket tables, and that row's inode is then looked for among
 * the descriptor links of the numbered process directories. The owner lookup stops at the row,
 * while the loopback check passes the holders on to the policy decision. Nothing is cached between
 * calls, and processes may start or exit during a scan, so a result is a snapshot gathered step by
 * step.
 */
#include "common/peer/proc_peer.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace {
// Longest link text we read from /proc (paths are bounded by PATH_MAX).
constexpr std::size_t LINK_BUFFER = 4096;

std::optional<std::string> readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    // Streams to the end instead of asking for a size first, because proc files report a size of
    // zero. An empty file gives an empty string, not nullopt.
    text << file.rdbuf();
    return text.str();
}

std::string readLink(const std::string& path) {
    char buffer[LINK_BUFFER];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // counts as a failure: 4095 bytes is the longest link accepted.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<int> pidOfEntry(const char* name) {
    int pid = 0;
    const std::string_view text(name);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // from_chars stops at the first character that doesn't fit, so the end pointer is checked too:
    // "12ab" parses as 12 but is refused, and so are "self" and "0".
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

bool processHoldsInode(const std::string& processDir, std::uint64_t inode) {
    const std::string fdDir = processDir + "/fd";
    DIR* dir = ::opendir(fdDir.c_str());
    // A process that has exited, or whose descriptors may not be read, counts as not holding the
    // socket, so one such process doesn't end the whole search.
    if (dir == nullptr) {
        return false;
    }
    bool holds = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        if (socketInodeOfLink(readLink(fdDir + "/" + entry->d_name)) == inode) {
            holds = true;
            // Leaves the loop instead of returning, so that the directory is still closed below.
            break;
        }
    }
    ::closedir(dir);
    return holds;
}

std::optional<SocketEntry> findEntry(TcpEndpoint socketLocal, TcpEndpoint socketRemote, const std::string& procRoot) {
    if (const auto table = readText(procRoot + "/net/tcp")) {
        if (auto entry = findSocket(*table, procNetTcpAddress(socketLocal), procNetTcpAddress(socketRemote))) {
            return entry;
        }
    }
    // A dual-stack socket that connected to an IPv4 address is listed with mapped addresses.
    if (const auto table = readText(procRoot + "/net/tcp6")) {
        // Reached when the IPv4 table can't be read as well as when it has no matching row.
        return findSocket(*table, procNetTcp6MappedAddress(socketLocal), procNetTcp6MappedAddress(socketRemote));
    }
    return std::nullopt;
}
}  // namespace

// Several processes can share one socket, for example after a fork, so the scan goes on after the
// first match.
std::vector<PeerProcess> findSocketHolders(TcpEndpoint socketLocal, TcpEndpoint socketRemote, const std::string& procRoot) {
    std::vector<PeerProcess> holders;
    const auto socket = findEntry(socketLocal, socketRemote, procRoot);
    if (!socket) {
        return holders;
    }
    DIR* dir = ::opendir(procRoot.c_str());
    if (dir == nullptr) {
        return holders;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = pidOfEntry(entry->d_name);
        if (!pid) {
            continue;
        }
        const std::string processDir = procRoot + "/" + entry->d_name;
        if (!processHoldsInode(processDir, socket->inode)) {
            continue;
        }
        PeerProcess holder;
        holder.pid = *pid;
        // An unreadable link leaves the executable empty, and the process is still listed.
        holder.executable = readLink(processDir + "/exe");
        if (const auto status = readText(processDir + "/status")) {
            holder.uid = effectiveUidFromStatus(*status);
        }
        holders.push_back(std::move(holder));
    }
    ::closedir(dir);
    return holders;
}

std::optional<uid_t> findSocketOwner(TcpEndpoint socketLocal, TcpEndpoint socketRemote, const std::string& procRoot) {
    const auto entry = findEntry(socketLocal, socketRemote, procRoot);
    return entry ? std::optional<uid_t>(entry->owner) : std::nullopt;
}

PeerVerdict checkLoopbackPeer(TcpEndpoint peer, TcpEndpoint self, const PeerPolicy& policy,
                              std::vector<PeerProcess>* holders) {
    auto found = findSocketHolders(peer, self);
    // Decide before the list is moved out to the caller below; afterwards it would no longer hold
    // the processes.
    const PeerVerdict verdict = decidePeer(found, policy);
    if (holders != nullptr) {
        *holders = std::move(found);
    }
    return verdict;
}
