#pragma once

#include <QtCore/QObject>

#include <optional>

#include <qcoro/qcorotask.h>

#include "gateway/gateway_client.h"

class BootSelfHeal;
class LogSink;

// The boot's guest session: entering one when the gateway's guest-mode switch is on (once more
// after the boot's rescue when the first try raised), and asking whether a stored guest session
// must end because the switch went off. Notes whether the last entry made a fresh guest. Made by
// the AppContext with the root's session runtime; on the event loop.
class GuestEntry : public QObject {
    Q_OBJECT

public:
    struct Services {
        GatewayClient& gateway;
        BootSelfHeal& selfHeal;
        LogSink& log;
    };

    explicit GuestEntry(Services services);

    // True when a guest session was entered; false when the switch is off or the entry failed.
    QCoro::Task<bool> _tryEnterGuest();
    // True when the stored session is a guest's and the switch is now off; false on a failure.
    QCoro::Task<bool> _guestSessionShouldEnd();
    // Whether the last entry made a fresh guest; reading it clears it.
    bool takeFresh() { return std::exchange(_fresh, false); }

private:
    // The guest-mode switch, then a guest entry when it is on (none when it is off); notes a
    // fresh guest. Raises what the gateway raises.
    QCoro::Task<std::optional<GwAuthResult>> askForGuest();

    Services _s;
    bool _fresh = false;
};
