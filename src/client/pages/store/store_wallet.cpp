/*
 * Reads the panel's wallet reply into a checked balance and moves the purchase page's fetch
 * through loading and cooldown. fetch() starts a detached coroutine, which parses the reply and
 * hands the outcome to _finish(); that stores it, starts the cooldown and signals the listeners.
 * The balance row is computed from this state on each call rather than kept.
 */
#include "pages/store/store_wallet.h"

#include <QtCore/QRegularExpression>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>

#include "account/account_wire.h"
#include "account/panel_api.h"
#include "account/store_results.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "pages/store/store_rules.h"

namespace {

// What the row shows where no balance is known.
const QString WALLET_NO_VALUE = QStringLiteral("\u2014");
// The facade's code of a refused, too frequent request.
constexpr qint64 WALLET_RATE_LIMITED_CODE = 429;

}  // namespace

StoreWallet StoreWallet::fromResult(const Json& result) {
    if (!result.is_object()) {
        throw StoreWalletFormatError(INVALID);
    }
    Json map = result;
    if (!map.contains("data")) {
        map["data"] = nullptr;  // a success without data is malformed, not refused
    }
    Json data;
    try {
        data = requireShopResult(map, QString::fromLatin1(UNAVAILABLE));
    } catch (const ShopOperationException&) {
        throw StoreWalletFormatError(UNAVAILABLE);
    }
    const Json& cents = account_wire::at(data, "balance_cents");
    const Json& currency = account_wire::at(data, "currency");
    // The formatter doubles as the check: it gives no value for a pair it rejects, so the
    // conversions below run only on an accepted pair.
    if (!storeMoney(cents, currency)) {
        throw StoreWalletFormatError(INVALID);
    }
    return StoreWallet{.balance = cents.get<qint64>(), .currency = QString::fromStdString(currency.get<std::string>())};
}

qint64 StoreWallet::deduction(qint64 priceCents, bool useWallet) const {
    if (!useWallet || priceCents <= 0 || currency != QLatin1String(STORE_CURRENCY)) {
        return 0;
    }
    // With a balance of 1250, a price of 2000 takes 1250 and a price of 800 takes 800.
    return std::min(balance, priceCents);
}

QString StoreWallet::shown() const { return storeMoney(Json(balance), Json(currency.toStdString())).value_or(WALLET_NO_VALUE); }

bool storeRateLimitMessage(const QString& message) {
    // The separator may be absent or repeated, so "ratelimit" and "rate - limit" match too.
    static const QRegularExpression LIMIT(QStringLiteral("rate[\\s_-]*limit"), QRegularExpression::CaseInsensitiveOption |
                                                                                   QRegularExpression::UseUnicodePropertiesOption);
    return LIMIT.match(message).hasMatch();
}

StoreWalletBalanceRow storeWalletBalanceRow(const std::optional<StoreWallet>& wallet, bool failed, bool canRefresh,
                                            bool loading, bool rateLimited, const AppLocalizations& texts) {
    // A failure with a wallet held gives three lines: balance, last-known note, reason. Without a
    // wallet the reason stands alone, and the dash appears only while nothing has failed.
    StoreWalletBalanceRow row;
    if (wallet) {
        row.lines << wallet->shown();
        if (failed) {
            row.lines << texts.walletLastKnown();
        }
    } else if (!failed) {
        row.lines << WALLET_NO_VALUE;
    }
    if (failed) {
        row.lines << (rateLimited ? texts.walletRateLimited() : texts.walletUnavailable());
    }
    row.progress = loading;
    row.refreshEnabled = canRefresh && !loading;
    row.refreshTooltip = row.refreshEnabled ? texts.refresh() : texts.walletRefreshWait();
    return row;
}

StoreWalletFetch::StoreWalletFetch(Services services, QObject* parent)
    : QObject(parent),
      _panel(services.panel),
      _clock(services.clock),
      _texts(services.texts),
      _onChange(std::move(services.onChange)) {}

StoreWalletFetch::~StoreWalletFetch() = default;

bool StoreWalletFetch::coolingDown() const { return _cooldown && _cooldown->isActive(); }

StoreWalletBalanceRow StoreWalletFetch::row() const {
    return storeWalletBalanceRow(_wallet, _failed, !_loading && !coolingDown(), _loading, _rateLimited, _texts);
}

void StoreWalletFetch::fetch(bool force) {
    if (_loading) {
        return;
    }
    if (coolingDown()) {
        if (!force || _limitedCooldown) {
            return;
        }
    }
    // Dropped before changed() goes out, so listeners no longer read a cooldown while the fetch
    // loads.
    _cooldown.reset();
    _limitedCooldown = false;
    // Set before the coroutine starts, because a reply that is ready at once would run _finish()
    // inside this call.
    _loading = true;
    emit changed();
    detached(_fetchWallet(QPointer<StoreWalletFetch>(this)));
}

QCoro::Task<void> StoreWalletFetch::fetchAndWait(bool force) {
    fetch(force);
    // A fetch that was held back by the cooldown, or has already ended, emits no further
    // finished(), so waiting for it here would hang.
    if (_loading) {
        co_await qCoro(this, &StoreWalletFetch::finished);
    }
}

// The object may go during the wait, so everything after it reaches members through `self`, which
// is then null, and not through `this`.
QCoro::Task<void> StoreWalletFetch::_fetchWallet(QPointer<StoreWalletFetch> self) {
    bool limited = false;
    std::optional<StoreWallet> read;
    try {
        const Json reply = co_await self->_panel.getWallet();
        if (!self) {
            co_return;
        }
        const QString message = store_rules::textForm(account_wire::at(reply, "message")).value_or(QString());
        // Worked out before parsing, since fromResult() throws on a refused reply and the flag
        // must outlive that to pick the longer cooldown.
        limited = account_wire::at(reply, "code") == Json(WALLET_RATE_LIMITED_CODE) || storeRateLimitMessage(message);
        read = StoreWallet::fromResult(reply);
    } catch (const std::exception&) {
        // A refusal, a malformed reply or a failed request: the last wallet stays.
    }
    // Checked again because a request that throws jumps past the check inside the try block.
    if (!self) {
        co_return;
    }
    self->_finish(read, limited);
}

void StoreWalletFetch::_finish(std::optional<StoreWallet> wallet, bool limited) {
    if (wallet) {
        _wallet = std::move(wallet);
        _failed = false;
        _rateLimited = false;
    } else {
        _failed = true;
        _rateLimited = limited;
    }
    // Runs with the new wallet in place but `_loading` still set, so a fetch() made from the
    // callback returns at once.
    if (_onChange) {
        _onChange();
    }
    _loading = false;
    // Starts before the signals, so a listener that reads the row finds the refresh button already
    // held back.
    _coolDown(limited ? LIMITED_COOLDOWN : COOLDOWN);
    _limitedCooldown = limited;
    emit changed();
    emit finished();
}

void StoreWalletFetch::_coolDown(std::chrono::seconds span) {
    _cooldown = _clock.createTimer();
    // Clears the pointer first, then signals; without this changed() the row would keep showing a
    // disabled button after the cooldown ends.
    _cooldown->setCallback([this] {
        _cooldown.reset();
        emit changed();
    });
    _cooldown->start(span);
}
