/*
 * Formats the free allowance's cycle note and the split reset time of the balance summary. Nothing
 * is cached: the getters read the feed and the clock on each call, so a feed or language change
 * only has to pass on the changed signal.
 */
#include "pages/quota/quota_display.h"

#include "account/ads_feed.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"

QuotaResetParts splitQuotaResetText(const QString& text) {
    // Only the first blank splits: "05/01 10:00 PM" gives "05/01" and "10:00 PM".
    const qsizetype blank = text.indexOf(u' ');
    if (blank <= 0) {
        return QuotaResetParts{.date = text};
    }
    return QuotaResetParts{.date = text.left(blank), .rest = text.mid(blank + 1)};
}

QuotaDisplays::QuotaDisplays(GatewayAdsFeed& feed, const AppLocalizations& texts, Clock& clock, QObject* parent)
    : QObject(parent), _feed(feed), _texts(texts), _clock(clock) {
    connect(&_feed, &GatewayAdsFeed::changed, this, &QuotaDisplays::changed);
    connect(&_texts, &AppLocalizations::textsChanged, this, &QuotaDisplays::changed);
}

bool QuotaDisplays::noteShown() const { return _feed.quotaCycle().has_value(); }

QString QuotaDisplays::noteText() const {
    const std::optional<GuestQuotaCycle> cycle = _feed.quotaCycle();
    return cycle ? quotaCycleLines(_texts, *cycle, _clock.nowMs()).join(u'\n') : QString();
}

QVariantMap QuotaDisplays::balance(double nextResetAt) const {
    // The cast drops any fraction of a second. The unsplit text is kept for the accessible
    // sentence, while the two parts serve the visible layout.
    const QString text = localQuotaResetTime(static_cast<qint64>(nextResetAt));
    const QuotaResetParts parts = splitQuotaResetText(text);
    return {{QStringLiteral("date"), parts.date},
            {QStringLiteral("rest"), parts.rest},
            {QStringLiteral("accessible"), _texts.acctQuotaRestoresAt(text)}};
}
