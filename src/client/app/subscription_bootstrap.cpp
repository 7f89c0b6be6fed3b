// The subscription as the root application keeps it: one "gateway://subscription" profile that
// a fetch creates or updates, makes current and applies; and the back end's remote refresh,
// committed through the profile's journal so that a failed apply puts the previous file back.

#include <QtCore/QFile>
#include <QtCore/QPointer>

#include <exception>

#include "account/panel_api.h"
#include "app/app_context.h"
#include "app/application.h"
#include "app/boot_rules.h"
#include "common/async/detached.h"
#include "common/print.h"
#include "controller/app_controller.h"
#include "controller/profiles_controller_ext.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "gateway/region_access.h"
#include "l10n/app_localizations.h"
#include "models/subscription_info_ext.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "storage/app_path.h"
#include "storage/profile_files.h"
#include "storage/remote_subscription_journal.h"
#include "telemetry/subscription_funnel.h"

namespace {

constexpr auto SUBSCRIPTION_USERINFO_HEADER = "subscription-userinfo";
// The business code a fetch without a subscription address is filed with.
constexpr qint64 NO_SUBSCRIPTION_ADDRESS_CODE = -1;

// The same account is still signed in with the same signing secret; taken when a commit starts.
struct SubscriptionSessionCheck {
    // An empty function counts as a lost session, so a check without a captured session fails.
    std::function<bool()> sameSession;
    bool operator()() const { return sameSession && sameSession(); }
};

// The session check, and the commit's profile is still the current one.
struct SubscriptionOwnerCheck {
    // The session is tested first, and the cells are read only when it still holds. Copies of this
    // check travel into the journal and the apply, so the container behind `cells` must outlive
    // them.
    SubscriptionSessionCheck session;
    ProviderContainer* cells = nullptr;
    qint64 profileId = 0;
    bool operator()() const { return session() && cells->read(currentProfileIdProvider) == profileId; }
};

// The refresh order's own check, and the owner check.
struct SubscriptionFullCheck {
    // An empty caller passes here, unlike an empty session function, which fails. The owner check
    // is needed in either case.
    std::function<bool()> caller;
    SubscriptionOwnerCheck owner;
    bool operator()() const { return (!caller || caller()) && owner(); }
};

// The profile as a fetch leaves it: the brand as its label and the reply's figures.
Profile subscriptionProfileFrom(Profile profile, const QString& brand, const std::optional<QString>& userinfo) {
    // Works on its own copy, so the id, the address and the other fields of the profile passed in
    // are kept.
    profile.label = brand;
    profile.subscriptionInfo = SubscriptionInfoExt::formHString(userinfo);
    return profile;
}

// Answers the first profile with exactly this address, or nothing when the list has none.
std::optional<Profile> profileWithUrl(ProviderContainer& cells, const QString& url) {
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
    // The date is set after the write has succeeded; a write that throws leaves the caller without
    // a saved profile.
    saved.lastUpdateDate = clock->now();
    co_return saved;
}

// The restored file applied again on the serial chain; true when that succeeded.
QCoro::Task<bool> applyRestoredSubscription(AppController* app, std::function<bool()> owner) {
    auto applying = app->safeStart().applyProfileCheckedSerial(std::move(owner));
    const ProfileApplyResult applied = co_await std::move(applying);
    co_return applied.ok;
}

}  // namespace

// ---- fetch and save ----------------------------------------------------------------------------

QCoro::Task<bool> ApplicationState::_addSubscribeProfile(SubscribeOptions options) {
    // The state can be destroyed while a coroutine waits. The pointer then reads null, and it is
    // tested after a wait before members are used again.
    QPointer<ApplicationState> self(this);
    AppContext& context = _s.context;
    // Both flags are read here because `options` is moved into the fetch below and can't be relied
    // on afterwards.
    const bool remote = options.minimumRevision > 0;
    const bool isRetry = options.isRetry;
    const auto funnel = SubscriptionFunnel::begin(context.outbox(), context.clock(), options.trigger);
    std::exception_ptr failure;
    try {
        auto adding = addSubscribeProfile(std::move(options), funnel);
        co_return co_await std::move(adding);
    } catch (...) {
        // C++ forbids `co_await` inside a catch handler, so the exception is kept and sorted out
        // below, where the self-heal can be awaited.
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    try {
        // Thrown again only to choose by type. The two unavailable cases end the attempt without a
        // self-heal; other failures fall through to the code below.
        std::rethrow_exception(failure);
    } catch (const GatewayRegionSubscriptionUnavailable& e) {
        // A remote refresh runs without a message to the user; the result is false either way.
        if (!remote) {
            showStatusMessage(regionSubscriptionMessage(e.code(), context.localizations().locale()));
        }
        co_return false;
    } catch (const GatewaySubscriptionUnavailable& e) {
        log().info(QStringLiteral("subscription unavailable (4004): ") + e.message());
        if (!remote) {
            showStatusMessage(context.localizations().subscriptionUnavailable());
        }
        co_return false;
    } catch (...) {
        // Logged below, with the self-heal that may follow.
    }
    log().info(context.localizations().subscribeFetchFailed() + QStringLiteral(": ") + gwFailureText(failure));
    funnel->parseFailed();
    // The flag that ends the recursion: a first failure heals and calls this method again with
    // `isRetry` set, and a second failure returns here. One call thus heals at most once.
    if (remote || isRetry) {
        co_return false;
    }
    auto healing = _bootSelfHeal();
    const bool healed = co_await std::move(healing);
    if (!self || !healed) {
        co_return false;
    }
    // The retry is a complete new attempt with its own funnel, filed under `bootRetry` instead of
    // the first trigger.
    auto retrying = _addSubscribeProfile(SubscribeOptions{.trigger = SubFunnelTrigger::bootRetry, .isRetry = true});
    co_return co_await std::move(retrying);
}

QCoro::Task<bool> ApplicationState::addSubscribeProfile(SubscribeOptions options,
                                                        std::shared_ptr<SubscriptionFunnelSession> funnel) {
    QPointer<ApplicationState> self(this);
    AppContext& context = _s.context;
    auto asking = context.panelApi().fetchSubscribeUrl();
    const std::optional<QString> url = co_await std::move(asking);
    if (!self) {
        co_return false;
    }
    log().info(QStringLiteral("subscription url acquired: ") + boot_rules::subscriptionUrlText(url));
    // The missing address is recorded first and then thrown, so that `_addSubscribeProfile`
    // handles it together with the other fetch failures.
    if (!url) {
        funnel->fetchFail(nullptr, NO_SUBSCRIPTION_ADDRESS_CODE, 0);
        throw GatewayError(QStringLiteral("gateway session is not ready for subscription"));
    }
    const bool remote = options.minimumRevision > 0;
    // A minimum revision above 0 selects the remote mode: 7 is sent as `true` and 7, while 0 is
    // sent as `false` and 0.
    auto downloading = _seams.getFileResponseForUrlDirect(*url, remote, funnel, remote ? options.minimumRevision : 0);
    const FileResponse response = co_await std::move(downloading);
    if (!self) {
        co_return false;
    }
    const std::optional<QString> userinfo = response.header(SUBSCRIPTION_USERINFO_HEADER);
    auto counting = countClashProxiesOnWorker(response.body);
    const ClashProxyCount counted = co_await std::move(counting);
    if (!self) {
        co_return false;
    }
    // Recorded for both paths before anything is saved; the remote path also uses the count to
    // decide whether the payload is worth committing.
    funnel->parsed(counted.count, counted.chars);

    if (remote) {
        std::function<bool()> isCurrent = options.isCurrent ? options.isCurrent : [] { return true; };
        // From here the remote path is separate: it replaces the file of an existing profile
        // through the journal, while the code below may create a profile and make it current.
        auto committing = _commitRemoteSubscription(response.body, funnel, std::move(isCurrent), *url, userinfo, counted.count);
        co_return co_await std::move(committing);
    }

    // Reusing the stored profile keeps its id, so fetching the same address twice updates one
    // profile instead of adding a second.
    const std::optional<Profile> existing = profileWithUrl(_s.cells, *url);
    Profile profile = subscriptionProfileFrom(existing ? *existing : Profile::normal(context.ids(), std::nullopt, *url),
                                              context.localizations().appBrand(), userinfo);
    auto saving = funnel->guardSave(ProfileExtension::saveFileDirect(std::move(profile), response.body, context.profileServices()));
    const Profile saved = co_await std::move(saving);
    if (!self) {
        co_return false;
    }
    // The profile goes into the list before its id becomes current, so the current id doesn't name
    // a profile that the list lacks.
    controller().profiles().putProfile(saved);
    _s.cells.notifier(currentProfileIdProvider).setValue(saved.id);

    if (controller().isAttach()) {
        auto applying = applyCurrentProfile(QStringLiteral("subscription applied"));
        co_await std::move(applying);
        if (!self) {
            co_return false;
        }
    } else {
        log().warning(QStringLiteral("subscription saved while core attach is pending; defer apply"));
        // The deferred apply runs on its own, and this method returns true without waiting for it.
        // True therefore means that the subscription was saved, and not necessarily that the core
        // has it.
        detached(_applySubscriptionWhenAttached());
    }
    log().info(QStringLiteral("subscription config added/updated"));
    co_return true;
}

// The pending automatic connect is consumed after the apply has finished, so it meets the new
// configuration. If the apply throws, the intent is left unconsumed and the exception reaches the
// caller.
QCoro::Task<void> ApplicationState::applyCurrentProfile(QString consumeReason) {
    QPointer<ApplicationState> self(this);
    auto applying = controller().setup().applyProfileSerial();
    co_await std::move(applying);
    if (!self) {
        co_return;
    }
    auto consuming = controller().safeStart().consumePendingAutoConnect(consumeReason);
    co_await std::move(consuming);
}

QCoro::Task<void> ApplicationState::_applySubscriptionWhenAttached() {
    QPointer<ApplicationState> self(this);
    Clock& clock = _s.context.clock();
    // Each round checks before it sleeps, so a core that is already attached gets the profile at
    // once. The wait is bounded by the number of checks times the interval; after that the apply
    // is given up with a warning.
    for (int check = 0; check < DEFERRED_APPLY_CHECKS; ++check) {
        if (!self || !mounted()) {
            co_return;
        }
        if (controller().isAttach()) {
            std::exception_ptr failure;
            try {
                auto applying = controller().setup().applyProfileSerial();
                co_await std::move(applying);
                if (!self) {
                    co_return;
                }
                log().info(QStringLiteral("deferred subscription apply completed"));
                auto consuming = controller().safeStart().consumePendingAutoConnect(QStringLiteral("deferred subscription applied"));
                co_await std::move(consuming);
            } catch (...) {
                failure = std::current_exception();
            }
            // Nobody awaits this detached coroutine, so a failure is logged here. The loop isn't
            // resumed: the first check that finds the core attached makes the one attempt.
            if (failure && self) {
                log().warning(QStringLiteral("deferred subscription apply failed: ") + gwFailureText(failure));
            }
            co_return;
        }
        auto waiting = clock.sleepFor(DEFERRED_APPLY_INTERVAL);
        co_await std::move(waiting);
    }
    if (self) {
        log().warning(QStringLiteral("deferred subscription apply timed out waiting for core attach"));
    }
}

// ---- the remote refresh --------------------------------------------------------------------------

void ApplicationState::bindRemoteRefresh() {
    // The callback holds a plain pointer to this state, so `unbindRemoteRefresh` has to run before
    // the state goes away.
    _s.context.remoteRefreshAction = [this](qint64 revision, std::function<bool()> isCurrent) {
        return _remoteRefreshAttempt(revision, std::move(isCurrent));
    };
}

// Clears the action in either case; the scheduler itself is disposed only on request, so that it
// can stay for a later binding.
void ApplicationState::unbindRemoteRefresh(bool disposeScheduler) {
    _s.context.remoteRefreshAction = nullptr;
    if (disposeScheduler) {
        _s.context.remoteRefresh().dispose();
    }
}

QCoro::Task<RemoteRefreshOutcome> ApplicationState::_remoteRefreshAttempt(qint64 revision, std::function<bool()> isCurrent) {
    QPointer<ApplicationState> self(this);
    // Deferred means that nothing was fetched because the state, the core, the session or the
    // order wasn't ready. Failed, below, means that an attempt was made. An empty `isCurrent` is
    // caught before it is called.
    if (!mounted() || !controller().isAttach() || !gatewayHasSession() || !isCurrent || !isCurrent()) {
        co_return RemoteRefreshOutcome::deferred;
    }
    auto adding = _addSubscribeProfile(
        SubscribeOptions{.trigger = SubFunnelTrigger::remoteRefresh, .minimumRevision = revision, .isCurrent = isCurrent});
    const bool committed = co_await std::move(adding);
    // The order is checked once more because it may have been replaced during the commit; a
    // committed file then still counts as failed for this order.
    co_return committed && isCurrent() ? RemoteRefreshOutcome::applied : RemoteRefreshOutcome::failed;
}

QCoro::Task<bool> ApplicationState::_commitRemoteSubscription(QByteArray bytes, std::shared_ptr<SubscriptionFunnelSession> funnel,
                                                              std::function<bool()> isCurrent, QString url,
                                                              std::optional<QString> userinfo,
                                                              std::optional<int> proxies) {
    QPointer<ApplicationState> self(this);
    AppContext& context = _s.context;
    GatewayClient& gateway = context.gateway();
    if (!isCurrent) {
        isCurrent = [] { return true; };
    }
    if (!funnel) {
        funnel = std::make_shared<SubscriptionFunnelSession>();
    }
    // The session check and the account id are taken together before the first wait of the commit.
    // The id also names the account to the journal, and the restore has to pass the same one.
    const SubscriptionSessionCheck session{gateway.captureSubscriptionRefreshSession()};
    const QString accountId = QString::number(gateway.uid());

    // An unknown count is treated like 0: the payload is dropped and the running configuration
    // stays. One proxy is enough to go on.
    if (!proxies || *proxies < 1) {
        log().warning(QStringLiteral("remote subscription refresh: no proxies in payload, keep current config"));
        co_return false;
    }
    const std::optional<Profile> target = profileWithUrl(_s.cells, url);
    // A remote refresh doesn't create a profile or switch to one. It goes on only when the profile
    // with this address is already the current one and the core is attached.
    if (!target || _s.cells.read(currentProfileIdProvider) != target->id || !controller().isAttach() || !isCurrent()) {
        co_return false;
    }
    // Two checks of different strength: `full` guards the steps that move forward, while `owner`
    // leaves out the refresh order and guards the way back.
    const SubscriptionOwnerCheck owner{session, &_s.cells, target->id};
    const SubscriptionFullCheck full{isCurrent, owner};

    const QString profileFile = context.paths().getProfilePath(QString::number(target->id));
    QByteArray previous;
    {
        // The block closes the file before the journal writes to the same path; on Windows an open
        // handle can prevent a file from being replaced.
        QFile file(profileFile);
        if (!file.open(QIODevice::ReadOnly)) {
            co_return false;
        }
        previous = file.readAll();
    }
    // Without previous content there would be nothing to put back after a failed apply, so the
    // refresh stops before it writes.
    if (previous.isEmpty() || !isCurrent()) {
        co_return false;
    }

    RemoteSubscriptionJournal journal(profileFile, accountId);
    // `prepared` says that the journal holds the previous content, `restore` that the commit went
    // wrong. The file is put back only when both are true, so a failure inside `prepare` leads to
    // no restore.
    bool prepared = false;
    bool restore = false;
    try {
        if (!full()) {
            co_return false;  // nothing written yet
        }
        // This order carries the rollback: the old and new bytes are journalled first, then the
        // candidate is written, applied and at last committed.
        auto preparing = journal.prepare(previous, bytes, full);
        co_await std::move(preparing);
        prepared = true;
        if (!self) {
            co_return false;
        }
        const Profile candidate = subscriptionProfileFrom(*target, context.localizations().appBrand(), userinfo);
        auto writing = funnel->guardSave(writeRemoteCandidate(journal, bytes, full, candidate, &context.clock()));
        const Profile saved = co_await std::move(writing);
        // Leaving here skips both the commit and the restore, so the prepared journal stays as it
        // is.
        if (!self) {
            co_return false;
        }
        auto applying = controller().safeStart().applyProfileCheckedSerial(full);
        const ProfileApplyResult applied = co_await std::move(applying);
        if (!self) {
            co_return false;
        }
        // The apply may have taken a while, so its success alone isn't enough; the order, the
        // session and the current profile are checked again before the commit.
        if (applied.ok && full()) {
            auto committing = journal.commit(full);
            co_await std::move(committing);
            if (!self || !full()) {
                co_return false;  // committed; a later owner takes it from here
            }
            // The new label, figures and date reach the list after the commit, so they don't
            // describe a file that was put back.
            controller().profiles().putProfile(saved);
            log().info(QStringLiteral("remote subscription refresh applied (%1 proxies)").arg(*proxies));
            co_return true;
        }
        restore = true;
    } catch (...) {
        if (self) {
            log().warning(QStringLiteral("remote subscription refresh commit failed"));
        }
        // Only the flag is set, because the restore must be awaited and a handler can't do that.
        restore = true;
    }
    if (!self || !restore || !prepared) {
        co_return false;
    }
    // Takes `owner` and not `full`. The result is false even when the restore succeeds, because
    // the new subscription didn't take hold.
    auto restoring = restoreRemoteSubscription(profileFile, accountId, owner);
    co_await std::move(restoring);
    co_return false;
}

QCoro::Task<void> ApplicationState::restoreRemoteSubscription(QString profileFile, QString accountId,
                                                              std::function<bool()> owner) {
    QPointer<ApplicationState> self(this);
    // Opened anew from the path and the account id, so the restore depends on what the journal
    // stored and not on the commit's object.
    RemoteSubscriptionJournal journal(std::move(profileFile), std::move(accountId));
    bool pending = false;
    try {
        // The previous file goes back while the same account and profile stay, even when the
        // order that started the commit is outdated.
        auto recovering = journal.recover(owner, [app = &controller(), owner] { return applyRestoredSubscription(app, owner); });
        const SubscriptionRecovery outcome = co_await std::move(recovering);
        // `stale` and an exception are treated alike: the recovery is unfinished. Other outcomes
        // need no further step here.
        pending = outcome == SubscriptionRecovery::stale;
    } catch (...) {
        pending = true;
    }
    if (pending && self) {
        // The journal stays; the controller's next attach brings the file back from it.
        log().warning(QStringLiteral("remote subscription recovery remains pending"));
    }
}
