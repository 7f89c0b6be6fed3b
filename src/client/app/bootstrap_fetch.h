#pragma once

#include <QtCore/QObject>

#include <functional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"

class AppLocalizations;
class BootSelfHeal;
class GuestEntry;
class LogSink;
class ProviderContainer;
class SSPanelApi;
class SubscriptionSync;

// The fetch that follows the first entry into the client: the user information, then the
// subscription, within BOOTSTRAP_LIMIT; on a failure the boot's rescue and one more try. Each
// call is a new round, and what a stale round brings is dropped. While no groups exist the
// fetching and failed cells show its progress. Made by the AppContext with the root's session
// runtime; on the event loop.
class BootstrapFetch : public QObject {
    Q_OBJECT

public:
    static constexpr Micros BOOTSTRAP_LIMIT = std::chrono::seconds{75};

    struct Services {
        Clock& clock;
        LogSink& log;
        ProviderContainer& cells;
        SSPanelApi& panel;
        SubscriptionSync& subscriptions;
        BootSelfHeal& selfHeal;
        AppLocalizations& texts;
        GuestEntry& guests;
        // Whether the root state is still mounted.
        std::function<bool()> mounted;
        // The warm-up of a fresh guest's nodes, after its first subscription.
        std::function<QCoro::Task<void>()> warmUpGuestNodes;
    };

    explicit BootstrapFetch(Services services);

    // One new round.
    QCoro::Task<void> _bootstrapFetch();
    QCoro::Task<void> _fetchUserInfoAndSubscribe(qint64 round);
    qint64 round() const { return _round; }

private:
    Services _s;
    qint64 _round = 0;
};
