#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

// The connection attempt in progress, in the least form the application controller needs: the
// checks of the current round with their status, the phase derived from them, the round token
// that makes late writes of an older round harmless, and the bookkeeping fields the start,
// stop and exit paths read and set. One instance per process, on the event loop.
//
// An attempt runs from the first `begin` after idle until `markIdle`; each `begin` opens a new
// round and hands out a new token. Writes carrying an older token change nothing.

// The checks of a round, in check order.
enum class ConnectStepId { core, adapterAuth, adapterUp, proxyApply, nodeReach, dataFlow };

enum class ConnectStepStatus { pending, running, ok, warn, fail };

enum class ConnectFlowPhase { idle, checking, connected, degraded, failed };

struct ConnectStepState {
    ConnectStepId id = ConnectStepId::core;
    ConnectStepStatus status = ConnectStepStatus::pending;
    bool operator==(const ConnectStepState&) const = default;
};

struct ConnectFlowState {
    bool enhanced = false;  // a TUN round: adapter checks instead of the system-proxy check
    std::vector<ConnectStepState> steps;
    ConnectFlowPhase phase = ConnectFlowPhase::idle;
    bool operator==(const ConnectFlowState&) const = default;
};

class ConnectFlow {
public:
    using Token = qint64;

    const ConnectFlowState& state() const { return _state; }
    ConnectFlowPhase phase() const { return _state.phase; }
    bool isIdle() const { return _state.phase == ConnectFlowPhase::idle; }
    Token token() const { return _token; }
    qint64 round() const { return _round; }
    bool userInitiated() const { return _userInitiated; }

    // Opens a round with every check pending (phase checking) and answers its token. The first
    // round of an attempt decides userInitiated.
    Token begin(bool enhanced, bool userInitiated = false);
    // Sets one check of the round `token`; an older token, or a check the round does not hold,
    // changes nothing.
    void setStep(Token token, ConnectStepId id, ConnectStepStatus status);
    // Ends the round `token`: checks still pending or running make it failed.
    void finish(Token token);
    // Ends the attempt (also when idle): back to idle, the reason moved to lastIdleReason, and
    // clickCaptured, the start error and the retry count cleared.
    void markIdle();

    // Set when the controller opened this attempt for a user's start click.
    bool clickCaptured = false;
    // Why the attempt is ending; set before markIdle.
    std::optional<QString> terminalReason;
    // terminalReason as it was at the last markIdle.
    std::optional<QString> lastIdleReason;
    // Report code and detail of a failed start.
    std::optional<QString> startErrCode;
    std::optional<QString> startErrMsg;
    // Self-repair retries of the start in this attempt.
    qint64 startRetries = 0;

private:
    ConnectFlowState _state;
    Token _token = 0;
    qint64 _round = 0;
    bool _userInitiated = false;
};

namespace ConnectFlowRules {
// Any failed check: failed; all ok or warn: degraded with a warning, else connected; otherwise
// failed when the round is done, else checking.
ConnectFlowPhase phaseFor(const std::vector<ConnectStepState>& steps, bool done = false);
}  // namespace ConnectFlowRules
