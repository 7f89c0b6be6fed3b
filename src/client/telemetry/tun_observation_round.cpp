/*
 * Arms one token with the core, downloads from a few https targets in turn and asks the core to
 * confirm the context the downloads ran in. One RoundLife, shared by the messages and the
 * downloads, carries the start time and the caller's check; once it turns false the round can only
 * end incomplete. Observations collect in the returned round, and verdict() judges them only if
 * the final confirmation set `complete`.
 */
#include "telemetry/tun_observation_round.h"

#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <algorithm>
#include <stdexcept>

#include "common/async/with_timeout.h"
#include "common/check_passes.h"
#include "telemetry/tun_download_probe.h"

namespace {
constexpr qsizetype ROUND_TARGETS_MIN = 2;
constexpr qsizetype ROUND_TARGETS_MAX = 4;  // a round must end within its 10 s
constexpr Micros ROUND_LIFE = std::chrono::seconds(10);
constexpr Micros ROUND_DOWNLOAD_MAX = std::chrono::seconds(4);
constexpr Micros ROUND_MESSAGE_WAIT = std::chrono::milliseconds(200);

struct RoundTimedOut : std::runtime_error {
    RoundTimedOut() : std::runtime_error("round timed out") {}
};

// The round's clock and currency: false for good once 10 s passed or the caller's check failed.
struct RoundLife {
    Clock& clock;
    MonoTime started;
    std::function<bool()> caller;
    bool live = true;

    bool current() {
        // `live` is tested first, so a round that was once stale stays stale, and neither the
        // clock nor the caller is asked again.
        live = live && remaining() > Micros{0} && checkPasses(caller);
        return live;
    }
    Micros remaining() const {
        // Held at zero: 12 s after the start this gives 0, not -2 s, so limits derived from it are
        // never negative.
        return std::max(Micros{0}, ROUND_LIFE - std::chrono::duration_cast<Micros>(clock.monotonic() - started));
    }
};

// One control message: nothing once the round is over; the reply within its remaining time and
// 200 ms. A late "armed" reply is cancelled.
QCoro::Task<std::optional<Json>> roundMessage(Clock& clock, const CoreController::TunFlowProof& proof,
                                              const std::shared_ptr<RoundLife>& life, Json message, bool arm) {
    if (!proof || !life->current()) {
        // This function is no coroutine itself, so the refusal needs a task of its own; the lambda
        // captures nothing and can be destroyed while its task lives on.
        return []() -> QCoro::Task<std::optional<Json>> { co_return std::nullopt; }();
    }
    return tun_proof::exchange(clock, proof, std::move(message), std::min(life->remaining(), ROUND_MESSAGE_WAIT), arm);
}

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
        // Two addresses on one host leave the set smaller than the list: 3 targets on 2 hosts
        // compare 2 with 3 and are refused.
        hosts.insert(url.host().toLower());
    }
    return hosts.size() == targets.size();
}
}  // namespace

TunObservationRound::Verdict TunObservationRound::verdict() const {
    if (!complete || observations.isEmpty()) {
        return Verdict::unknown;
    }
    if (observations.last().evidence) {
        return Verdict::verified;
    }
    const bool allFailed = std::all_of(observations.begin(), observations.end(), [](const TunDownloadObservation& o) {
        return o.verdict() == TunDownloadVerdict::incomplete;
    });
    // A round that expected 3 targets and saw 2 failures stays unknown, as does one where the last
    // observation has no evidence and another verdict than incomplete.
    return observations.size() == expected && allFailed ? Verdict::incomplete : Verdict::unknown;
}

std::optional<qint64> TunObservationRound::verifiedBytes() const {
    return verdict() == Verdict::verified ? std::optional(observations.last().evidence->bytes) : std::nullopt;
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

QCoro::Task<TunObservationRound> observeTunTargets(Clock& clock, CoreController::TunFlowProof proof,
                                                   std::function<bool()> current, QStringList targets,
                                                   QSslConfiguration tls) {
    auto life = std::make_shared<RoundLife>(RoundLife{clock, clock.monotonic(), std::move(current)});
    TunObservationRound round;
    round.expected = static_cast<int>(targets.size());
    if (!usableTargets(targets) || !life->current()) {
        co_return round;
    }
    std::optional<QString> token;
    try {
        // Built before the co_await: GCC 12 cannot keep a braced list of string literals in a
        // coroutine's frame.
        Json arm{{"operation", "arm"}};
        token = tun_proof::armedToken(co_await roundMessage(clock, proof, life, std::move(arm), true));
        if (!token) {
            co_return round;
        }
        // The token is armed even if the caller went stale during the wait, so it has to be given
        // back. Emptying `token` before cancel runs keeps the catch block from cancelling it a
        // second time if cancel throws.
        if (!life->current()) {
            tun_proof::cancel(proof, *std::exchange(token, std::nullopt));
            co_return round;
        }
        const std::function<bool()> roundCurrent = [life] { return life->current(); };
        for (const QString& target : targets) {
            if (!life->current()) {
                break;
            }
            // Four downloads of 4 s would need 16 s, so late ones get only what is left: 3 s when
            // 7 s have passed.
            const Micros budget = std::min(life->remaining(), ROUND_DOWNLOAD_MAX);
            // Running out of the round's time throws instead of yielding an observation, so it
            // leads to the catch block and is not counted as a failed target.
            const TunDownloadObservation observed =
                co_await withTimeout(clock, probeTunDownload(clock, budget, proof, roundCurrent, target, tls),
                                     life->remaining(), []() -> TunDownloadObservation { throw RoundTimedOut(); });
            if (!life->current()) {
                break;
            }
            round.observations.append(observed);
            if (observed.evidence) {
                break;
            }
        }
        if (!life->current()) {
            tun_proof::cancel(proof, *std::exchange(token, std::nullopt));
            co_return round;
        }
        Json verifyContext{{"operation", "verify_context"}, {"token", token->toStdString()}};
        const bool confirmed =
            tun_proof::contextConfirmed(co_await roundMessage(clock, proof, life, std::move(verifyContext), false));
        if (!confirmed) {
            tun_proof::cancel(proof, *std::exchange(token, std::nullopt));
        }
        // The confirmation was awaited, so the round may have expired meanwhile; currency is asked
        // once more.
        round.complete = confirmed && life->current();
        co_return round;
    } catch (...) {
        if (token) {
            tun_proof::cancel(proof, *token);
        }
        round.complete = false;
        co_return round;
    }
}
