#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"
#include "connect/connect_speed_history.h"

class Preferences;

// Reach screening may end once `passTarget` nodes have passed, or after `after` once one has.
struct ReachScreenEarly {
    int passTarget = 1;
    Millis after{0};
    bool operator==(const ReachScreenEarly&) const = default;
};

// The connect speed-up's configuration: the gateway's "win_connect_speedup" block after its
// clamps. The defaults leave the speed-up off.
struct WinConnectSpeedupConfig {
    bool enabled = false;          // "enabled": only true or the number 1 turn it on
    int rollout = 0;               // "rollout": percentage of buckets in the treatment arm, 0..100
    int hedge = 2;                 // "hedge": lines raced by one connect hedge, 0..3 (0 = none)
    int hedgeDelayMs = 1500;       // "hedge_delay_ms": 0..5000
    int hedgeBudgetS = 12;         // "hedge_budget_s": 4..20
    int rounds = 2;                // "rounds": connect hedges per cycle, 1..3
    bool cdnMix = true;            // "cdn_mix"
    QStringList cdnMarkers{QStringLiteral("ESA"), QStringLiteral("EO"), QStringLiteral("CDN"), QStringLiteral("NOVA")};
    QList<int> probeTargetMs{3500, 6000, 12000, 20000};  // "escalate_ms" → "probe_target_ms"
    QList<int> screenMs{2500, 4000, 6000};               // "escalate_ms" → "screen_ms"
    bool adaptive = true;          // "adaptive"
    int adaptiveX10 = 25;          // "adaptive_x10": 10..50
    int screenK = 3;               // "screen_k": 0..8 (0 = no early stop)
    bool skipRecheckOnHedge = true;  // "skip_recheck_on_hedge"
    bool mixedConcurrent = true;   // "mixed_concurrent"
    int switchCap = 8;             // "switch_cap": 4..12
    int attemptBudgetS = 30;       // "attempt_budget_s": 15..90
    QList<int> retryS{5, 15, 45, 90};  // "retry_s": seconds; empty = no automatic retries
    int pickRace = 3;              // "pick_race": 1..4
    int screenConcurrency = 16;    // "screen_concurrency": 6..32
    int vipBudgetMs = 6000;        // "vip_budget_ms": 2000..12000
    bool firstPick = true;         // "first_pick"
    bool coreRetry = true;         // "core_retry"
    int subStaleH = 12;            // "sub_stale_h": 0..168 (0 = never refresh)
    bool poolRescue = true;        // "pool_rescue"

    // The block, or its JSON text. None for an empty or undecodable text and for a value that
    // is no object; a key of the wrong kind takes its default.
    static std::optional<WinConnectSpeedupConfig> tryParse(const Json& raw);

    // The whole screening's limit: the last screen step plus 2 s.
    Millis screenOverall() const;
    // The early stop of screening at `tier` (clamped into the steps); none when "screen_k" is 0.
    std::optional<ReachScreenEarly> earlyScreenFor(int tier) const;
    // The fields every hedge report carries.
    Json telemetry() const;

    bool operator==(const WinConnectSpeedupConfig&) const = default;
};

// A list of escalation checkpoints: never decreasing, within the bounds, ending at `upper`, one
// to four entries; the defaults unless `raw` is a non-empty array of finite numbers only.
QList<int> normalizeEscalation(const Json& raw, const QList<int>& defaults, int upper, int lower);
// The retry delays in seconds: 5, 15, 45, 90 unless `raw` is an array of finite numbers only
// (null stands for an absent key);
// then at most 6, each 1..600 and never below the one before.
QList<int> normalizeRetryDelays(const Json& raw);

// The installation's bucket 0..99; none for an identifier that is empty once trimmed.
std::optional<int> winConnectSpeedupBucket(const QString& installId);
bool winConnectSpeedupInRollout(const QString& installId, int rollout);
// "t", "c" or "n"; none while the configuration is off.
std::optional<QString> winConnectSpeedupArm(const WinConnectSpeedupConfig& config, const QString& installId);

// What "win_connect_speedup_cfg" holds after a reply: the empty text without a block, a text
// block as it came, any other block as JSON.
QString winConnectSpeedupStoredBlock(const Json* block);

// Whether a profile last updated at `lastUpdate` is stale after `hours`: never below 1 hour,
// always without a time.
bool subscriptionIsStale(std::optional<WallTime> lastUpdate, WallTime now, int hours);

// The connect speed-up: its configuration from the gateway, the installation's arm, the speed
// history and the last good node per network, kept across runs in the preferences. One per
// process. Every preference write happens within the call that changed the memory, so the
// stored texts always follow the newest memory.
class WinConnectSpeedup {
public:
    // Downloads and applies the subscription again; answers whether a new profile was applied.
    using Refresher = std::function<QCoro::Task<bool>()>;
    // Yields the gateway's install id; the empty text until the gateway has started.
    using InstallIdSource = std::function<QString()>;
    // The machine's own IPv4 addresses, the client's adapter left out.
    using LocalAddresses = std::function<QCoro::Task<QStringList>()>;
    // The application's current network type.
    using NetworkTypeSource = std::function<QString()>;

    static constexpr auto CONFIG_KEY = "win_connect_speedup_cfg";
    static constexpr auto HISTORY_KEY = "win_connect_speedup_hist";
    static constexpr auto LAST_GOOD_KEY = "win_connect_speedup_last_good";
    // How long the network key waits for the addresses.
    static constexpr Millis ADDRESS_LIMIT{800};

    struct Services {
        Preferences& preferences;
        Clock& clock;
        Refresher refreshSubscription;
        LocalAddresses localAddresses;
    };

    explicit WinConnectSpeedup(Services services);

    void setInstallIdSource(InstallIdSource source) { _installId = std::move(source); }
    void setNetworkTypeSource(NetworkTypeSource source) { _networkType = std::move(source); }
    QString installId() const { return _installId ? _installId() : QString(); }

    // Loads the stored configuration, history and last good nodes; a text that does not read
    // leaves the defaults. Never fails.
    QCoro::Task<void> prime();
    // One configuration reply's data object: its "configs" → "win_connect_speedup" replaces the
    // configuration and the stored block; a reply without one turns the speed-up off. A value
    // that is no object changes nothing.
    void ingestConfig(const Json& data);
    // How many configuration replies were taken.
    int ingested() const { return _ingested; }

    const WinConnectSpeedupConfig& currentConfig() const { return _config; }
    // The installation's arm, recomputed at every call.
    std::optional<QString> arm() const;
    // The configuration in the treatment arm only.
    std::optional<WinConnectSpeedupConfig> active() const;
    // "wifi", "ethernet", "mobile" or "unknown".
    QString network() const;

    // Refreshes the subscription; none when nobody bound it.
    const Refresher& refreshSubscription() const { return _s.refreshSubscription; }
    const LocalAddresses& localAddresses() const { return _s.localAddresses; }

    const ConnectSpeedHistory& speedHistory() const { return _history; }
    const LastGoodNodes& lastGoodNodes() const { return _lastGood; }
    // None while "adaptive" is off or the network's history is short.
    std::optional<int> adaptiveStartMs() const;
    // The current network's key; addresses later than 800 ms leave the type alone.
    QCoro::Task<QString> networkKey();
    void recordSuccessMs(qint64 ms);
    void recordLastGood(const QString& networkKey, const QString& node);
    std::optional<QString> lastGoodFor(const QString& networkKey) const { return _lastGood.of(networkKey); }

private:
    void _store(const char* key, const QString& text);

    Services _s;
    InstallIdSource _installId;
    NetworkTypeSource _networkType;
    WinConnectSpeedupConfig _config;
    ConnectSpeedHistory _history;
    LastGoodNodes _lastGood;
    int _ingested = 0;
};
