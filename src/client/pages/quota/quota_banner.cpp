/*
 * Chooses what the quota banner shows and keeps that choice current. A free function turns one
 * snapshot of guard, feed and time into a row, and the model rebuilds from a fresh snapshot on
 * each signal of its four sources, then derives title, text and button from the row. Placing a
 * banner rebuilds as well, because the "shown" report goes out only while at least one is placed.
 * A press acts on the row of the last rebuild.
 */
#include "pages/quota/quota_banner.h"

#include "account/account_prompt_handlers.h"
#include "account/account_usability_guard.h"
#include "account/ads_feed.h"
#include "common/clock.h"
#include "gateway/payment_region.h"
#include "l10n/app_localizations.h"

QString nearQuotaPeriodKey(const UserinfoQuota& quota, const std::optional<GuestQuotaCycle>& cycle) {
    if (cycle) {
        // A new reset time makes a new key, so the next cycle is reported again: mode "m" with
        // reset 5000 gives "m:5000", and after the reset perhaps "m:8600".
        return cycle->mode + u':' + QString::number(cycle->nextResetAt);
    }
    return QString::number(quota.total) + u':' + QString::number(quota.expire);
}

QuotaBannerRow quotaBannerRow(const QuotaBannerInput& in) {
    QuotaBannerRow row;
    if (in.unusable) {
        return row;
    }
    std::optional<GuestQuotaCycle> cycle = in.cycle;
    // Equality counts as passed: a reset at 1000 keeps the cycle at 999 and drops it at 1000. This
    // runs before the tier is chosen, so an expired cycle cannot turn an unknown tier into free.
    if (cycle && cycle->nextResetAt <= in.nowSeconds) {
        cycle.reset();
    }
    const AccountTier tier = in.tier == AccountTier::unknown && cycle ? AccountTier::free : in.tier;
    row.cycle = cycle;
    // The award runs from appliedAt up to, but not including, its nextResetAt: 100 and 200 accept
    // 100 through 199. The presence tests must stay ahead of the dereferences that follow them.
    // Any failed condition falls through to the notice.
    if (tier == AccountTier::free && cycle && cycle->active() && cycle->emergency &&
        cycle->emergency->appliedAt <= in.nowSeconds && cycle->emergency->nextResetAt > in.nowSeconds && in.quota &&
        in.quota->remaining() > 0 && in.quota->total == cycle->quotaBytes) {
        row.kind = QuotaBannerRow::Kind::award;
        row.remaining = in.quota->remaining();
        return row;
    }
    row.notice = nearQuotaNotice(in.config, cycle, in.quota, tier);
    if (!row.notice) {
        return row;
    }
    row.kind = QuotaBannerRow::Kind::nearQuota;
    // The quota is dereferenced here unchecked, so a notice must only ever come with a quota
    // present.
    row.periodKey = nearQuotaPeriodKey(*in.quota, cycle);
    return row;
}

QuotaBannerModel::QuotaBannerModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    connect(&_s.guard, &AccountUsabilityGuard::changed, this, &QuotaBannerModel::rebuild);
    connect(&_s.feed, &GatewayAdsFeed::changed, this, &QuotaBannerModel::rebuild);
    connect(&_s.region, &PaymentRegion::allowedChanged, this, &QuotaBannerModel::rebuild);
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &QuotaBannerModel::rebuild);
}

QString QuotaBannerModel::kind() const {
    switch (_row.kind) {
    case QuotaBannerRow::Kind::award:
        return QStringLiteral("award");
    case QuotaBannerRow::Kind::nearQuota:
        return QStringLiteral("nearQuota");
    case QuotaBannerRow::Kind::none:
        break;
    }
    return QStringLiteral("none");
}

void QuotaBannerModel::place() {
    // Counted before the rebuild, so this very rebuild can already send the shown report.
    ++_placed;
    rebuild();
}

// Stops at zero, so a surplus call cannot leave a negative count that would swallow the next
// place().
void QuotaBannerModel::remove() { _placed = std::max(0, _placed - 1); }

void QuotaBannerModel::rebuild() {
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(_s.clock.now().time_since_epoch()).count();
    _row = quotaBannerRow(QuotaBannerInput{
        .unusable = _s.guard.state().has_value(),
        .quota = _s.guard.lastQuota(),
        .cycle = _s.feed.quotaCycle(),
        .tier = _s.guard.tier(),
        .config = _s.guard.config(),
        .nowSeconds = now,
    });
    // Cleared first because each kind sets only part of these: the award leaves the button hidden,
    // and the near-quota row has no title.
    _title.clear();
    _text.clear();
    _actionShown = false;
    switch (_row.kind) {
    case QuotaBannerRow::Kind::award:
        _title = _s.texts.quotaAwardTitle();
        _text = quotaAwardSummary(_s.texts, *_row.cycle, *_row.cycle->emergency, _row.remaining);
        break;
    case QuotaBannerRow::Kind::nearQuota: {
        const QString left = formatQuotaBytes(_row.notice->remaining);
        _text = !_row.notice->cyclePresent ? _s.texts.acctNearQuotaLeft(left)
                : _row.notice->daily       ? _s.texts.acctNearQuotaToday(left)
                                           : _s.texts.acctNearQuotaPeriod(left);
        _actionShown = accountPurchaseAvailable(_s.region);
        // Each source signal leads here again, so the key is stored to keep later rebuilds of the
        // same period silent. With no banner placed the key is not stored, and a later place() can
        // still report it.
        if (_placed > 0 && !_s.reportedPeriods.contains(_row.periodKey)) {
            _s.reportedPeriods.insert(_row.periodKey);
            _s.guard.reportNearQuota(QStringLiteral("acct_near_quota_shown"), *_row.notice);
        }
        break;
    }
    case QuotaBannerRow::Kind::none:
        break;
    }
    emit changed();
}

void QuotaBannerModel::pressAction() {
    // Only a near-quota row is sure to hold a notice, which makes the dereference below valid.
    if (_row.kind != QuotaBannerRow::Kind::nearQuota) {
        return;
    }
    _s.guard.reportNearQuota(QStringLiteral("acct_near_quota_click"), *_row.notice);
    if (_s.openStore) {
        _s.openStore();
    }
}
