#pragma once

#include <QtCore/QObject>

#include <functional>

#include <qcoro/qcorotask.h>

class AppLocalizations;
class DialogService;
class HeartbeatLoop;
class LogSink;
class SSPanelApi;

// A device the back end revoked: the heartbeat stops, the stored session is cleared and the
// sign-in screen follows with a notice. One sign-out at a time; while it runs the heartbeat and
// the recovery reports stand still. Made by the AppContext with the root's session runtime; on
// the event loop.
class DeviceRevocation : public QObject {
    Q_OBJECT

public:
    struct Services {
        LogSink& log;
        SSPanelApi& panel;
        HeartbeatLoop& loop;
        // The root navigator (its attached host) and the snack bar.
        DialogService& dialogs;
        AppLocalizations& texts;
        // Whether the root state is still mounted; the root state's note that no one is signed in.
        std::function<bool()> mounted;
        std::function<void()> signedOut;
    };

    explicit DeviceRevocation(Services services);

    // The gateway's report; nothing while a sign-out runs.
    void _onDeviceRevoked();
    QCoro::Task<void> _forceLogoutDeviceRevoked();
    // Whether the sign-out runs.
    bool signingOut() const { return _handling; }

private:
    Services _s;
    bool _handling = false;
};
