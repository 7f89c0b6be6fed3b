#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/membership_state.h"
#include "common/clock.h"
#include "platform/connectivity_report.h"
#include "providers/cell.h"

class AccountUsabilityGuard;
class AppController;
class AppLocalizations;
class CoreController;
class GatewayClient;
class GlobalState;
class Heartbeat;
class LogSink;
class NodeTierStore;
class Preferences;
class ProviderContainer;
class SystemProxySettings;
class Timer;
class VipLinesCoordinator;

// The root state's small jobs around the boot: the first probe of a new guest's nodes, the VIP
// lines, the connect speed-up's local addresses, the live-support warm-up, the TUN suggestion,
// the profile auto-update, the start-up clean-up of a stale system proxy and the handling of
// connectivity changes. Each is started by the root
// state at its step of the boot; none raises.
//
// Made by the AppContext with the root's session runtime, once the controller exists; on the
// event loop.
class BootWarmups {
public:
    static constexpr Micros GUEST_WARMUP_DEADLINE = std::chrono::seconds{10};
    static constexpr Micros GUEST_WARMUP_PROBE_LIMIT = std::chrono::seconds{6};
    static constexpr Micros GUEST_WARMUP_EMPTY_WAIT = std::chrono::seconds{2};
    static constexpr Micros GUEST_WARMUP_RETRY_WAIT = std::chrono::seconds{3};
    static constexpr int GUEST_WARMUP_PARALLEL = 5;
    static constexpr Micros AUTO_UPDATE_PROFILES_INTERVAL = std::chrono::seconds{1200};
    static constexpr Micros CRISP_WARM_DELAY = std::chrono::seconds{60};
    static constexpr auto CRISP_WARM_ATTEMPT_KEY = "crisp_warm_attempt_ts";
    static constexpr auto CRISP_WARM_OK_KEY = "crisp_warm_ok_ts";

    struct Services {
        Clock& clock;
        LogSink& log;
        ProviderContainer& cells;
        AppController& controller;
        // The guest probe's delays.
        CoreController& core;
        // The account scope of the node tiers and the VIP lines.
        GatewayClient& gateway;
        // The TUN suggestion's cell and the exit flag.
        GlobalState& global;
        // The live-support warm-up's and the TUN suggestion's marks.
        Preferences& preferences;
        AppLocalizations& texts;
        NodeTierStore& tiers;
        MembershipState& membership;
        // A ready guest line is no ready line while the account refuses every start.
        AccountUsabilityGuard& accountUsability;
        // The desktop's system-proxy setting the start-up clean-up reads; none where the platform
        // has none.
        SystemProxySettings* systemProxy;
        // Whether the connectivity check's targets all failed in the last beat.
        Heartbeat& heartbeat;
        // Whether the root state is still mounted.
        std::function<bool()> mounted;
        // A status message over the root navigator.
        std::function<void(const QString&)> showStatus;
        // The region gate's note of a connectivity report.
        std::function<void(const ConnectivityReport&)> noteNetwork;
        // The subscription refresh the VIP lines ask for when membership and subscription
        // disagree.
        std::function<QCoro::Task<bool>()> refreshSubscription;
        // The membership the VIP lines read; empty: MembershipState::status.
        std::function<MembershipStatus()> membershipStatus;
        // The hidden warm-up of the live-support page; empty: false, as no web view is there.
        std::function<QCoro::Task<bool>()> warmUpCrispCache;
    };

    explicit BootWarmups(Services services);
    ~BootWarmups();
    BootWarmups(const BootWarmups&) = delete;
    BootWarmups& operator=(const BootWarmups&) = delete;

    // A new guest's first probe of its nodes, at most 10 s; sets the provisioning cells.
    QCoro::Task<void> _warmUpGuestNodes();
    // The node tiers' scope and the VIP lines' coordinator; once, at the root's creation.
    void _initVipLines();
    // Arms the live-support warm-up 60 s from now.
    void armCrispWarmUp();
    // The live-support page's warm-up, at most daily and not within a week of a success.
    QCoro::Task<void> _maybeWarmCrispCache();
    // After a timed beat: shows or hides the TUN suggestion for a standard mode carrying nothing.
    QCoro::Task<void> _checkEnhancedHint();
    // A system proxy left pointing at a loopback port nobody listens on is cleared, unless a
    // connection is up; a failed check is logged.
    QCoro::Task<void> _cleanupStaleSystemProxy();
    // Arms the one-shot profile auto-update; each run arms the next.
    void _autoUpdateProfilesTask();
    // Every connectivity report once the client has been entered.
    void _onConnectivityChanged(const ConnectivityReport& report);
    // Retries a pending automatic connect when a network came up.
    void _maybeAutoConnectOnNetwork(const ConnectivityReport& report);
    // The timers and the VIP lines go, and the tiers' account listener; idempotent.
    void dispose();

private:
    // The text of the four for the current message locale.
    QString _localeText(const QString& english, const QString& japanese, const QString& russian,
                        const QString& chinese) const;
    bool connected() const;
    QCoro::Task<bool> probeGuestNode(QString node, QString testUrl);
    QCoro::Task<void> runAutoUpdateProfiles();
    QCoro::Task<void> refreshForVipLines();
    QCoro::Task<void> retryAutoConnect();
    void setEnhancedHint(bool shown);

    Services _s;
    std::unique_ptr<Timer> _autoUpdateProfilesTimer;
    std::unique_ptr<Timer> _crispWarmTimer;
    std::unique_ptr<VipLinesCoordinator> _vipLines;
    QMetaObject::Connection _tierAccountListener;
    std::optional<MonoTime> _enhancedBaselineAt;
    qint64 _enhancedBaselineUp = 0;
    qint64 _enhancedBaselineDown = 0;
    bool _enhancedHintDecided = false;
    bool _lastConnectivityHadVpn = false;
    // The line's stop ends the banners that belong to it at once, not at the next check.
    Subscription _lineStopWatch;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
