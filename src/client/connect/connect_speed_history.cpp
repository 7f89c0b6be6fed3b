/*
 * Keeps recent connect times per network type and the last good node per network, and turns both
 * into JSON text and back. Times go in through record and come out as a 75th percentile, which
 * adaptiveStartMs scales into a start time. speedupNetworkKey builds a finer key from the type and
 * a private IPv4 prefix. Both decode functions feed stored entries through record, so its limits
 * hold for loaded data as well.
 */
#include "connect/connect_speed_history.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/json_parse.h"
#include "common/json_value.h"

namespace {
constexpr int MIN_P75_SAMPLES = 3;

// A linear search over a vector of pairs, which keeps insertion order; LastGoodNodes relies on
// that order to know its oldest entry.
template <typename Value>
auto findKey(std::vector<std::pair<QString, Value>>& entries, const QString& key) {
    return std::find_if(entries.begin(), entries.end(), [&key](const auto& entry) { return entry.first == key; });
}

// The stored text as an object; anything else reads as nothing.
Json storedObject(const QString& text) {
    const Json value = parseJson(text.toStdString());
    return value.is_object() ? value : Json::object();
}

// Compact output; invalid UTF-8 is replaced, where the default handler would throw.
std::string encoded(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Dotted-quad octets, or none unless there are exactly four parts of 0..255.
std::optional<std::array<int, 4>> ipv4Octets(const QString& address) {
    // Empty parts are kept by the split, so a doubled dot yields a part that fails to parse
    // instead of being skipped.
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int octet = parts[i].toInt(&ok);
        if (!ok || octet < 0 || octet > 255) {
            return std::nullopt;
        }
        octets[static_cast<std::size_t>(i)] = octet;
    }
    return octets;
}

// Covers the three private IPv4 ranges and the shared range used for carrier-grade NAT. The second
// octet has bounds: 172.16 to 172.31 match, 172.32 does not.
bool isPrivateIpv4(const std::array<int, 4>& o) {
    return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168) ||
           (o[0] == 100 && o[1] >= 64 && o[1] <= 127);
}
}  // namespace

// The match is case-sensitive, and all other types share the one history under "unknown".
QString speedupNetworkType(const QString& networkType) {
    static const QStringList known{QStringLiteral("wifi"), QStringLiteral("ethernet"), QStringLiteral("mobile")};
    return known.contains(networkType) ? networkType : QStringLiteral("unknown");
}

// The first private address in the list decides. On wifi, the octets 192, 168, 1, 23 give
// "wifi:192.168.1"; the last octet is left out, so a new host address in the same /24 keeps the
// key. Without a private address the key is the type alone.
QString speedupNetworkKey(const QString& networkType, const QStringList& addresses) {
    const QString type = speedupNetworkType(networkType);
    for (const QString& address : addresses) {
        const auto octets = ipv4Octets(address);
        if (octets && isPrivateIpv4(*octets)) {
            return QStringLiteral("%1:%2.%3.%4").arg(type).arg((*octets)[0]).arg((*octets)[1]).arg((*octets)[2]);
        }
    }
    return type;
}

void ConnectSpeedHistory::record(const QString& networkType, qint64 ms) {
    if (ms <= 0 || ms > MAX_MS) {
        return;
    }
    const QString type = speedupNetworkType(networkType);
    auto entry = findKey(_samples, type);
    if (entry == _samples.end()) {
        _samples.emplace_back(type, QList<int>());
        entry = std::prev(_samples.end());
    }
    entry->second.append(static_cast<int>(ms));
    // Samples are appended in order, so the oldest one goes first.
    while (entry->second.size() > MAX_SAMPLES) {
        entry->second.removeFirst();
    }
}

std::optional<int> ConnectSpeedHistory::p75(const QString& networkType) const {
    const QString type = speedupNetworkType(networkType);
    const auto entry = std::find_if(_samples.begin(), _samples.end(), [&type](const auto& e) { return e.first == type; });
    if (entry == _samples.end() || entry->second.size() < MIN_P75_SAMPLES) {
        return std::nullopt;
    }
    QList<int> sorted = entry->second;
    std::sort(sorted.begin(), sorted.end());
    const qsizetype n = sorted.size();
    // Nearest rank, the ceiling of 3n/4, less one for the index. With n = 3 that is index 2, the
    // slowest sample; with n = 4 also index 2, the third; with n = 8 index 5.
    return sorted[std::clamp<qsizetype>((3 * n + 3) / 4 - 1, 0, n - 1)];
}

// The factor is in tenths: 15 with a percentile of 2000 ms gives 3000 ms. The product is formed in
// 64 bits so that it cannot overflow before the division.
std::optional<int> ConnectSpeedHistory::adaptiveStartMs(const QString& networkType, int factor10) const {
    const auto percentile = p75(networkType);
    if (!percentile) {
        return std::nullopt;
    }
    return static_cast<int>(qint64(factor10) * *percentile / 10);
}

QString ConnectSpeedHistory::encode() const {
    Json stored = Json::object();
    for (const auto& [type, samples] : _samples) {
        Json list = Json::array();
        for (int ms : samples) {
            list.push_back(ms);
        }
        stored[type.toStdString()] = std::move(list);
    }
    return QString::fromStdString(encoded(stored));
}

ConnectSpeedHistory ConnectSpeedHistory::decode(const QString& text) {
    ConnectSpeedHistory history;
    const Json stored = storedObject(text);
    for (const auto& [type, samples] : stored.items()) {
        if (!samples.is_array()) {
            continue;
        }
        for (const Json& sample : samples) {
            // Only integers count: 1500.0 is a fraction form, not a stored time.
            if (sample.is_number_integer()) {
                // An unsigned value may exceed the signed 64-bit range, so it is capped at one
                // above the limit first, which record then rejects. Negative values take the other
                // branch and are rejected there too.
                const qint64 ms = sample.is_number_unsigned() ? qint64(std::min<std::uint64_t>(sample.get<std::uint64_t>(), MAX_MS + 1))
                                                              : sample.get<qint64>();
                history.record(QString::fromStdString(type), ms);
            }
        }
    }
    return history;
}

void LastGoodNodes::record(const QString& networkKey, const QString& node) {
    if (networkKey.isEmpty() || node.isEmpty()) {
        return;
    }
    // Removing the old entry and appending the new one moves a known network to the end, so the
    // front is the one recorded longest ago and is evicted first.
    if (const auto entry = findKey(_nodes, networkKey); entry != _nodes.end()) {
        _nodes.erase(entry);
    }
    _nodes.emplace_back(networkKey, node);
    while (_nodes.size() > static_cast<std::size_t>(MAX_KEYS)) {
        _nodes.erase(_nodes.begin());
    }
}

// A lookup does not renew an entry's place; only record does.
std::optional<QString> LastGoodNodes::of(const QString& networkKey) const {
    for (const auto& [key, node] : _nodes) {
        if (key == networkKey) {
            return node;
        }
    }
    return std::nullopt;
}

QString LastGoodNodes::encode() const {
    Json stored = Json::object();
    for (const auto& [key, node] : _nodes) {
        stored[key.toStdString()] = node.toStdString();
    }
    return QString::fromStdString(encoded(stored));
}

LastGoodNodes LastGoodNodes::decode(const QString& text) {
    LastGoodNodes nodes;
    const Json stored = storedObject(text);
    for (const auto& [key, node] : stored.items()) {
        // Values that are not strings are skipped, and record drops empty keys and nodes.
        if (node.is_string()) {
            nodes.record(QString::fromStdString(key), QString::fromStdString(node.get<std::string>()));
        }
    }
    return nodes;
}
