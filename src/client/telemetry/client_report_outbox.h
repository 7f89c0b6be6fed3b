#pragma once

#include <qcoro/qcorotask.h>

// The queue of client reports that waits for delivery to the back end. This form holds nothing
// yet: the reporting subsystem replaces it with the persistent outbox.
class ClientReportOutbox {
public:
    // Sends every pending report; completes at once while nothing is pending.
    QCoro::Task<void> flushEvents() { co_return; }
};
