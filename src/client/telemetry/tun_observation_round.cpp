#include "telemetry/tun_observation_round.h"

#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <algorithm>

#include "common/check_passes.h"

namespace {
constexpr qsizetype ROUND_TARGETS_MIN = 2;
constexpr qsizetype ROUND_TARGETS_MAX = 4;  // a round must end within its 10 s

bool usableTargets(const QStringList& targets) {
    if (targets.size() < ROUND_TARGETS_MIN || targets.size() > ROUND_TARGETS_MAX) {
        return false;
    }
    QSet<QString> hosts;
    for (const QString& target : targets) {
        const QUrl url(target);
        if (url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty() ||
            url.hasFragment()) {
            return false;
        }
        hosts.insert(url.host().toLower());
    }
    return hosts.size() == targets.size();
}
}  // namespace

TunObservationRound::Verdict TunObservationRound::verdict() const {
    if (!complete || observations.isEmpty()) {
        return Verdict::unknown;
    }
    if (observations.last().evidenceBytes) {
        return Verdict::verified;
    }
    const bool allFailed = std::all_of(observations.begin(), observations.end(),
                                       [](const TunDownloadObservation& o) { return !o.evidenceBytes; });
    return observations.size() == expected && allFailed ? Verdict::incomplete : Verdict::unknown;
}

std::optional<qint64> TunObservationRound::verifiedBytes() const {
    return verdict() == Verdict::verified ? observations.last().evidenceBytes : std::nullopt;
}

QStringList recoveryProbeTargets(const QStringList& dataProbeTargets) {
    QStringList targets;
    for (const QString& target : dataProbeTargets) {
        if (QUrl(target).scheme() == QLatin1String("https") && targets.size() < ROUND_TARGETS_MAX) {
            targets.append(target);
        }
    }
    return targets;
}

QCoro::Task<TunObservationRound> observeTunTargets(CoreController::TunFlowProof proof, std::function<bool()> current,
                                                   QStringList targets) {
    Q_UNUSED(proof);
    TunObservationRound round;
    round.expected = static_cast<int>(targets.size());
    if (!usableTargets(targets) || !checkPasses(current)) {
        co_return round;
    }
    // The armed downloads come with the tunnel download proof; until then nothing is observed.
    co_return round;
}
