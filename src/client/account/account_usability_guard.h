#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/account_verdict.h"
#include "common/enum_names.h"

// What the safe start and stop need of the account subsystem, with the least behaviour the start
// pipeline relies on: the usability check before a start and the reasons a session ends. The
// account subsystem binds the decision.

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

// Why the tunnel stopped; the wire text goes to logs and reports.
enum class SessionStopReason { user, sessionLimit, unknown };

template <>
struct EnumInfo<SessionStopReason> {
    static constexpr std::string_view typeName = "SessionStopReason";
    static constexpr EnumEntry<SessionStopReason> entries[] = {
        {SessionStopReason::user, "user", "user"},
        {SessionStopReason::sessionLimit, "sessionLimit", "session_limit"},
        {SessionStopReason::unknown, "unknown", "unknown"},
    };
};
