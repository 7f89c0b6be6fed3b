#include "connect/connect_flow_rules.h"

#include <algorithm>
#include <cmath>

#include "platform/tun_device.h"

namespace {
// Longest error code a reach report carries.
constexpr qsizetype REACH_CODE_MAX = 40;
}  // namespace

namespace ConnectFlowRules {

ConnectFlowPhase phaseFor(const std::vector<ConnectStepState>& steps, bool done) {
    const auto has = [&](ConnectStepStatus status) {
        return std::any_of(steps.begin(), steps.end(), [status](const ConnectStepState& step) { return step.status == status; });
    };
    if (has(ConnectStepStatus::fail)) {
        return ConnectFlowPhase::failed;
    }
    const bool settled = !steps.empty() && std::all_of(steps.begin(), steps.end(), [](const ConnectStepState& step) {
        return step.status == ConnectStepStatus::ok || step.status == ConnectStepStatus::warn;
    });
    if (settled) {
        return has(ConnectStepStatus::warn) ? ConnectFlowPhase::degraded : ConnectFlowPhase::connected;
    }
    return done ? ConnectFlowPhase::failed : ConnectFlowPhase::checking;
}

std::vector<ConnectStepState> stepsOfRound(bool enhanced) {
    using enum ConnectStepId;
    const std::vector<ConnectStepId> ids = enhanced ? std::vector{core, adapterAuth, adapterUp, nodeReach, dataFlow}
                                                    : std::vector{core, proxyApply, nodeReach, dataFlow};
    std::vector<ConnectStepState> steps;
    for (const ConnectStepId id : ids) {
        steps.push_back(ConnectStepState{.id = id});
    }
    return steps;
}

std::optional<ConnectStepId> idleStageOf(const ConnectFlowState& state) {
    if (const ConnectStepState* running = state.running()) {
        return running->id;
    }
    std::optional<ConnectStepId> last;
    for (const ConnectStepState& step : state.steps) {
        if (step.status != ConnectStepStatus::pending) {
            last = step.id;
        }
    }
    return last;
}

bool isOwnTunAdapterName(const QString& interfaceName) {
    return interfaceName.toLower().contains(QString::fromLatin1(TUN_DEVICE_NAME).toLower());
}

QString expectedProxyServer(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

bool systemProxyPointsAt(bool enabled, const QString& server, int port) {
    return enabled && server == expectedProxyServer(port);
}

QString reachDetail(const QString& node, qint64 delayMs) { return QStringLiteral("%1 · %2ms").arg(node).arg(delayMs); }

QString dataDetail(qint64 bytes, qint64 ms) {
    return QStringLiteral("%1KB · %2ms").arg(qint64(std::llround(double(bytes) / 1024.0))).arg(ms);
}

QString reachErrCode(const std::optional<QString>& coreError) {
    const QString code = coreError.value_or(QString()).trimmed();
    return code.isEmpty() ? QStringLiteral("node_unreachable") : code.left(REACH_CODE_MAX);
}

QString dataFailCode(const QString& errCode, qint64 bytes) {
    if (!errCode.isEmpty()) {
        return errCode;
    }
    return bytes < 0 ? QStringLiteral("inconclusive") : QStringLiteral("frozen");
}

QString switchReasonText(ConnectFailReason reason) {
    return reason == ConnectFailReason::dataFrozen ? QStringLiteral("frozen") : QStringLiteral("unreachable");
}

const Group* mainGroupOf(const std::vector<Group>& groups) {
    if (groups.empty()) {
        return nullptr;
    }
    const auto main = std::find_if(groups.begin(), groups.end(), [](const Group& group) {
        return group.type == GroupType::Selector && group.name != QLatin1String("GLOBAL");
    });
    return main != groups.end() ? &*main : &groups.front();
}

std::optional<QString> autoGroupOf(const std::vector<Group>& groups, const SelectedMap& selected) {
    const Group* main = mainGroupOf(groups);
    if (!main) {
        return std::nullopt;
    }
    const QString selection = selectionOf(*main, selected);
    for (const Group& group : groups) {
        if (group.type == GroupType::URLTest && group.name == selection) {
            return group.name;
        }
    }
    return std::nullopt;
}

QString selectionOf(const Group& group, const SelectedMap& selected) {
    if (const auto found = selected.find(group.name); found != selected.end() && !found->second.isEmpty()) {
        return found->second;
    }
    return group.now.value_or(QString());
}

std::optional<QString> currentNodeOf(const std::vector<Group>& groups, const SelectedMap& selected) {
    const Group* main = mainGroupOf(groups);
    if (!main) {
        return std::nullopt;
    }
    QString node = selectionOf(*main, selected);
    for (const Group& other : groups) {
        if (other.type == GroupType::URLTest && other.name == node) {
            node = other.now.value_or(QString());
            break;
        }
    }
    if (node.isEmpty()) {
        return std::nullopt;
    }
    return node;
}

}  // namespace ConnectFlowRules

HomeLineOverride homeLineOverride(bool coreConnected, std::optional<LineHint> hint, ConnectFlowPhase phase, bool running) {
    if (!hint || !running || !coreConnected) {
        return HomeLineOverride::none;
    }
    if (*hint == LineHint::marginal) {
        return phase == ConnectFlowPhase::connected ? HomeLineOverride::unstable : HomeLineOverride::none;
    }
    const bool shown = phase == ConnectFlowPhase::connected || phase == ConnectFlowPhase::checking ||
                       phase == ConnectFlowPhase::idle;
    return shown ? HomeLineOverride::noInternet : HomeLineOverride::none;
}

HomeStatusTone homeStatusTone(bool coreConnected, std::optional<LineHint> hint, bool probeConfirm, ConnectFlowPhase phase,
                              bool running) {
    if (!running) {
        return HomeStatusTone::off;
    }
    if (!coreConnected) {
        return HomeStatusTone::connecting;
    }
    if (!probeConfirm) {
        return HomeStatusTone::connected;
    }
    if (homeLineOverride(coreConnected, hint, phase, running) != HomeLineOverride::none) {
        return HomeStatusTone::warning;
    }
    switch (phase) {
    case ConnectFlowPhase::idle:
    case ConnectFlowPhase::connected:
        return HomeStatusTone::connected;
    case ConnectFlowPhase::checking:
        return HomeStatusTone::verifying;
    case ConnectFlowPhase::degraded:
        return HomeStatusTone::warning;
    case ConnectFlowPhase::failed:
        return HomeStatusTone::failed;
    }
    return HomeStatusTone::connected;
}

