#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "common/json_value.h"

class Clock;

// The back end's short-lived token for the network it saw this client on, held for exactly one
// scheduler context: rebinding to a new context drops it. Requests echo the token so the server
// can tie them to that network; probe telemetry is stamped with it and the server's time.
// Keeps the offset of the server's clock from ours, so a slow or fast local clock changes
// nothing.
//
// One instance, made by the AppContext; lives on the event loop.
class NetworkObservation {
public:
    // A measurement begun under a token: given back to finish() when it ends.
    struct Pending {
        QString token;
        qint64 observedAt = 0;  // server clock, epoch seconds
        QString context;        // the context bound at begin()
        qint64 deadline = 0;    // server clock, epoch seconds
    };

    explicit NetworkObservation(Clock& clock);

    // A context other than the bound one drops the token and the last taken sequence.
    void bind(const QString& context);
    // Takes the reply's "network_observation" block when it answers a request of the bound
    // context no older than the last one taken; anything else is ignored.
    void ingest(const Json& data, const QString& context, qint64 sequence);
    // A pending observation while a token is held and unexpired; none otherwise.
    std::optional<Pending> begin();
    // {"network_observation": {"token", "observed_at"}} while the pending observation is still
    // of the bound context and before its deadline; an empty object otherwise.
    Json finish(const std::optional<Pending>& pending);
    // {"network_scope": {"token"}} while begin() would give a pending observation; else {}.
    Json requestFields();

    // One network type ("wifi", "mobile", "ethernet", "none" or "unknown") for the names of the
    // active connection kinds the platform reports.
    static QString networkType(const QStringList& kinds);

    const QString& context() const { return _context; }

private:
    qint64 serverNow();

    Clock& _clock;
    QString _context;
    std::optional<QString> _token;
    qint64 _expiresAt = 0;
    qint64 _offset = 0;
    qint64 _lastSequence = -1;
};
