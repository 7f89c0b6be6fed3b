#pragma once

#include <qcoro/qcorotask.h>

#include "enum/core_enums.h"
#include "enum/view_enums.h"

class Clock;
class ConnectFlow;
class CoreController;
class GlobalState;
class ProfileApplication;
class ProviderContainer;
class ProxySwitch;

// The common operations the start and the profiles call; CommonControllerExt is the one
// implementation.
class CommonActions {
public:
    virtual void captureConnectClick() = 0;
    virtual void toProfiles() = 0;
    virtual QCoro::Task<void> updateTraffic() = 0;
    virtual void updateRunTime() = 0;

protected:
    ~CommonActions() = default;
};

// The tray and hot-key toggles of the proxy and the routing mode, the capture of a user's
// connect click into the connect flow, page navigation, and the two per-second tasks that keep
// traffic and run time current while the proxy runs. On the event loop; none of them fails.
class CommonControllerExt final : public CommonActions {
public:
    CommonControllerExt(CoreController& core, ProviderContainer& state, GlobalState& global, Clock& clock,
                        ConnectFlow& connectFlow, ProfileApplication& setup);

    // The proxy switch the toggle hands over to. Bound after construction: the start calls
    // back into this object for the connect click and the per-second tasks. Unbound, the toggle
    // only captures the click.
    void bindSwitch(ProxySwitch& proxySwitch) { _switch = &proxySwitch; }

    // Starts the proxy when it is stopped (capturing the click first), else stops it.
    void updateStart();
    // rule → global; global and any other mode → rule.
    void updateMode();
    // Opens a user-initiated connect attempt when the proxy is stopped, no start body runs, the
    // client is not exiting and no attempt is open; otherwise nothing.
    void captureConnectClick() override;
    void toPage(PageLabel label);
    void toProfiles() override;
    // One traffic sample and the totals from the core (proxied traffic only by the setting).
    QCoro::Task<void> updateTraffic() override;
    // The run time since the start in whole milliseconds; none when stopped.
    void updateRunTime() override;

private:
    bool isStart();

    CoreController& _core;
    ProviderContainer& _state;
    GlobalState& _global;
    Clock& _clock;
    ConnectFlow& _connectFlow;
    ProfileApplication& _setup;
    ProxySwitch* _switch = nullptr;
};

namespace CommonRules {
// The mode the hot key toggles to.
Mode toggledMode(Mode mode);
}  // namespace CommonRules
