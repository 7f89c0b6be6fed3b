#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

#include "account/account_verdict.h"
#include "account/guest_quota_cycle.h"

class AppLocalizations;

// The texts of the unusable-account card for a kind of trouble and a tier.
struct AccountPromptCopy {
    QString title;
    QString body;
    QString purchaseLabel;
    std::optional<QString> recoveryLine;  // free data only, with a recovery date
    std::optional<QString> checkinLabel;  // free data only, with a check-in amount (even empty)
    bool operator==(const AccountPromptCopy&) const = default;

    // `checkinAmount`: the reward text when check-in is offered (empty for no amount), none when
    // it is not; `recoveryDate`: when free data comes back, or none.
    static AccountPromptCopy of(const AppLocalizations& texts, const AccountUnusableState& state,
                                const std::optional<QString>& checkinAmount, const std::optional<QString>& recoveryDate);
};

// The date free data comes back, in the locale's short form ("Mar 5, 2026"), or year-month-day
// where the locale cannot write it.
QString formatFreeRecoveryDate(qint64 seconds, const QString& locale);

// One button of the card, in the offered order.
struct AccountPromptButton {
    enum class Style { filled, outlined, text };
    AccountPromptAction action = AccountPromptAction::dismiss;
    QString label;
    Style style = Style::text;
    bool operator==(const AccountPromptButton&) const = default;
};

// What the card draws: its icon (a KitIcon name), texts, the recovery line or the balance
// summary of a cycle, and its buttons.
struct AccountPromptCard {
    QString icon;
    QString title;
    QString body;
    std::optional<QString> recoveryLine;  // shown only without a cycle
    std::optional<qint64> cycleResetAt;   // Unix seconds: the balance summary of that cycle
    QList<AccountPromptButton> buttons;
    bool operator==(const AccountPromptCard&) const = default;
};

// The card for a prompt: an unknown tier reads as free under a cycle; a cycle's reset wins over
// the recovery time; the first purchase or check-in button is the filled one.
AccountPromptCard accountPromptCard(const AppLocalizations& texts, const QString& locale, const AccountUnusableState& state,
                                    const QList<AccountPromptAction>& actions, std::optional<qint64> recoveryAt,
                                    std::optional<qint64> checkinReward, const std::optional<GuestQuotaCycle>& cycle);
