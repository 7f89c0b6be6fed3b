/*
 * Binds the openers of the pages around the sign-in to one AppContext, as callables that look up
 * its services when called. AuthPages::of fills the struct. Its registration opener carries a copy
 * of the others, so the registration page can lead on to account recovery and the guest-membership
 * step. The callables hold the context by reference, so neither they nor a page they opened may
 * outlive it.
 */
#include "app/auth_pages.h"

#include "app/app_context.h"
#include "pages/account_recovery/account_recovery_view_model.h"
#include "pages/account_recovery/recovery_strings.h"
#include "pages/guest_vip_transfer/guest_vip_transfer_flow.h"
#include "pages/password_reset/password_reset_view_model.h"
#include "pages/register/register_view_model.h"

namespace {

// A free coroutine rather than a coroutine lambda: its parameters live in its own frame, so the
// wait survives the destruction of the std::function that started it.
QCoro::Task<void> resolveGuestVipIn(AppContext* context, std::optional<GuestVipAuthOutcome> outcome, std::function<bool()> shown,
                                    std::function<void(QString)> message) {
    AppLocalizations& texts = context->localizations();
    co_await resolveGuestVipAfterAuth(context->dialogService(), context->guestVipTransferGate(),
                                      GuestVipTexts{texts, texts.locale(), {}}, std::move(outcome), std::move(shown),
                                      std::move(message));
}

QCoro::Task<void> openRegisterIn(AppContext* context, AuthPages pages, std::function<void()> onLoginSuccess) {
    AppLocalizations& texts = context->localizations();
    // The recovery entry's text is read once per opening, while openRecovery passes no purge time,
    // as registration knows none.
    RegisterViewModel::Services services{
        .texts = texts,
        .clock = context->clock(),
        .dialogs = context->dialogService(),
        .log = context->print(),
        .resolveGuestVip = pages.resolveGuestVip,
        .recoveryEntryText = pages.recoveryEntryText(),
        .openRecovery = [open = pages.openAccountRecovery](QString email) { return open(std::move(email), std::nullopt); },
        .onLoginSuccess = std::move(onLoginSuccess),
    };
    // Must come before the move below, which gives the services away.
    RegisterViewModel::bindBackEnd(services, context->gateway(), context->panelApi());
    co_await openRegister(std::move(services));
}

}  // namespace

AuthPages AuthPages::of(AppContext& context) {
    AuthPages pages;
    pages.openPasswordReset = [&context](QString email) {
        // The `::` is needed: inside AuthPages the plain name finds the member of the same name,
        // not the free function.
        return ::openPasswordReset(context.dialogService(), context.gateway(), context.localizations(), context.clock(),
                                   std::move(email));
    };
    pages.openAccountRecovery = [&context](QString email, std::optional<qint64> purgeAt) {
        return ::openAccountRecovery(context.dialogService(), context.gateway(), context.clock(), context.localizations().locale(),
                                     std::move(email), purgeAt);
    };
    pages.resolveGuestVip = [&context](std::optional<GuestVipAuthOutcome> outcome, std::function<bool()> shown,
                                       std::function<void(QString)> message) {
        return resolveGuestVipIn(&context, std::move(outcome), std::move(shown), std::move(message));
    };
    // Reads the locale on each call, so a later language change shows.
    pages.recoveryEntryText = [&context] { return RecoveryStrings::of(context.localizations().locale()).get("entry"); };
    // Copies `pages` as filled so far, so this assignment has to stay last; in the copy,
    // openRegister itself is still empty.
    pages.openRegister = [&context, pages](std::function<void()> onLoginSuccess) {
        return openRegisterIn(&context, pages, std::move(onLoginSuccess));
    };
    return pages;
}
