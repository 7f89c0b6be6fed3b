/*
 * Decides one tick of the card host purely from its input: handled requests end first, then stale
 * ones, then blocked ones, and only then does the check-in probe matter.
 */
#include "pages/account_prompt/account_prompt_host_rules.h"

PromptHostStep promptHostStep(const PromptHostInput& in) {
    PromptHostStep step{.blockReason = in.lastBlockReason};
    if (in.routeOpen || !in.pending || in.pending->sequence == in.lastRequestId) {
        return step;
    }
    const AccountPromptRequest& request = *in.pending;
    step.id = request.sequence;
    // Tested before the navigator, so a stale request is dropped even while no card could be
    // shown.
    if (!in.current || in.current->scope != request.state.scope) {
        step.action = PromptHostAction::drop;
        return step;
    }
    if (!in.navigator) {
        return step;
    }
    std::optional<QString> reason;
    if (request.trigger != AccountPromptTrigger::startRefused && in.canPop) {
        reason = QStringLiteral("route_on_top");
    }
    if (reason != in.lastBlockReason) {
        step.blockReason = reason;
        step.logWaiting = reason.has_value();
    }
    if (reason) {
        step.action = PromptHostAction::wait;
        return step;
    }
    // For request 7, a tick with probingId 0 returns probe, ticks with probingId 7 wait, and once
    // probedId is 7 the card is presented with the probe's offer.
    if (!in.wantsCheckin || in.probedId == request.sequence) {
        step.action = PromptHostAction::present;
        step.withProbedOffer = in.probedId == request.sequence;
    } else {
        step.action = in.probingId == request.sequence ? PromptHostAction::wait : PromptHostAction::probe;
    }
    return step;
}

bool promptWantsCheckin(const AccountUnusableState& state, const AccountPromptConfig& config, bool checkinOffered) {
    return state.kind == AccountUnusableKind::quotaExhausted && state.tier == AccountTier::free && config.checkin &&
           checkinOffered;
}
