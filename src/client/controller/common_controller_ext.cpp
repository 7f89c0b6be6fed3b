/*
 * Carries out the toggles and keeps the traffic and run time figures by reading state cells and
 * writing results back to them. A start toggle opens an attempt in the connect flow before it
 * hands over to the bound switch. A mode toggle goes through the profile application instead of
 * writing the cell here.
 */
#include "controller/common_controller_ext.h"

#include <chrono>

#include "common/async/detached.h"
#include "common/clock.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "connect/connect_flow.h"
#include "core/core_controller.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"

namespace CommonRules {

Mode toggledMode(Mode mode) { return mode == Mode::rule ? Mode::global : Mode::rule; }

}  // namespace CommonRules

CommonControllerExt::CommonControllerExt(CoreController& core, ProviderContainer& state, GlobalState& global,
                                         Clock& clock, ConnectFlow& connectFlow, ProfileApplication& setup)
    : _core(core), _state(state), _global(global), _clock(clock), _connectFlow(connectFlow), _setup(setup) {}

bool CommonControllerExt::isStart() { return _state.read(isStartProvider); }

void CommonControllerExt::updateStart() {
    const bool running = isStart();
    if (!running) {
        // Must come before the hand-over, so the attempt is already open when the switch begins
        // its work.
        captureConnectClick();
    }
    if (_switch) {
        detached(_switch->updateStatus(!running));
    }
}

void CommonControllerExt::updateMode() {
    _setup.changeMode(CommonRules::toggledMode(_state.read(patchClashConfigProvider).mode));
}

void CommonControllerExt::captureConnectClick() {
    // A second click during an open attempt fails the idle check, so the first attempt is not
    // begun anew.
    if (isStart() || _state.read(startTransactionProvider) || _global.isExiting || !_connectFlow.isIdle()) {
        return;
    }
    _connectFlow.clickCaptured = true;
    _connectFlow.begin(_state.read(patchClashConfigProvider).tun.enable, true);
}

void CommonControllerExt::toPage(PageLabel label) { _state.notifier(currentPageLabelProvider).setValue(label); }

void CommonControllerExt::toProfiles() { toPage(PageLabel::profiles); }

QCoro::Task<void> CommonControllerExt::updateTraffic() {
    // Read once, so the sample and the totals count the same kind of traffic even if the setting
    // changes while the core answers.
    const bool onlyProxy = _state.read(appSettingProvider).onlyStatisticsProxy;
    const Traffic sample = co_await _core.getTraffic(onlyProxy);
    Traffics& traffics = _state.notifier(trafficsProvider);
    // The samples are copied and not changed in place, as a reader may still hold the old shared
    // list.
    auto next = std::make_shared<FixedList<Traffic>>(traffics.value()->copyWith());
    next->add(sample);
    traffics.setValue(std::move(next));
    const Traffic total = co_await _core.getTotalTraffic(onlyProxy);
    _state.notifier(totalTrafficProvider).setValue(total);
}

void CommonControllerExt::updateRunTime() {
    const std::optional<WallTime> startTime = _global.startTime();
    std::optional<qint64> runTime;
    if (startTime) {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        // Both times are cut to whole milliseconds before subtracting: a start at 1000.9 and now
        // at 2000.1 give 1000.
        runTime = duration_cast<milliseconds>(_clock.now().time_since_epoch()).count() -
                  duration_cast<milliseconds>(startTime->time_since_epoch()).count();
    }
    _state.notifier(runTimeProvider).setValue(runTime);
}
