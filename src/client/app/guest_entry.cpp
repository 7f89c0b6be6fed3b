/*
 * Enters a guest session in two gateway steps, the switch and then the entry, both in
 * askForGuest(). _tryEnterGuest() runs them, and after an exception runs the rescue and tries once
 * more; a plain refusal is not retried. The object may be destroyed during an await, so each
 * resumed step checks a QPointer before touching members.
 */
#include "app/guest_entry.h"

#include <exception>

#include "app/boot_self_heal.h"
#include "common/log_sink.h"
#include "common/string_extension.h"
#include "gateway/gw_failure.h"

GuestEntry::GuestEntry(Services services) : _s(services) {}

QCoro::Task<std::optional<GwAuthResult>> GuestEntry::askForGuest() {
    QPointer<GuestEntry> self(this);
    auto asking = _s.gateway.fetchGuestMode();
    if (!co_await std::move(asking)) {
        co_return std::nullopt;
    }
    auto entering = _s.gateway.guest();
    GwAuthResult result = co_await std::move(entering);
    if (self) {
        // Written on failure too, so a failed entry clears the note of an earlier fresh one.
        _fresh = result.success && result.fresh.value_or(false);
    }
    co_return result;
}

QCoro::Task<bool> GuestEntry::_tryEnterGuest() {
    QPointer<GuestEntry> self(this);
    // Carries the error text out of the handler, because C++ allows no co_await inside a catch
    // block and the rescue has to be awaited.
    std::optional<QString> failure;
    try {
        auto asking = askForGuest();
        const std::optional<GwAuthResult> result = co_await std::move(asking);
        // An empty result means the switch is off: no rescue and no retry follow.
        if (!self || !result) {
            co_return false;
        }
        if (result->success) {
            _s.log.info(QStringLiteral("guest mode: silent provision ok uid=%1 fresh=%2")
                            .arg(result->uid.value_or(0))
                            .arg(StringExtension::boolText(_fresh)));
        } else {
            _s.log.info(QStringLiteral("guest mode: provision failed ") + result->message);
        }
        co_return result->success;
    } catch (const std::exception& e) {
        failure = shownFailureText(e);
    }
    if (!self) {
        co_return false;
    }
    _s.log.warning(QStringLiteral("guest mode: provision exception ") + *failure);
    auto healing = _s.selfHeal.run();
    const bool rescued = co_await std::move(healing);
    if (!self || !rescued) {
        co_return false;
    }
    try {
        auto asking = askForGuest();
        const std::optional<GwAuthResult> result = co_await std::move(asking);
        if (!self || !result) {
            co_return false;
        }
        _s.log.info(QStringLiteral("guest mode: provision retry after rescue → ") +
                    (result->success ? QStringLiteral("ok") : QStringLiteral("failed")));
        co_return result->success;
    } catch (const std::exception& e) {
        if (self) {
            _s.log.warning(QStringLiteral("guest mode: retry after rescue failed ") + shownFailureText(e));
        }
    }
    co_return false;
}

QCoro::Task<bool> GuestEntry::_guestSessionShouldEnd() {
    try {
        if (!_s.gateway.isGuestSession()) {
            co_return false;
        }
        auto asking = _s.gateway.fetchGuestMode();
        co_return !(co_await std::move(asking));
    } catch (...) {
        // A switch that could not be read keeps the stored session.
        co_return false;
    }
}
