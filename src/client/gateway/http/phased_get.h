#pragma once

#include <QtCore/QByteArray>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "gateway/request_budget.h"

class QNetworkAccessManager;
class QNetworkRequest;

// What a GET answered: the status and the whole body.
struct PhasedGetReply {
    int status = 0;
    QByteArray body;
};

// The limits of a GET, each on its own phase.
struct PhasedGetLimits {
    // Until the request is written (the connection and TLS included).
    Millis connect{10'000};
    // From then until the status and headers arrive.
    Millis response{25'000};
    // From then until the body is complete.
    Millis body{25'000};
    // A body of more bytes fails the GET.
    qint64 maxBodyBytes = 0;
};

// One GET through `client`, owned by the budget of `context` (whose end aborts it). Ends with
// the status and body of any reply that came, whatever its status; fails with a
// GwFacilityFailure for a connection, TLS or read failure, a phase past its limit (a time-out)
// or a body past its cap (an HTTP failure), and with WaitEnded when the clock goes first. The
// reply is aborted before this returns; `client` and `clock` must outlive the wait.
QCoro::Task<PhasedGetReply> phasedGet(QNetworkAccessManager& client, QNetworkRequest request, PhasedGetLimits limits,
                                      Clock& clock, GwContext context);
