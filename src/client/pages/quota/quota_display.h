#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <optional>

#include "account/guest_quota_cycle.h"

class AppLocalizations;
class Clock;
class GatewayAdsFeed;

// The reset-time text split for the balance summary: the date part (bold) and the rest below it.
// A text without a blank, or starting with one, is the date part alone.
struct QuotaResetParts {
    QString date;
    QString rest;
    bool operator==(const QuotaResetParts&) const = default;
};
QuotaResetParts splitQuotaResetText(const QString& text);

// What the free allowance's two displays show: the cycle note of the account page (following
// the ads feed) and the balance summary of a cycle's used-up card. One per root state.
class QuotaDisplays : public QObject {
    Q_OBJECT
    // The note shows only with a cycle for the signed-in user.
    Q_PROPERTY(bool noteShown READ noteShown NOTIFY changed)
    // The cycle's lines for now, joined by line breaks.
    Q_PROPERTY(QString noteText READ noteText NOTIFY changed)

public:
    QuotaDisplays(GatewayAdsFeed& feed, const AppLocalizations& texts, Clock& clock, QObject* parent = nullptr);

    bool noteShown() const;
    QString noteText() const;
    // The balance summary of the cycle resetting at `nextResetAt` (Unix seconds, as a number
    // QML can carry): {"date", "rest", "accessible"}.
    Q_INVOKABLE QVariantMap balance(double nextResetAt) const;

signals:
    void changed();

private:
    GatewayAdsFeed& _feed;
    const AppLocalizations& _texts;
    Clock& _clock;
};
