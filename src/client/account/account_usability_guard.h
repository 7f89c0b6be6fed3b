#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/account_verdict.h"

// What the safe start and stop need of the account subsystem, with the least behaviour the start
// pipeline relies on: the usability check before a start. The account subsystem binds the
// decision.

// Allows every start until its owner binds a decision. Never fails.
class AccountUsabilityGuard {
public:
    using Decide = std::function<QCoro::Task<AccountStartDecision>(bool automatic)>;
    void bindBeforeStart(Decide decide) { _decide = std::move(decide); }
    QCoro::Task<AccountStartDecision> beforeStart(bool automatic);
    // The wire text of the current unusable state's kind; none without a state.
    std::optional<QString> unusableKind;

private:
    Decide _decide;
};
