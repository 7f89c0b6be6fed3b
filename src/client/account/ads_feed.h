#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "account/guest_quota_cycle.h"
#include "account/ops_popup.h"
#include "common/async/shared_result.h"
#include "common/clock.h"
#include "gateway/gateway_client.h"

class Random;

// The periodic "/ads" call and what its answer holds: the operations popups and, for a signed-in
// account, the free-quota cycle. The first fetch goes out 4 s after start, then one every
// 1800 s plus 0..119 s drawn once per start, and one 2 s after every account change.
//
// Refreshes are joined while one runs and kept 60 s apart, both within one account generation
// only: a refresh after an account change always fetches anew. A failed or refused fetch, an
// answer of another generation or user, and an answer that is no map leave what is held as it
// was. `changed` is emitted when the held popups (by their ledger keys), the cycle or its user
// change.
//
// One per process, made by the AppContext; on the event loop.
class GatewayAdsFeed : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds FIRST_DELAY{4};
    static constexpr std::chrono::seconds PERIOD{1800};
    // The period's extra seconds are drawn below this.
    static constexpr int PERIOD_JITTER_BOUND = 120;
    static constexpr std::chrono::seconds MIN_GAP{60};
    static constexpr std::chrono::seconds ACCOUNT_CHANGE_DELAY{2};

    struct Services {
        Clock& clock;
        // "/ads" with the current locale; its failures are raised.
        std::function<QCoro::Task<GwResult>()> fetch;
        // The signed-in user id, 0 or less when signed out.
        std::function<qint64()> userId;
        // The period's extra whole seconds, 0..PERIOD_JITTER_BOUND - 1.
        std::function<int()> drawJitter;
    };

    // The feed's services over the gateway client, `locale` read at every fetch.
    static Services overGateway(Clock& clock, GatewayClient& gateway, Random& random, std::function<QString()> locale);

    explicit GatewayAdsFeed(Services services, QObject* parent = nullptr);
    ~GatewayAdsFeed() override;

    // Arms the timers unless they are armed already.
    void start();
    // Cancels both timers.
    void stop();
    bool started() const { return static_cast<bool>(_periodic); }
    // One fetch unless one of this generation runs (joined) or started less than MIN_GAP ago
    // (ends at once). Never fails.
    QCoro::Task<void> refresh();
    // A new generation: the held cycle goes at once and, while started, a fetch follows after
    // ACCOUNT_CHANGE_DELAY.
    void onAccountChanged();

    // The held cycle while the current user is the one it came for (above 0).
    std::optional<GuestQuotaCycle> quotaCycle() const;
    const QList<OpsPopup>& popups() const { return _popups; }
    bool loaded() const { return _loaded; }
    // Raised by every reply taken in, changed or not: the identity of the popups' list.
    quint64 replies() const { return _replies; }
    qint64 generation() const { return _generation; }

signals:
    void changed();

private:
    struct LastRun {
        MonoTime at;
        qint64 generation = 0;
    };

    void refreshInBackground();
    QCoro::Task<void> _run(qint64 generation);
    void _ingest(const Json& data, qint64 uid);

    Services _s;
    std::unique_ptr<Timer> _startTimer;
    std::unique_ptr<Timer> _periodic;
    // The refresh in flight, with its generation and number.
    std::optional<SharedResult<void>> _running;
    qint64 _runningGeneration = 0;
    quint64 _runningNumber = 0;
    std::optional<LastRun> _lastRun;
    qint64 _generation = 0;
    bool _loaded = false;
    quint64 _replies = 0;
    QList<OpsPopup> _popups;
    std::optional<GuestQuotaCycle> _quotaCycle;
    qint64 _quotaUserId = 0;
};

// What the feed's runtime put into the gateway, to take out again.
struct GatewayAdsFeedHooks {
    GatewayClient* gateway = nullptr;
    QMetaObject::Connection accountListener;
};

// Hands the gateway's account changes to the feed and starts it.
GatewayAdsFeedHooks installGatewayAdsFeedRuntime(GatewayAdsFeed& feed, GatewayClient& gateway);
// Takes the account listener out and stops the feed.
void uninstallGatewayAdsFeedRuntime(GatewayAdsFeed& feed, GatewayAdsFeedHooks& hooks);
