#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/remote_subscription_refresh.h"
#include "common/clock.h"
#include "storage/profile_files.h"
#include "telemetry/subscription_funnel.h"

class AppLocalizations;
class AttachState;
class BootSelfHeal;
class GatewayClient;
class LogSink;
class ProfilesControllerExt;
class ProviderContainer;
class SafeStartControllerExt;
class SetupControllerExt;
class Snowflake;

// The service's own subscription as the client keeps it: one "gateway://subscription" profile
// that a fetch from the gateway creates or updates, makes current and applies (at once when the
// controller is attached, else once it is); and the back end's remote refresh, committed
// through the profile's journal so that a failed apply puts the previous file back.
//
// Made by the AppContext with the controller; the remote refresh scheduler, made earlier for the
// heartbeat's reports, performs its attempts here once this exists (deferred until then). Every operation ends false (or deferred) rather than raising; a
// failure is logged, and outside a remote refresh shown or healed once. After close() refresh
// attempts are deferred and a waiting deferred apply ends. On the event loop.
class SubscriptionSync : public QObject {
    Q_OBJECT

public:
    struct Services {
        GatewayClient& gateway;
        ProfilesControllerExt& profiles;
        SetupControllerExt& setup;
        SafeStartControllerExt& safeStart;
        // Whether the controller has attached the core.
        const AttachState& attach;
        ProviderContainer& cells;
        // What the profile file is saved with, and where it lies.
        ProfileServices profileFiles;
        // Opens each download's client-report funnel.
        SubscriptionFunnel& funnel;
        Clock& clock;
        LogSink& log;
        const AppLocalizations& texts;
        Snowflake& ids;
        // The boot's one rescue of the gateway connection, shared with the boot steps.
        BootSelfHeal& selfHeal;
        // A status message over the root navigator; nothing without one.
        std::function<void(const QString& text)> showStatus;
    };
    // _addSubscribeProfile's named arguments.
    struct SubscribeOptions {
        SubFunnelTrigger trigger = SubFunnelTrigger::boot;
        bool isRetry = false;
        qint64 minimumRevision = 0;
        std::function<bool()> isCurrent;
    };

    // The deferred apply's checks for the attach.
    static constexpr Micros DEFERRED_APPLY_INTERVAL = std::chrono::seconds{1};
    static constexpr int DEFERRED_APPLY_CHECKS = 60;

    explicit SubscriptionSync(Services services);
    ~SubscriptionSync() override;
    SubscriptionSync(const SubscriptionSync&) = delete;
    SubscriptionSync& operator=(const SubscriptionSync&) = delete;

    // Fetches the subscription and saves it as the "gateway://subscription" profile, current
    // and applied; with a minimum revision, commits it as a remote refresh. False on any
    // failure, logged (and shown or healed once, outside a remote refresh).
    QCoro::Task<bool> _addSubscribeProfile(SubscribeOptions options);
    // Applies the current profile once the controller is attached: 60 checks, 1 s apart.
    QCoro::Task<void> _applySubscriptionWhenAttached();
    // The remote refresh scheduler's attempt: deferred while nothing can be committed now.
    QCoro::Task<RemoteRefreshOutcome> _remoteRefreshAttempt(qint64 revision, std::function<bool()> isCurrent);
    // The connect speed-up's refresh of a stale subscription before a start.
    QCoro::Task<bool> refreshBeforeStart();
    // The tear-down; idempotent.
    void close() { _open = false; }
    bool isOpen() const { return _open; }

private:
    QCoro::Task<bool> addSubscribeProfile(SubscribeOptions options, std::shared_ptr<SubscriptionFunnelSession> funnel);
    QCoro::Task<void> applyCurrentProfile(QString consumeReason);
    // Puts fetched bytes into the current subscription profile through the journal, applies
    // them, and restores the previous file when anything fails. True once committed. `proxies`
    // is the bytes' proxy count, taken on a worker.
    QCoro::Task<bool> commitRemoteSubscription(QByteArray bytes, std::shared_ptr<SubscriptionFunnelSession> funnel,
                                               std::function<bool()> isCurrent, std::optional<QString> userinfo,
                                               std::optional<int> proxies);
    // The journal's restore of a failed remote commit, the restored file applied under `owner`.
    QCoro::Task<void> restoreRemoteSubscription(QString profileFile, QString accountId, std::function<bool()> owner);

    Services _s;
    bool _open = true;
};
