#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

#include "enum/core_enums.h"
#include "enum/view_enums.h"

class Clock;
class ConnectFlow;
class CoreController;
class GlobalState;
class ProviderContainer;

// The start/stop and mode operations the common operations hand over to, bound by the
// application controller.
struct CommonControllerOps {
    // Starts (true) or stops (false) the proxy; not awaited.
    std::function<void(bool start)> updateStatus;
    // Applies a routing mode.
    std::function<void(Mode mode)> changeMode;
};

// The tray and hot-key toggles of the proxy and the routing mode, the capture of a user's
// connect click into the connect flow, page navigation, and the two per-second tasks that keep
// traffic and run time current while the proxy runs. On the event loop; none of them fails.
class CommonControllerExt {
public:
    CommonControllerExt(CoreController& core, ProviderContainer& state, GlobalState& global, Clock& clock,
                        ConnectFlow& connectFlow, CommonControllerOps ops);

    // Starts the proxy when it is stopped (capturing the click first), else stops it.
    void updateStart();
    // rule → global; global and any other mode → rule.
    void updateMode();
    // Opens a user-initiated connect attempt when the proxy is stopped, no start body runs, the
    // client is not exiting and no attempt is open; otherwise nothing.
    void captureConnectClick();
    void toPage(PageLabel label);
    void toProfiles();
    // One traffic sample and the totals from the core (proxied traffic only by the setting).
    QCoro::Task<void> updateTraffic();
    // The run time since the start in whole milliseconds; none when stopped.
    void updateRunTime();

private:
    bool isStart();

    CoreController& _core;
    ProviderContainer& _state;
    GlobalState& _global;
    Clock& _clock;
    ConnectFlow& _connectFlow;
    CommonControllerOps _ops;
};

namespace CommonRules {
// The mode the hot key toggles to.
Mode toggledMode(Mode mode);
}  // namespace CommonRules
