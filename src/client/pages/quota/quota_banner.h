#pragma once

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>

#include "account/account_verdict.h"
#include "account/guest_quota_cycle.h"

class AccountUsabilityGuard;
class AppLocalizations;
class Clock;
class GatewayAdsFeed;
class PaymentRegion;

// What the dashboard's quota banner sees at one build.
struct QuotaBannerInput {
    bool unusable = false;  // the guard holds an unusable state
    std::optional<UserinfoQuota> quota;
    std::optional<GuestQuotaCycle> cycle;  // as the ads feed gives it
    AccountTier tier = AccountTier::unknown;
    AccountPromptConfig config;
    qint64 nowSeconds = 0;
};

// The banner's one row: nothing, the emergency award of a guest cycle, or the near-quota notice.
struct QuotaBannerRow {
    enum class Kind { none, award, nearQuota };
    Kind kind = Kind::none;
    std::optional<GuestQuotaCycle> cycle;  // the cycle still ahead, if any
    std::optional<NearQuotaNotice> notice;
    qint64 remaining = 0;                  // the award's remaining bytes
    QString periodKey;                     // the near-quota notice's period
    bool operator==(const QuotaBannerRow&) const = default;
};

// Nothing for an unusable account; a cycle whose reset has passed counts as none, and an unknown
// tier as free beside a cycle; an active cycle's award received now and still running, with the
// quota's total equal to the cycle's, wins over the notice.
QuotaBannerRow quotaBannerRow(const QuotaBannerInput& in);

// "total:expire" without a cycle, "mode:nextResetAt" with one.
QString nearQuotaPeriodKey(const UserinfoQuota& quota, const std::optional<GuestQuotaCycle>& cycle);

// The dashboard's near-quota banner: warns a free account that little free data is left, or
// tells that an emergency award was added to its cycle. Follows the account guard, the ads feed,
// the payment region and the language. Reports "acct_near_quota_shown" once per period key and
// run (the set is the application's), while a banner is on screen.
class QuotaBannerModel : public QObject {
    Q_OBJECT
    // "none", "award" or "nearQuota".
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // The near-quota row's "Get membership" button, while purchases are available.
    Q_PROPERTY(bool actionShown READ actionShown NOTIFY changed)

public:
    struct Services {
        AccountUsabilityGuard& guard;
        GatewayAdsFeed& feed;
        PaymentRegion& region;
        const AppLocalizations& texts;
        Clock& clock;
        // The periods already reported in this run.
        QSet<QString>& reportedPeriods;
        // Switches to the store page.
        std::function<void()> openStore;
    };

    explicit QuotaBannerModel(Services services, QObject* parent = nullptr);

    QString kind() const;
    QString title() const { return _title; }
    QString text() const { return _text; }
    bool actionShown() const { return _actionShown; }

    // A banner is drawn (counted), or has gone.
    Q_INVOKABLE void place();
    Q_INVOKABLE void remove();
    // "Get membership": reports the click, then opens the store.
    Q_INVOKABLE void pressAction();

    void rebuild();

signals:
    void changed();

private:
    Services _s;
    int _placed = 0;
    QuotaBannerRow _row;
    QString _title;
    QString _text;
    bool _actionShown = false;
};
