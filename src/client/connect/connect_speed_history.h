#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <utility>
#include <vector>

// The times of the last successful data checks per network type, oldest first.
class ConnectSpeedHistory {
public:
    static constexpr int MAX_SAMPLES = 10;
    static constexpr qint64 MAX_MS = 600000;

    // Ignores times outside 1..600000 ms; any type but "wifi", "ethernet" and "mobile" is
    // "unknown".
    void record(const QString& networkType, qint64 ms);
    // The 75th percentile; none below 3 samples.
    std::optional<int> p75(const QString& networkType) const;
    // factor10 × p75 / 10, or none.
    std::optional<int> adaptiveStartMs(const QString& networkType, int factor10) const;
    QString encode() const;
    // Whatever reads of `text`; never throws.
    static ConnectSpeedHistory decode(const QString& text);

    const std::vector<std::pair<QString, QList<int>>>& samplesByNetwork() const { return _samples; }

private:
    std::vector<std::pair<QString, QList<int>>> _samples;  // insertion order of the types
};

// The node that last carried data, per network key, the newest key last.
class LastGoodNodes {
public:
    static constexpr int MAX_KEYS = 8;

    // Ignores an empty key or node; the key becomes the newest.
    void record(const QString& networkKey, const QString& node);
    std::optional<QString> of(const QString& networkKey) const;
    QString encode() const;
    static LastGoodNodes decode(const QString& text);

    const std::vector<std::pair<QString, QString>>& nodeByNetwork() const { return _nodes; }

private:
    std::vector<std::pair<QString, QString>> _nodes;
};

// "wifi", "ethernet", "mobile" or "unknown".
QString speedupNetworkType(const QString& networkType);
// The type, with ":" and the first three octets of the first private IPv4 address when there is
// one (10/8, 172.16/12, 192.168/16, 100.64/10).
QString speedupNetworkKey(const QString& networkType, const QStringList& addresses);
