/*
 * Turns an unusable-account state into the texts and buttons of its card, keeping nothing between
 * calls. accountPromptCard settles the tier, the recovery date and the check-in amount, has
 * AccountPromptCopy::of pick the texts from them, then makes a button of each offered action.
 * Whether an optional is set matters as much as its content: an unset check-in amount means no
 * offer, an empty one an offer without a figure.
 */
#include "pages/account_prompt/account_prompt_copy.h"

#include <QtCore/QDateTime>

#include <algorithm>

#include "l10n/app_localizations.h"
#include "l10n/date_format.h"

// Only used-up free data looks at the two optionals; the other cases leave both optional lines
// unset. The return after the switch catches values outside the enums, with the texts of an
// unknown tier.
AccountPromptCopy AccountPromptCopy::of(const AppLocalizations& texts, const AccountUnusableState& state,
                                        const std::optional<QString>& checkinAmount,
                                        const std::optional<QString>& recoveryDate) {
    switch (state.kind) {
    case AccountUnusableKind::quotaExhausted:
        switch (state.tier) {
        case AccountTier::free: {
            AccountPromptCopy copy{.title = texts.acctFreeQuotaTitle(), .purchaseLabel = texts.acctActionUpgrade()};
            // The combined case must come first, since each single test below would match it too.
            if (recoveryDate && checkinAmount) {
                copy.body = texts.acctFreeQuotaBodyDateCheckin();
            } else if (recoveryDate) {
                copy.body = texts.acctFreeQuotaBodyDate();
            } else if (checkinAmount) {
                copy.body = texts.acctFreeQuotaBodyCheckin();
            } else {
                copy.body = texts.acctFreeQuotaBodyNoReset();
            }
            if (recoveryDate) {
                copy.recoveryLine = texts.acctFreeQuotaRestoresOn(*recoveryDate);
            }
            if (checkinAmount) {
                copy.checkinLabel = texts.acctActionCheckin(*checkinAmount);
            }
            return copy;
        }
        case AccountTier::member:
            return {texts.acctPlanQuotaTitle(), texts.acctPlanQuotaBody(), texts.acctActionRenewUpgrade(), {}, {}};
        case AccountTier::unknown:
            return {texts.acctQuotaTitle(), texts.acctQuotaBody(), texts.acctActionRenewUpgrade(), {}, {}};
        }
        break;
    case AccountUnusableKind::expired:
        return {texts.acctExpiredTitle(), texts.acctExpiredBody(), texts.acctActionRenew(), {}, {}};
    case AccountUnusableKind::noPlan:
        return {texts.acctNoPlanTitle(), texts.acctNoPlanBody(), texts.acctActionUpgrade(), {}, {}};
    case AccountUnusableKind::accountBlocked:
        return {texts.acctBlockedTitle(), texts.acctBlockedBody(), texts.acctActionUpgrade(), {}, {}};
    case AccountUnusableKind::authInvalid:
        return {texts.acctReauthTitle(), texts.acctReauthBody(), texts.acctActionUpgrade(), {}, {}};
    }
    return {texts.acctQuotaTitle(), texts.acctQuotaBody(), texts.acctActionRenewUpgrade(), {}, {}};
}

QString formatFreeRecoveryDate(qint64 seconds, const QString& locale) {
    // The day depends on the local time zone: in the fallback form, 0 gives 1970-01-01 in UTC but
    // 1969-12-31 in New York.
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(seconds);
    if (const auto text = date_format::format(locale, instant, date_format::DateShape::date)) {
        return *text;
    }
    return instant.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

namespace {

QString kindIcon(AccountUnusableKind kind) {
    switch (kind) {
    case AccountUnusableKind::quotaExhausted:
        return QStringLiteral("data_usage");
    case AccountUnusableKind::expired:
        return QStringLiteral("event_busy");
    case AccountUnusableKind::noPlan:
        return QStringLiteral("premium");
    case AccountUnusableKind::accountBlocked:
        return QStringLiteral("gpp_bad");
    case AccountUnusableKind::authInvalid:
        return QStringLiteral("lock_person");
    }
    return QStringLiteral("error");
}

}  // namespace

AccountPromptCard accountPromptCard(const AppLocalizations& texts, const QString& locale, const AccountUnusableState& state,
                                    const QList<AccountPromptAction>& actions, std::optional<qint64> recoveryAt,
                                    std::optional<qint64> checkinReward, const std::optional<GuestQuotaCycle>& cycle) {
    // The tier is changed on a copy, so under a cycle a used-up account of unknown tier gets the
    // free-data texts while the caller's state stays as it was.
    AccountUnusableState shown = state;
    if (cycle && shown.tier == AccountTier::unknown) {
        shown.tier = AccountTier::free;
    }
    std::optional<QString> recoveryDate;
    if (cycle) {
        // Under a cycle the date still steers of() to a dated body, although the recovery line
        // made from it is not put on the card.
        recoveryDate = localQuotaResetTime(cycle->nextResetAt);
    } else if (recoveryAt) {
        recoveryDate = formatFreeRecoveryDate(*recoveryAt, locale);
    }
    std::optional<QString> checkinAmount;
    if (actions.contains(AccountPromptAction::checkin)) {
        // A missing reward, or one below 1, becomes an empty string rather than an unset optional,
        // so of() still picks the check-in body and label.
        checkinAmount = checkinReward && *checkinReward >= 1 ? formatQuotaBytes(*checkinReward) : QString();
    }
    const AccountPromptCopy copy = AccountPromptCopy::of(texts, shown, checkinAmount, recoveryDate);

    AccountPromptCard card{.icon = kindIcon(state.kind), .title = copy.title, .body = copy.body};
    if (cycle) {
        card.cycleResetAt = cycle->nextResetAt;
    } else {
        card.recoveryLine = copy.recoveryLine;
    }
    // Finds the one button to fill among these two actions. For purchase, checkin, dismiss it is
    // purchase, and checkin becomes outlined; for relogin alone it is the end iterator, which the
    // loop never reaches.
    const auto main = std::find_if(actions.begin(), actions.end(), [](AccountPromptAction action) {
        return action == AccountPromptAction::purchase || action == AccountPromptAction::checkin;
    });
    for (auto it = actions.begin(); it != actions.end(); ++it) {
        const auto offered = it == main ? AccountPromptButton::Style::filled : AccountPromptButton::Style::outlined;
        switch (*it) {
        case AccountPromptAction::purchase:
            card.buttons.append(AccountPromptButton{*it, copy.purchaseLabel, offered});
            break;
        case AccountPromptAction::checkin:
            // of() sets this label only for used-up free data; in other states an offered check-in
            // takes the label without an amount.
            card.buttons.append(AccountPromptButton{*it, copy.checkinLabel.value_or(texts.acctActionCheckin(QString())), offered});
            break;
        case AccountPromptAction::relogin:
            card.buttons.append(AccountPromptButton{*it, texts.acctActionRelogin(), AccountPromptButton::Style::filled});
            break;
        case AccountPromptAction::contactSupport:
            card.buttons.append(AccountPromptButton{*it, texts.contactSupport(), AccountPromptButton::Style::filled});
            break;
        case AccountPromptAction::dismiss:
            card.buttons.append(AccountPromptButton{*it, texts.acctActionGotIt(), AccountPromptButton::Style::text});
            break;
        }
    }
    return card;
}
