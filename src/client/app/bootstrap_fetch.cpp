/*
 * Fetches the user information and then the subscription, and shows the progress through two state
 * cells while there are no groups. _bootstrapFetch() takes the next round number and awaits
 * _fetchUserInfoAndSubscribe() under the time limit; that method handles the failures of its own
 * steps and tries a second time when the rescue returns true. Both are coroutines that can outlive
 * their object, so each holds a QPointer and tests it after a wait before touching members.
 */
#include "app/bootstrap_fetch.h"

#include <QtCore/QPointer>

#include <exception>
#include <optional>
#include <stdexcept>

#include "account/panel_api.h"
#include "app/boot_self_heal.h"
#include "app/guest_entry.h"
#include "app/subscription_sync.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/log_sink.h"
#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/core_state_cells.h"

namespace {

// The fetch's limit passed; its own type, so the fetch's other failures stay apart.
struct FetchLimitPassed : std::runtime_error {
    FetchLimitPassed() : std::runtime_error("limit passed") {}
};

// Stores the "data" object of a user-information answer; anything else changes nothing.
void storeUserInfo(ProviderContainer& cells, const Json& info) {
    if (info.is_object() && info.contains("data") && info["data"].is_object()) {
        cells.notifier(userInfoProvider).setValue(info["data"]);
    }
}

}  // namespace

BootstrapFetch::BootstrapFetch(Services services) : _s(std::move(services)) {}

QCoro::Task<void> BootstrapFetch::_bootstrapFetch() {
    QPointer<BootstrapFetch> self(this);
    ProviderContainer& cells = _s.cells;
    // Read once, before any wait, so the end of the round writes the cells only if its start did.
    const bool groupsEmpty = cells.read(currentGroupsStateProvider).value.empty();
    // With round 1 still waiting, a second call makes _round 2; round 1 then finds 2 != 1 at its
    // next check and stops.
    const qint64 round = ++_round;
    if (groupsEmpty) {
        cells.notifier(bootstrapFetchingProvider).setValue(true);
        cells.notifier(bootstrapFailedProvider).setValue(false);
    }
    bool failed = false;
    try {
        auto fetching =
            withTimeout(_s.clock, _fetchUserInfoAndSubscribe(round), BOOTSTRAP_LIMIT, [] { throw FetchLimitPassed(); });
        co_await std::move(fetching);
    } catch (const FetchLimitPassed&) {
        // This handler has to stand before the std::exception one, which would otherwise catch the
        // derived type first.
        failed = true;
        if (self) {
            _s.log.warning(QStringLiteral("[bootstrap] fetch timed out after 75s; card is turned off, retry entry shown"));
        }
    } catch (const std::exception& e) {
        failed = true;
        if (self) {
            _s.log.warning(QStringLiteral("[bootstrap] fetch failed: ") + shownFailureText(e));
        }
    }
    // The null test comes first because the later ones read members; a stale round leaves the
    // cells to the newer one.
    if (!self || !groupsEmpty || !_s.mounted() || _round != round) {
        co_return;
    }
    cells.notifier(bootstrapFetchingProvider).setValue(false);
    // Groups that arrived during the wait keep the failed cell false, even after the limit passed.
    cells.notifier(bootstrapFailedProvider).setValue(failed && cells.read(currentGroupsStateProvider).value.empty());
}

QCoro::Task<void> BootstrapFetch::_fetchUserInfoAndSubscribe(qint64 round) {
    QPointer<BootstrapFetch> self(this);
    // C++ allows no co_await inside a catch block, so the text is carried out of the handler and
    // the rescue is awaited below.
    std::optional<QString> failure;
    try {
        auto fetching = _s.panel.getUserInfo();
        const Json info = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        if (_round != round) {
            _s.log.info(QStringLiteral("[bootstrap] stale round, dropping user info"));
            co_return;
        }
        storeUserInfo(_s.cells, info);
        auto subscribing = _s.subscriptions._addSubscribeProfile({});
        co_await std::move(subscribing);
        if (!self) {
            co_return;
        }
        if (_round != round) {
            _s.log.info(QStringLiteral("[bootstrap] stale round, not consuming auto-connect"));
            co_return;
        }
        if (_s.guests.takeFresh()) {
            // Not awaited, so the warm-up does not use up the round's time limit.
            detached(_s.warmUpGuestNodes());
        }
        co_return;
    } catch (const std::exception& e) {
        failure = shownFailureText(e);
    }
    if (!self) {
        co_return;
    }
    _s.log.info(_s.texts.userInfoFailed() + QStringLiteral(": ") + *failure);
    auto healing = _s.selfHeal.run();
    if (!co_await std::move(healing) || !self) {
        co_return;
    }
    // Still inside the caller's limit, since the rescue and this try belong to the same awaited
    // task.
    try {
        auto fetching = _s.panel.getUserInfo();
        const Json info = co_await std::move(fetching);
        if (!self) {
            co_return;
        }
        storeUserInfo(_s.cells, info);
        auto subscribing = _s.subscriptions._addSubscribeProfile({.trigger = SubFunnelTrigger::bootRetry, .isRetry = true});
        co_await std::move(subscribing);
    } catch (const std::exception& e) {
        if (self) {
            _s.log.warning(QStringLiteral("boot self-heal: retry after rescue still failed ") + shownFailureText(e));
        }
    }
}
