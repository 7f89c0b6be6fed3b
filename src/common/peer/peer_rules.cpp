/*
 * Supplies the steps for finding who holds the other end of a TCP connection, working only on text
 * passed in. An endpoint is formatted as the kernel's table prints it, findSocket turns the
 * matching row into an inode, and socketInodeOfLink gets the same number from a process's
 * descriptor links. The user id from a status text completes a PeerProcess, and decidePeer judges
 * the collected holders. Text that does not parse gives an empty optional, not an error.
 */
#include "common/peer/peer_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {
// Columns of a /proc/net/tcp row: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode".
constexpr std::size_t LOCAL_COLUMN = 1;
constexpr std::size_t REMOTE_COLUMN = 2;
// Pairs joined by a colon, such as tx:rx, count as one field, which puts the uid at 7.
constexpr std::size_t UID_COLUMN = 7;
constexpr std::size_t INODE_COLUMN = 9;
// Link text of a socket descriptor in /proc/<pid>/fd.
constexpr std::string_view SOCKET_LINK_PREFIX = "socket:[";

// The fields are views into the line, so its text must outlive them. Runs of blanks produce no
// empty fields.
std::vector<std::string_view> splitWhitespace(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

template <typename T>
std::optional<T> parseDecimal(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so "12x" is caught by the end
    // check; a number too large for T is caught by the error code.
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The kernel prints each 32-bit word of an address as the number it holds in memory.
std::string rawWordHex(const std::uint8_t* bytes) {
    // Copying the bytes unchanged keeps the machine's own byte order, which the kernel's text
    // follows too.
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(word));
    return text;
}

std::string portHex(std::uint16_t port) {
    // Four digits and the terminator; port 80 becomes "0050". Unlike the address, the port is a
    // plain number, so byte order plays no part.
    char text[5];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(port));
    return text;
}
}  // namespace

PeerVerdict decidePeer(const std::vector<PeerProcess>& holders, const PeerPolicy& policy) {
    if (holders.empty()) {
        return PeerVerdict::NoProcess;
    }
    // A pass of its own, so an unreadable holder decides the verdict even when an earlier holder
    // would fail the policy.
    for (const PeerProcess& holder : holders) {
        if (holder.executable.empty() || !holder.uid) {
            return PeerVerdict::Unreadable;
        }
    }
    for (const PeerProcess& holder : holders) {
        // The user is checked before the executable, so a holder that fails both is reported for
        // its user. An empty user list ends here for the first holder.
        if (std::find(policy.users.begin(), policy.users.end(), *holder.uid) == policy.users.end()) {
            return PeerVerdict::UserNotAllowed;
        }
        if (std::find(policy.executables.begin(), policy.executables.end(), holder.executable) ==
            policy.executables.end()) {
            return PeerVerdict::ExecutableNotAllowed;
        }
    }
    return PeerVerdict::Allowed;
}

std::string_view peerVerdictText(PeerVerdict verdict) {
    switch (verdict) {
    case PeerVerdict::Allowed:
        return "allowed";
    case PeerVerdict::NoProcess:
        return "no process holds the peer socket";
    case PeerVerdict::Unreadable:
        return "the peer process could not be read";
    case PeerVerdict::UserNotAllowed:
        return "the peer process runs as a user that is not allowed";
    case PeerVerdict::ExecutableNotAllowed:
        return "the peer process runs an executable that is not allowed";
    }
    // Reached only by a value outside the enum.
    return "unknown";
}

std::string procNetTcpAddress(TcpEndpoint endpoint) {
    return rawWordHex(endpoint.address.data()) + ":" + portHex(endpoint.port);
}

std::string procNetTcp6MappedAddress(TcpEndpoint endpoint) {
    std::array<std::uint8_t, 16> mapped{};
    mapped[10] = 0xFF;
    mapped[11] = 0xFF;
    std::copy(endpoint.address.begin(), endpoint.address.end(), mapped.begin() + 12);
    std::string text;
    for (std::size_t word = 0; word < 4; ++word) {
        text += rawWordHex(mapped.data() + 4 * word);
    }
    return text + ":" + portHex(endpoint.port);
}

// Local and remote are as the wanted socket sees them: to find the peer's socket, its own address
// goes in as local.
std::optional<SocketEntry> findSocket(std::string_view table, std::string_view localAddress,
                                      std::string_view remoteAddress) {
    std::size_t lineStart = 0;
    while (lineStart < table.size()) {
        std::size_t lineEnd = table.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = table.size();
        }
        const auto fields = splitWhitespace(table.substr(lineStart, lineEnd - lineStart));
        // Advanced before any continue, so skipped rows cannot stall the loop. After a last line
        // without a newline it lies past the end and stops the loop.
        lineStart = lineEnd + 1;
        // The length test must come first, since it guards the indexing; the heading row drops out
        // because its words match no address.
        if (fields.size() <= INODE_COLUMN || !equalsIgnoringCase(fields[LOCAL_COLUMN], localAddress) ||
            !equalsIgnoringCase(fields[REMOTE_COLUMN], remoteAddress)) {
            continue;
        }
        const auto inode = parseDecimal<std::uint64_t>(fields[INODE_COLUMN]);
        const auto owner = parseDecimal<uid_t>(fields[UID_COLUMN]);
        // A matching row with inode 0 or an unparsable number does not end the search; a later row
        // may still fit.
        if (inode && owner && *inode != 0) {
            return SocketEntry{*inode, *owner};
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> socketInodeOfLink(std::string_view link) {
    // The prefix does not end in a bracket, so a link passing both tests is long enough for both
    // cuts. "socket:[]" passes but leaves an empty text, which parseDecimal rejects.
    if (!link.starts_with(SOCKET_LINK_PREFIX) || !link.ends_with("]")) {
        return std::nullopt;
    }
    link.remove_prefix(SOCKET_LINK_PREFIX.size());
    link.remove_suffix(1);
    return parseDecimal<std::uint64_t>(link);
}

std::optional<uid_t> effectiveUidFromStatus(std::string_view status) {
    std::size_t lineStart = 0;
    while (lineStart < status.size()) {
        std::size_t lineEnd = status.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = status.size();
        }
        const std::string_view line = status.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.starts_with("Uid:")) {
            continue;
        }
        const auto fields = splitWhitespace(line.substr(4));
        if (fields.size() < 2) {
            return std::nullopt;
        }
        // With the label cut off, field 0 is the real id and field 1 the effective one:
        // "Uid:\t1000\t0\t0\t0" gives 0.
        return parseDecimal<uid_t>(fields[1]);
    }
    return std::nullopt;
}
