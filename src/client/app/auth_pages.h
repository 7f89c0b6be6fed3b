#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "gateway/guest_vip_transfer.h"

class AppContext;

// The pages around the sign-in, bound to the client's one gateway client, panel facade, dialog
// host, clock and texts: what the sign-in screen and the shell call to open them. Each opener
// ends when its page has closed.
struct AuthPages {
    // The password-reset page with the e-mail prefilled: the e-mail handed back after a reset.
    std::function<QCoro::Task<std::optional<QString>>(QString email)> openPasswordReset;
    // The account-recovery page: true when the user left after a recovery.
    std::function<QCoro::Task<std::optional<bool>>(QString email, std::optional<qint64> purgeAt)> openAccountRecovery;
    // The registration page, whose success ends in `onLoginSuccess`.
    std::function<QCoro::Task<void>(std::function<void()> onLoginSuccess)> openRegister;
    // The guest-membership step after a sign-in or registration, told through `message` while
    // `shown` holds.
    std::function<QCoro::Task<void>(std::optional<GuestVipAuthOutcome>, std::function<bool()> shown,
                                    std::function<void(QString)> message)>
        resolveGuestVip;
    // The account-recovery entry's text in the current language.
    std::function<QString()> recoveryEntryText;

    static AuthPages of(AppContext& context);
};
