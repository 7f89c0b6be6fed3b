/*
 * Fetches the account's subscription, saves it as a profile, makes that profile current and has
 * the core apply it. A wrapper sorts the failures and may run a self-heal followed by one retry,
 * while the inner method does the fetching and saving. If the core isn't attached yet, a detached
 * loop applies the profile later. A remote refresh shares the fetch but then replaces the current
 * profile's file through a journal, with checks between the steps and a way back when the apply
 * fails. The coroutines may outlive the object, so they hold a guarded pointer and test it after
 * waits.
 */
#include "app/subscription_sync.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>

#include <exception>

#include "app/boot_rules.h"
#include "app/boot_self_heal.h"
#include "common/async/detached.h"
#include "common/log_sink.h"
#include "controller/init_controller_ext.h"
#include "controller/profiles_controller_ext.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "gateway/region_access.h"
#include "l10n/app_localizations.h"
#include "models/profile.h"
#include "models/subscription_info_ext.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "storage/app_path.h"
#include "storage/remote_subscription_journal.h"

namespace {

// The business code a fetch without a signed-in session is filed with.
constexpr qint64 NO_SUBSCRIPTION_ADDRESS_CODE = -1;

// The same account is still signed in with the same signing secret; taken when a commit starts.
struct SubscriptionSessionCheck {
    // Unset means failed: without a captured function the session can't be shown to be the same.
    std::function<bool()> sameSession;
    bool operator()() const { return sameSession && sameSession(); }
};

// The session check, and the commit's profile is still the current one.
struct SubscriptionOwnerCheck {
    // The `&&` order matters: the cells are read only while the session holds. `cells` is a plain
    // pointer that copies of this check share, so the container must outlive the commit and its
    // restore.
    SubscriptionSessionCheck session;
    ProviderContainer* cells = nullptr;
    qint64 profileId = 0;
    bool operator()() const { return session() && cells->read(currentProfileIdProvider) == profileId; }
};

// The refresh order's own check, and the owner check.
struct SubscriptionFullCheck {
    // Optional, so an empty function passes; the owner check is still required.
    std::function<bool()> caller;
    SubscriptionOwnerCheck owner;
    bool operator()() const { return (!caller || caller()) && owner(); }
};

// The address is a constant that identifies the profile, and it is the same for each fetch.
QString subscriptionUrl() { return QString::fromLatin1(Profile::GATEWAY_SUBSCRIPTION_URL); }

// The profile as a fetch leaves it: the brand as its label and the reply's figures.
Profile subscriptionProfileFrom(Profile profile, const QString& brand, const std::optional<QString>& userinfo) {
    profile.label = brand;
    profile.subscriptionInfo = SubscriptionInfoExt::formHString(userinfo);
    return profile;
}

// Looks the profile up by that constant address and answers the first match, so a later fetch
// finds the profile that an earlier one saved.
std::optional<Profile> subscriptionProfileOf(ProviderContainer& cells) {
    const QString url = subscriptionUrl();
    for (const Profile& profile : cells.read(profilesProvider)) {
        if (profile.url == url) {
            return profile;
        }
    }
    return std::nullopt;
}

// Puts the candidate in place through the journal and answers the saved profile.
QCoro::Task<Profile> writeRemoteCandidate(RemoteSubscriptionJournal journal, QByteArray bytes, std::function<bool()> full,
                                          Profile saved, Clock* clock) {
    auto writing = journal.writeCandidate(std::move(bytes), std::move(full));
    co_await std::move(writing);
    // Stamped only once the candidate is written, so the date belongs to a file that is really in
    // place.
    saved.lastUpdateDate = clock->now();
    co_return saved;
}

// The restored file applied again on the serial chain; true when that succeeded.
QCoro::Task<bool> applyRestoredSubscription(SafeStartControllerExt* safeStart, std::function<bool()> owner) {
    // `owner` is moved in as the check of the apply, so the restored file is applied under the
    // same condition under which it was put back.
    auto applying = safeStart->applyProfileCheckedSerial(std::move(owner));
    const ProfileApplyResult applied = co_await std::move(applying);
    co_return applied.ok;
}

}  // namespace

SubscriptionSync::SubscriptionSync(Services services) : _s(std::move(services)) {}

SubscriptionSync::~SubscriptionSync() = default;

// ---- fetch and save ----------------------------------------------------------------------------

QCoro::Task<bool> SubscriptionSync::_addSubscribeProfile(SubscribeOptions options) {
    QPointer<SubscriptionSync> self(this);
    // Copied out before `options` is moved into the inner call, since the failure handling below
    // still needs them.
    const bool remote = options.minimumRevision > 0;
    const bool isRetry = options.isRetry;
    const auto funnel = _s.funnel.begin(options.trigger);
    std::exception_ptr failure;
    try {
        auto adding = addSubscribeProfile(std::move(options), funnel);
        co_return co_await std::move(adding);
    } catch (...) {
        // The handler only stores the exception: a coroutine can't `co_await` inside a catch
        // block, and the self-heal has to be awaited.
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    try {
        // The stored exception is thrown again to pick a branch by its type. The two unavailable
        // answers return false at once, as a self-heal isn't tried for them.
        std::rethrow_exception(failure);
    } catch (const GatewayRegionSubscriptionUnavailable& e) {
        // The message is shown only for fetches that aren't remote, and only when a callback was
        // given.
        if (!remote && _s.showStatus) {
            _s.showStatus(regionSubscriptionMessage(e.code(), _s.texts.locale()));
        }
        co_return false;
    } catch (const GatewaySubscriptionUnavailable& e) {
        _s.log.info(QStringLiteral("subscription unavailable (4004): ") + e.message());
        if (!remote && _s.showStatus) {
            _s.showStatus(_s.texts.subscriptionUnavailable());
        }
        co_return false;
    } catch (...) {
        // Logged below, with the self-heal that may follow.
    }
    _s.log.info(_s.texts.subscribeFetchFailed() + QStringLiteral(": ") + gwFailureText(failure));
    funnel->parseFailed();
    // Stops after one round. A first failure runs the self-heal and calls this method with
    // `isRetry`; if that call fails as well, it returns here without healing again.
    if (remote || isRetry) {
        co_return false;
    }
    auto healing = _s.selfHeal.run();
    const bool healed = co_await std::move(healing);
    if (!self || !healed) {
        co_return false;
    }
    // Begins a second funnel under `bootRetry`, so the two attempts are counted apart.
    auto retrying = _addSubscribeProfile(SubscribeOptions{.trigger = SubFunnelTrigger::bootRetry, .isRetry = true});
    co_return co_await std::move(retrying);
}

QCoro::Task<bool> SubscriptionSync::addSubscribeProfile(SubscribeOptions options,
                                                        std::shared_ptr<SubscriptionFunnelSession> funnel) {
    QPointer<SubscriptionSync> self(this);
    // The address stands in for the session state: it is set when the gateway has a session and
    // absent otherwise. It isn't passed to the fetch below; it serves the log and the stored
    // profile.
    const std::optional<QString> url = _s.gateway.hasSession() ? std::optional(subscriptionUrl()) : std::nullopt;
    _s.log.info(QStringLiteral("subscription url acquired: ") + boot_rules::subscriptionUrlText(url));
    if (!url) {
        funnel->fetchFail(nullptr, NO_SUBSCRIPTION_ADDRESS_CODE, 0);
        // Filed first, then thrown, so the wrapper logs it and can start the self-heal as for
        // other failures.
        throw GatewayError(QStringLiteral("gateway session is not ready for subscription"));
    }
    const bool remote = options.minimumRevision > 0;
    // With a minimum revision of 5 the gateway is asked with `true` and 5, without one with
    // `false` and 0.
    auto fetching = _s.gateway.fetchSubscription(remote, remote ? options.minimumRevision : 0, funnel);
    const GatewaySubscription subscription = co_await std::move(fetching);
    if (!self) {
        co_return false;
    }
    // The proxies are counted in the same bytes that are saved or journalled below, so the count
    // describes the file.
    const QByteArray bytes = subscription.yaml.toUtf8();
    auto counting = countClashProxiesOnWorker(bytes);
    const ClashProxyCount counted = co_await std::move(counting);
    if (!self) {
        co_return false;
    }
    funnel->parsed(counted.count, counted.chars);

    if (remote) {
        // A missing check becomes one that always passes, because the commit calls it without
        // testing for an empty function.
        std::function<bool()> isCurrent = options.isCurrent ? options.isCurrent : [] { return true; };
        auto committing = commitRemoteSubscription(bytes, funnel, std::move(isCurrent), subscription.userinfo, counted.count);
        co_return co_await std::move(committing);
    }

    const std::optional<Profile> existing = subscriptionProfileOf(_s.cells);
    // An existing profile is updated under its own id; a new one is made only when the lookup
    // found none.
    Profile profile = subscriptionProfileFrom(existing ? *existing : Profile::normal(_s.ids, std::nullopt, *url),
                                              _s.texts.appBrand(), subscription.userinfo);
    auto saving = funnel->guardSave(ProfileExtension::saveFileDirect(std::move(profile), bytes, _s.profileFiles));
    const Profile saved = co_await std::move(saving);
    if (!self) {
        co_return false;
    }
    // First the list, then the current id: a listener of the id can then find the profile it
    // names.
    _s.profiles.putProfile(saved);
    _s.cells.notifier(currentProfileIdProvider).setValue(saved.id);

    // Whether the core is attached is read after the save, as it may have changed during the waits
    // above.
    if (_s.attach.isAttached()) {
        auto applying = applyCurrentProfile(QStringLiteral("subscription applied"));
        co_await std::move(applying);
        if (!self) {
            co_return false;
        }
    } else {
        _s.log.warning(QStringLiteral("subscription saved while core attach is pending; defer apply"));
        // Started without waiting, so the true returned below reports a saved subscription whose
        // apply may still be outstanding.
        detached(_applySubscriptionWhenAttached());
    }
    _s.log.info(QStringLiteral("subscription config added/updated"));
    co_return true;
}

QCoro::Task<void> SubscriptionSync::applyCurrentProfile(QString consumeReason) {
    QPointer<SubscriptionSync> self(this);
    // The apply has to finish before the pending automatic connect is consumed, otherwise the
    // connection could start on the old configuration. An exception from the apply passes to the
    // caller and skips the second step.
    auto applying = _s.setup.applyProfileSerial();
    co_await std::move(applying);
    if (!self) {
        co_return;
    }
    auto consuming = _s.safeStart.consumePendingAutoConnect(consumeReason);
    co_await std::move(consuming);
}

QCoro::Task<void> SubscriptionSync::_applySubscriptionWhenAttached() {
    QPointer<SubscriptionSync> self(this);
    Clock& clock = _s.clock;
    for (int check = 0; check < DEFERRED_APPLY_CHECKS; ++check) {
        // Checked on each round because both can change during a sleep: the object may be gone, or
        // `_open` may have turned false.
        if (!self || !_open) {
            co_return;
        }
        if (_s.attach.isAttached()) {
            std::exception_ptr failure;
            try {
                auto applying = _s.setup.applyProfileSerial();
                co_await std::move(applying);
                if (!self) {
                    co_return;
                }
                _s.log.info(QStringLiteral("deferred subscription apply completed"));
                auto consuming = _s.safeStart.consumePendingAutoConnect(QStringLiteral("deferred subscription applied"));
                co_await std::move(consuming);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && self) {
                _s.log.warning(QStringLiteral("deferred subscription apply failed: ") + gwFailureText(failure));
            }
            // Ends the loop after the first attempt, whether it succeeded or failed; only a
            // missing attachment leads to another round.
            co_return;
        }
        auto waiting = clock.sleepFor(DEFERRED_APPLY_INTERVAL);
        co_await std::move(waiting);
    }
    if (self) {
        _s.log.warning(QStringLiteral("deferred subscription apply timed out waiting for core attach"));
    }
}

QCoro::Task<bool> SubscriptionSync::refreshBeforeStart() {
    // `isRetry` is set although nothing was tried before: it switches off the self-heal and the
    // second attempt, so a failed refresh answers false without those delays before the start.
    return _addSubscribeProfile(SubscribeOptions{.trigger = SubFunnelTrigger::connect, .isRetry = true});
}

// ---- the remote refresh --------------------------------------------------------------------------

QCoro::Task<RemoteRefreshOutcome> SubscriptionSync::_remoteRefreshAttempt(qint64 revision, std::function<bool()> isCurrent) {
    QPointer<SubscriptionSync> self(this);
    // None of these conditions counts as a failure: the order is put off before anything is
    // fetched. `isCurrent` is tested for being empty before it is called.
    if (!_open || !_s.attach.isAttached() || !_s.gateway.hasSession() || !isCurrent || !isCurrent()) {
        co_return RemoteRefreshOutcome::deferred;
    }
    auto adding = _addSubscribeProfile(
        SubscribeOptions{.trigger = SubFunnelTrigger::remoteRefresh, .minimumRevision = revision, .isCurrent = isCurrent});
    const bool committed = co_await std::move(adding);
    // Applied needs both a finished commit and an order that is still current; if the order
    // changed during the commit, the outcome is failed.
    co_return committed && isCurrent() ? RemoteRefreshOutcome::applied : RemoteRefreshOutcome::failed;
}

QCoro::Task<bool> SubscriptionSync::commitRemoteSubscription(QByteArray bytes, std::shared_ptr<SubscriptionFunnelSession> funnel,
                                                             std::function<bool()> isCurrent, std::optional<QString> userinfo,
                                                             std::optional<int> proxies) {
    QPointer<SubscriptionSync> self(this);
    GatewayClient& gateway = _s.gateway;
    // Captured before the first wait in this method, so the later checks compare against the
    // session in which the commit began.
    const SubscriptionSessionCheck session{gateway.captureSubscriptionRefreshSession()};
    const QString accountId = QString::number(gateway.uid());

    // A payload with 0 proxies, or one that couldn't be counted, must not replace a working
    // configuration.
    if (!proxies || *proxies < 1) {
        _s.log.warning(QStringLiteral("remote subscription refresh: no proxies in payload, keep current config"));
        co_return false;
    }
    const std::optional<Profile> target = subscriptionProfileOf(_s.cells);
    // The profile has to exist and be current, because the apply further down works on the current
    // profile and a refresh doesn't switch to another.
    if (!target || _s.cells.read(currentProfileIdProvider) != target->id || !_s.attach.isAttached() || !isCurrent()) {
        co_return false;
    }
    const SubscriptionOwnerCheck owner{session, &_s.cells, target->id};
    // Adds the refresh order to the owner check. Writing, applying and committing ask for `full`;
    // the restore asks only for `owner`.
    const SubscriptionFullCheck full{isCurrent, owner};

    const QString profileFile = _s.profileFiles.paths.getProfilePath(QString::number(target->id));
    QByteArray previous;
    {
        // Scoped so that the file is closed before the journal touches the same path.
        QFile file(profileFile);
        if (!file.open(QIODevice::ReadOnly)) {
            co_return false;
        }
        previous = file.readAll();
    }
    // Empty content is refused because it couldn't serve as the version to go back to.
    if (previous.isEmpty() || !isCurrent()) {
        co_return false;
    }

    RemoteSubscriptionJournal journal(profileFile, accountId);
    // Set once the journal is complete. A failure before that point has `restore` without
    // `prepared`, and the file is left alone.
    bool prepared = false;
    bool restore = false;
    try {
        if (!full()) {
            co_return false;  // nothing written yet
        }
        // Stores the previous and the new bytes before the profile file changes, which is what
        // makes a later restore possible.
        auto preparing = journal.prepare(previous, bytes, full);
        co_await std::move(preparing);
        prepared = true;
        if (!self) {
            co_return false;
        }
        const Profile candidate = subscriptionProfileFrom(*target, _s.texts.appBrand(), userinfo);
        auto writing = funnel->guardSave(writeRemoteCandidate(journal, bytes, full, candidate, &_s.clock));
        const Profile saved = co_await std::move(writing);
        // If the object is gone, neither commit nor restore runs here, and the journal keeps its
        // prepared state.
        if (!self) {
            co_return false;
        }
        auto applying = _s.safeStart.applyProfileCheckedSerial(full);
        const ProfileApplyResult applied = co_await std::move(applying);
        if (!self) {
            co_return false;
        }
        // `full` is asked again because the order, the session or the current profile may have
        // changed while the apply ran. A successful apply for an outdated order is rolled back
        // too.
        if (applied.ok && full()) {
            auto committing = journal.commit(full);
            co_await std::move(committing);
            if (!self || !full()) {
                co_return false;  // committed; a later owner takes it from here
            }
            // Comes last, so that the list takes the new figures and date only for a committed
            // file.
            _s.profiles.putProfile(saved);
            _s.log.info(QStringLiteral("remote subscription refresh applied (%1 proxies)").arg(*proxies));
            co_return true;
        }
        restore = true;
    } catch (...) {
        if (self) {
            _s.log.warning(QStringLiteral("remote subscription refresh commit failed"));
        }
        restore = true;
    }
    // Reached after a refused apply, a failed check or an exception. The restore is awaited here,
    // outside the handler, where `co_await` is allowed.
    if (!self || !restore || !prepared) {
        co_return false;
    }
    auto restoring = restoreRemoteSubscription(profileFile, accountId, owner);
    co_await std::move(restoring);
    // False also after a successful restore, as the caller asks whether the new subscription was
    // applied.
    co_return false;
}

QCoro::Task<void> SubscriptionSync::restoreRemoteSubscription(QString profileFile, QString accountId,
                                                              std::function<bool()> owner) {
    QPointer<SubscriptionSync> self(this);
    // Built again from the path and the account id, which must be those the commit used for it to
    // find the same journal.
    RemoteSubscriptionJournal journal(std::move(profileFile), std::move(accountId));
    bool pending = false;
    try {
        // The previous file goes back while the same account and profile stay, even when the
        // order that started the commit is outdated.
        auto recovering =
            journal.recover(owner, [safeStart = &_s.safeStart, owner] { return applyRestoredSubscription(safeStart, owner); });
        const SubscriptionRecovery outcome = co_await std::move(recovering);
        // Only `stale` leaves work open here; an exception below is treated the same way, and both
        // end in the warning instead of reaching the caller.
        pending = outcome == SubscriptionRecovery::stale;
    } catch (...) {
        pending = true;
    }
    if (pending && self) {
        // The journal stays; the controller's next attach brings the file back from it.
        _s.log.warning(QStringLiteral("remote subscription recovery remains pending"));
    }
}
