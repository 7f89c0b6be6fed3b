/*
 * Turns raw readings into what a beat reports: sample ids and windows, traffic growth per day, the
 * node in use and the download token. TrafficSampleClock and ProxyUsageTracker remember their
 * previous sample, so each call affects what the next one returns; the namespace's helpers keep no
 * state between calls.
 */
#include "app/heartbeat_measurements.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include "selection/smart_select_engine.h"

namespace {

// Groups the core reports for the mode switch, never the user's main group.
constexpr auto HB_GLOBAL_GROUP = "GLOBAL";
// A token file larger than this is not a token; it is not read whole.
constexpr qint64 HB_TOKEN_FILE_LIMIT = 4096;

}  // namespace

TrafficSampleMeta TrafficSampleClock::next(WallTime at) {
    const std::optional<WallTime> previous = lastAt;
    // Moved forward even when the window is refused below, so one long gap costs one window and
    // not the next.
    lastAt = at;
    const qint64 taken = counter++;
    const auto micros = at.time_since_epoch().count();
    TrafficSampleMeta meta;
    QString count = heartbeat_measure::base36(quint64(taken));
    // Padded to at least four digits: counter 37 is "11" in base 36 and becomes "0011".
    if (count.size() < 4) {
        count = QString(4 - count.size(), u'0') + count;
    }
    // A time before the epoch is raised to 0, since a negative count would wrap to a huge unsigned
    // number.
    meta.sampleId = heartbeat_measure::base36(quint64(std::max<qint64>(0, micros))) + u'-' + count;
    if (previous) {
        const qint64 window = std::chrono::duration_cast<Millis>(at - *previous).count();
        // Samples 45 s apart give 45000; 2 s apart, or a clock set back, leave the window empty.
        if (window >= MIN_WINDOW_MS && window <= MAX_WINDOW_MS) {
            meta.windowMs = window;
        }
    }
    return meta;
}

std::pair<qint64, qint64> ProxyUsageTracker::accept(qint64 upTotal, qint64 downTotal, const QString& day) {
    // Only the day's sum restarts. The last totals stay, so growth that spans the day change
    // counts wholly towards the new day.
    if (day != dayKey) {
        dayKey = day;
        dayBytes = 0;
    }
    if (lastUp >= 0 && lastDown >= 0) {
        const qint64 up = heartbeat_measure::counterDelta(lastUp, upTotal);
        const qint64 down = heartbeat_measure::counterDelta(lastDown, downTotal);
        lastUp = upTotal;
        lastDown = downTotal;
        dayBytes += up + down;
        return {up, down};
    }
    lastUp = upTotal;
    lastDown = downTotal;
    return {0, 0};
}

namespace heartbeat_measure {

QString base36(quint64 value) { return QString::number(value, 36); }

// 900 then 1000 gives 100; 1000 then 300 means the counter restarted, and gives 300.
qint64 counterDelta(qint64 previous, qint64 current) { return current < previous ? current : current - previous; }

std::function<qint64()> sleepInclusiveClock(Clock& clock) {
    // Captures the clock by reference, so it must outlive the returned function.
    return [&clock] { return std::chrono::duration_cast<Millis>(clock.sleepInclusive().sinceOrigin).count(); };
}

std::optional<CurrentNode> currentNode(const std::vector<Group>& groups, const SelectedMap& selected) {
    if (groups.empty()) {
        return std::nullopt;
    }
    const Group* main = &groups.front();
    for (const Group& group : groups) {
        if (group.type == GroupType::Selector && group.name != QLatin1String(HB_GLOBAL_GROUP)) {
            main = &group;
            break;
        }
    }
    QString name;
    if (const auto picked = selected.find(main->name); picked != selected.end()) {
        name = picked->second;
    } else {
        name = main->now.value_or(QString());
    }
    // Only one level is followed: a pick "Auto" that names a URLTest group now on "A1" yields node
    // "A1" with isAuto set. If that group has no node yet, the name ends up empty and the result
    // is none.
    bool isAuto = false;
    for (const Group& group : groups) {
        if (group.type == GroupType::URLTest && group.name == name) {
            isAuto = true;
            name = group.now.value_or(QString());
            break;
        }
    }
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return CurrentNode{main->name, name, isAuto};
}

NodeTransport transportOfNode(const std::vector<Group>& groups, const QString& node) {
    for (const Group& group : groups) {
        for (const Proxy& proxy : group.all) {
            if (proxy.name == node) {
                return transportOfProxyType(proxy.type);
            }
        }
    }
    return NodeTransport::unknown;
}

std::optional<QString> readDlToken(const QString& path) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{6,32}")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Trimming comes before the match, so "abc123" with a trailing newline passes, while a
    // five-character text fails.
    const QString text = QString::fromUtf8(file.read(HB_TOKEN_FILE_LIMIT)).trimmed();
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text;
}

void clearDlToken(const QString& path) {
    if (QFile::exists(path)) {
        QFile::remove(path);
    }
}

}  // namespace heartbeat_measure
