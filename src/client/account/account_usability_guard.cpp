#include "account/account_usability_guard.h"

QCoro::Task<AccountStartDecision> AccountUsabilityGuard::beforeStart(bool automatic) {
    if (!_decide) {
        co_return AccountStartDecision::allow;
    }
    try {
        co_return co_await _decide(automatic);
    } catch (...) {
        co_return AccountStartDecision::allow;
    }
}
