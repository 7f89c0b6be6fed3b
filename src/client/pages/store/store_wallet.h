#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

class AppLocalizations;
class Clock;
class SSPanelApi;
class Timer;

// The wallet reply could not be read as a wallet; what() is "Wallet unavailable" for a refusal
// and "Invalid wallet response" for a malformed answer.
class StoreWalletFormatError : public std::runtime_error {
public:
    explicit StoreWalletFormatError(const char* message) : std::runtime_error(message) {}
};

// The account's wallet at the service: cents of its own currency.
struct StoreWallet {
    static constexpr auto UNAVAILABLE = "Wallet unavailable";
    static constexpr auto INVALID = "Invalid wallet response";
    // The store prices in this currency; a wallet in another one never pays.
    static constexpr auto STORE_CURRENCY = "USD";

    qint64 balance = 0;  // never negative
    QString currency;    // three capitals A-Z

    // The wallet of a getWallet map; raises StoreWalletFormatError (UNAVAILABLE for a refused
    // map, INVALID unless "data" is a map with a JSON integer "balance_cents" >= 0 and a
    // "currency" of three capitals).
    static StoreWallet fromResult(const Json& result);
    // The cents the wallet pays of `priceCents`: none unless asked, the price is positive and
    // the wallet is in the store currency; else the smaller of balance and price.
    qint64 deduction(qint64 priceCents, bool useWallet) const;
    // "USD 12.50".
    QString shown() const;

    bool operator==(const StoreWallet&) const = default;
};

// Whether a failure text or message speaks of rate limiting ("Rate limit", "rate-limited",
// "RATE_LIMIT exceeded"), any case, any script's spaces.
bool storeRateLimitMessage(const QString& message);

// What the wallet balance row shows for the fetch's state.
struct StoreWalletBalanceRow {
    QStringList lines;        // under the title, in order
    bool progress = false;    // a progress indicator stands in for the refresh button
    bool refreshEnabled = false;
    QString refreshTooltip;
    bool operator==(const StoreWalletBalanceRow&) const = default;
};
StoreWalletBalanceRow storeWalletBalanceRow(const std::optional<StoreWallet>& wallet, bool failed, bool canRefresh,
                                            bool loading, bool rateLimited, const AppLocalizations& texts);

// The purchase page's wallet fetch: one at a time through the panel facade, then a cooldown on
// the clock (5 s, or 60 s after a rate-limited reply) in which only a forced fetch may go, and
// only after an ordinary one. A failure keeps the last wallet. `onChange` runs after every
// finished fetch (the page chooses its payment method again); `changed` tells every state
// change. A reply that arrives after the object went changes nothing.
class StoreWalletFetch : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasWallet READ hasWallet NOTIFY changed)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool rateLimited READ rateLimited NOTIFY changed)
    Q_PROPERTY(bool coolingDown READ coolingDown NOTIFY changed)
    // The balance row.
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY changed)
    Q_PROPERTY(QString refreshTooltip READ refreshTooltip NOTIFY changed)

public:
    static constexpr std::chrono::seconds COOLDOWN{5};
    static constexpr std::chrono::seconds LIMITED_COOLDOWN{60};

    struct Services {
        SSPanelApi& panel;
        Clock& clock;
        AppLocalizations& texts;
        std::function<void()> onChange;
    };
    explicit StoreWalletFetch(Services services, QObject* parent = nullptr);
    ~StoreWalletFetch() override;

    const std::optional<StoreWallet>& wallet() const { return _wallet; }
    bool hasWallet() const { return _wallet.has_value(); }
    QString balanceText() const { return _wallet ? _wallet->shown() : QString(); }
    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    bool rateLimited() const { return _rateLimited; }
    bool coolingDown() const;
    QStringList lines() const { return row().lines; }
    bool refreshEnabled() const { return row().refreshEnabled; }
    QString refreshTooltip() const { return row().refreshTooltip; }
    StoreWalletBalanceRow row() const;

    // Starts a fetch unless one runs or a cooldown holds (a forced one cuts a 5 s cooldown).
    Q_INVOKABLE void fetch(bool force = false);
    // The row's refresh button: an ordinary fetch.
    Q_INVOKABLE void refresh() { fetch(false); }
    // fetch(force), then the end of the fetch that runs, if one does.
    QCoro::Task<void> fetchAndWait(bool force);

signals:
    void changed();
    // A fetch ended, with a wallet or a failure.
    void finished();

private:
    QCoro::Task<void> _fetchWallet(QPointer<StoreWalletFetch> self);
    void _finish(std::optional<StoreWallet> wallet, bool limited);
    void _coolDown(std::chrono::seconds span);

    SSPanelApi& _panel;
    Clock& _clock;
    AppLocalizations& _texts;
    std::function<void()> _onChange;
    std::optional<StoreWallet> _wallet;
    bool _loading = false;
    bool _failed = false;
    bool _rateLimited = false;
    // Whether the fetch that started the running cooldown was rate-limited.
    bool _limitedCooldown = false;
    std::unique_ptr<Timer> _cooldown;
};
