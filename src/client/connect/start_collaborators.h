#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"

// What the safe start and stop need of the connect subsystem (the connect speed-up, the connect
// flow and the own adapter lookup), each with the least behaviour the start pipeline relies on.
// The owners of those subsystems bind or replace them.

// The values of the speed-up's configuration that the start reads.
struct WinConnectSpeedupConfig {
    bool enabled = false;   // "enabled": reporting of connect attempts on
    bool coreRetry = true;  // "core_retry": one repair retry after a failed start
    int subStaleH = 12;     // "sub_stale_h": subscription staleness limit in hours, 0..168
};

// On Linux: the same connect speed-up (nothing in it depends on the operating system).
// The connect speed-up as the start sees it: its configuration, whether this installation is
// in the treatment arm, and the pre-start subscription refresher slot. The process entry gives
// it the install id and the gateway's configuration replies; this form keeps no history and
// stores nothing.
class WinConnectSpeedup {
public:
    using Refresher = std::function<QCoro::Task<bool>()>;
    // Yields the gateway's install id; the empty text until the gateway has started.
    using InstallIdSource = std::function<QString()>;
    // The machine's own addresses.
    using LocalAddresses = std::function<QCoro::Task<QStringList>()>;

    WinConnectSpeedup() = default;
    explicit WinConnectSpeedup(Refresher preStartRefresher, LocalAddresses localAddresses = {})
        : _preStartRefresher(std::move(preStartRefresher)), _localAddresses(std::move(localAddresses)) {}

    WinConnectSpeedupConfig config;
    void setInstallIdSource(InstallIdSource source) { _installId = std::move(source); }
    QString installId() const { return _installId ? _installId() : QString(); }
    // Loads what a previous run stored: nothing here. Never fails.
    QCoro::Task<void> prime() { co_return; }
    // The data object of a successful configuration reply: takes "configs" →
    // "win_connect_speedup" ("enabled", "core_retry", "sub_stale_h" held to 0..168), the
    // defaults without one. Never fails.
    void ingestConfig(const Json& data);
    // How many configuration replies were taken.
    int ingested() const { return _ingested; }
    // The configuration when this installation is in the treatment arm; none until set.
    std::optional<WinConnectSpeedupConfig> active() const { return _treatment ? std::optional(config) : std::nullopt; }
    void setTreatment(bool treatment) { _treatment = treatment; }
    // Answers whether the refreshed subscription was applied; none skips the refresh.
    const Refresher& preStartRefresher() const { return _preStartRefresher; }
    // The machine's own addresses, the client's adapter left out; none when not given.
    const LocalAddresses& localAddresses() const { return _localAddresses; }
    // The installation's experiment arm; none: this form assigns none, so nothing reports one.
    std::optional<QString> arm() const { return std::nullopt; }
    // The speed history and the last good node per network: this form keeps neither.
    void recordSuccessMs(qint64 /*ms*/) {}
    std::optional<QString> networkKey() const { return std::nullopt; }
    void recordLastGood(const QString& /*networkKey*/, const QString& /*node*/) {}

private:
    Refresher _preStartRefresher;
    LocalAddresses _localAddresses;
    bool _treatment = false;
    InstallIdSource _installId;
    int _ingested = 0;
};

// False below 1 hour; true without a time; else whether at least `hours` passed.
bool subscriptionIsStale(std::optional<WallTime> lastUpdate, WallTime now, int hours);

// The current connect-flow attempt as the start and stop write it. Implemented over the
// connect flow by its owner.
class StartConnectFlow {
public:
    virtual ~StartConnectFlow() = default;
    // Opened by a captured click; cleared when that start finishes.
    virtual bool clickCaptured() const = 0;
    virtual void setClickCaptured(bool captured) = 0;
    // Why the attempt ended without a connection; reported when the flow goes idle.
    virtual std::optional<QString> terminalReason() const = 0;
    virtual void setTerminalReason(std::optional<QString> reason) = 0;
    virtual void setStartError(const QString& code, const QString& message) = 0;
    virtual void addStartRetry() = 0;
    // Marks the core step of the current round failed and closes the round.
    virtual void failCoreStepAndFinish() = 0;
    virtual void markIdle() = 0;
};
