#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

#include "common/json_value.h"

class Clock;
class SchedulerSelection;
class SchedulerSession;
struct SchedulerRequestTicket;

// The scheduler's legacy hint from the heartbeat's "scheduler" block: per-proxy weights, proxies
// to avoid, full proxies and whether to pick by weight, each good for the hint's time to live.
// The selection facade answers from it while the v2 policy is not in authority. Its revision
// rises whenever the content changes or lapses; the node lists redraw on it.
//
// One instance, made by the AppContext; lives on the event loop.
class SchedulerHint final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)

public:
    explicit SchedulerHint(Clock& clock);

    // While fresh; none or false otherwise.
    std::optional<double> weightOf(const QString& proxy);
    bool isAvoided(const QString& proxy);
    bool isFull(const QString& proxy);
    // Fresh with a weight or an avoided proxy; full proxies alone are no hint.
    bool hasHint();
    // Fresh, a hint, and the server asked to pick by weight.
    bool weightedMode();

    // Takes the reply's "scheduler" block; a malformed one leaves the hint as it was. Taking the
    // same content while fresh only extends its life.
    void ingest(const Json& data);
    // Empties the hint without raising the revision (the context changed: the hint spoke for
    // another network).
    void clear();
    // Empties a lapsed hint and raises the revision.
    void pruneExpired();

    qint64 revision() const { return _revision; }

signals:
    void revisionChanged(qint64 revision);

private:
    bool fresh();

    Clock& _clock;
    QHash<QString, double> _weights;
    QSet<QString> _avoid;
    QSet<QString> _full;
    bool _weighted = false;
    qint64 _expiresAtMs = 0;  // 0: no hint taken since the last clear or lapse
    qint64 _revision = 0;
};

// Takes the reply's legacy hint when the session accepts the ticket (a reply to an older request,
// or of another context, is not taken), then tells the facade's listeners.
void ingestLegacySchedulerHint(SchedulerSession& session, SchedulerHint& hint, SchedulerSelection& selection,
                               const Json& data, const SchedulerRequestTicket& ticket);
