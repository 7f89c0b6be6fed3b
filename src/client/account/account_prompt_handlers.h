#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/daily_checkin.h"

class PaymentRegion;

// What the account prompts (the unusable-account card, the near-quota banner, the ops popups)
// may do, as callables the composition root binds to the controller, the panel facade, the chat
// and the check-in. Each may fail; the prompt that calls it catches and logs the failure.
struct AccountPromptHandlers {
    // Switches the home shell to the store page.
    std::function<void()> openStore;
    // Stops a running tunnel (a user's stop) and waits, signs the panel and gateway session out,
    // then empties the token and user-info cells; the shell then shows the sign-in screen.
    std::function<QCoro::Task<void>()> relogin;
    // Opens the live-support chat page.
    std::function<void()> contactSupport;
    // Today's check-in when it is enabled, not done yet and rewards at least a byte; else none.
    std::function<QCoro::Task<std::optional<DailyCheckinStatus>>()> checkinOffer;
    // Records "checkin_click" in a new retention flow, claims under that flow, then flushes.
    std::function<QCoro::Task<DailyCheckinClaimResult>()> claimCheckin;
    // Drops the subscription cache, so the next fetch sees the new allowance.
    std::function<QCoro::Task<void>()> afterCheckinGranted;
    // A status message; none shows nothing.
    std::function<void(std::optional<QString>)> notify;
};

// True unless the region's payment permission says no; an unknown permission allows.
bool accountPurchaseAvailable(const PaymentRegion& region);
