#pragma once

#include <QtCore/QString>

#include <optional>

#include "account/account_verdict.h"

// What one tick of the unusable-account host sees.
struct PromptHostInput {
    std::optional<AccountPromptRequest> pending;  // the guard's pending request
    std::optional<AccountUnusableState> current;  // the guard's unusable state now
    qint64 lastRequestId = 0;                     // presented or dropped last
    bool routeOpen = false;                       // a card is on screen
    bool navigator = false;                       // the root navigator is there
    bool canPop = false;                          // a page, dialog or sheet lies above home
    std::optional<QString> lastBlockReason;
    bool wantsCheckin = false;  // the request wants a check-in offer
    qint64 probingId = 0;       // the request whose probe runs
    qint64 probedId = 0;        // the request whose probe ended
};

enum class PromptHostAction {
    idle,     // nothing to do: no request, already handled, a card open or no navigator
    drop,     // the request is no longer current: log it and never show it
    wait,     // blocked by a route, or its probe still runs
    probe,    // start the request's check-in probe
    present,  // show the card
};

struct PromptHostStep {
    PromptHostAction action = PromptHostAction::idle;
    qint64 id = 0;
    std::optional<QString> blockReason;  // the last block reason from now on
    bool logWaiting = false;             // the reason is new: log it
    bool withProbedOffer = false;        // present with the offer the probe found
    bool operator==(const PromptHostStep&) const = default;
};

// One tick: drops a request whose account is no longer the unusable one, lets an observed or
// auto-stop one wait while a route lies over home, probes the check-in once, then presents.
PromptHostStep promptHostStep(const PromptHostInput& in);

// A free used-up account with check-in switched on and offered to this installation.
bool promptWantsCheckin(const AccountUnusableState& state, const AccountPromptConfig& config, bool checkinOffered);
