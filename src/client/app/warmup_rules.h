#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

#include "common/clock.h"
#include "models/group.h"
#include "platform/connectivity_report.h"
#include "platform/network_interfaces.h"

// The decisions of the root application's small jobs around the boot: which nodes a new guest's
// warm-up probes, which text a locale gets, which local addresses the connect speed-up sees,
// when the live-support page may be warmed and what the TUN suggestion does after a beat.
namespace warmup_rules {

// The nodes of the selector groups other than "GLOBAL", in order, without nested groups, each
// name once.
QStringList guestWarmUpCandidates(const std::vector<Group>& groups);

// The IPv4 addresses (no loopback or link-local) of every interface whose name does not hold
// `ownAdapter` in any letter case, in the listed order.
QStringList localAddresses(const QList<NetworkInterfaceInfo>& interfaces, const QString& ownAdapter);

// Whether the live-support warm-up may run now: a day after the last attempt and a week after
// the last success (absent stamps read 0). Unix milliseconds.
bool crispWarmDue(qint64 nowMs, std::optional<qint64> lastAttemptMs, std::optional<qint64> lastOkMs);

// A connectivity report as its list prints: "[ConnectivityResult.wifi, ConnectivityResult.vpn]".
QString connectivityText(const ConnectivityReport& report);

// The TUN suggestion's baseline: when it began, the traffic totals then, and whether the
// suggestion was decided (shown, or ruled out by traffic) for it.
struct EnhancedBaseline {
    std::optional<MonoTime> at;
    qint64 up = 0;
    qint64 down = 0;
    bool decided = false;
};

// What the TUN suggestion check does while connected in standard mode.
enum class EnhancedHintAction {
    none,        // nothing changes
    hide,        // the shown banner goes
    decide,      // enough traffic flows: no suggestion for this baseline
    show,        // the banner comes, decided for this baseline
    rebaseline,  // a new baseline starts with the present totals
};

struct EnhancedHintInputs {
    bool shown = false;             // the banner is up
    qint64 up = 0;                  // the traffic totals now
    qint64 down = 0;
    MonoTime now;
    bool targetsAllFailed = false;  // the last connectivity check found every target failing
    qint64 ignores = 0;             // how often the user dismissed the suggestion
};

struct EnhancedHintStep {
    EnhancedHintAction action = EnhancedHintAction::none;
    qint64 delta = 0;  // bytes since the baseline
    bool operator==(const EnhancedHintStep&) const = default;
};

// Traffic above this since the baseline hides the banner; this much or more rules it out.
inline constexpr qint64 ENHANCED_TRAFFIC_BYTES = 262144;
// How long the standard mode must carry almost nothing before the suggestion.
inline constexpr Micros ENHANCED_QUIET_SPAN = std::chrono::seconds{180};
// Dismissed this often, the suggestion stays away.
inline constexpr qint64 ENHANCED_MAX_IGNORES = 2;

EnhancedHintStep enhancedHintStep(const EnhancedBaseline& baseline, const EnhancedHintInputs& inputs);

}  // namespace warmup_rules
