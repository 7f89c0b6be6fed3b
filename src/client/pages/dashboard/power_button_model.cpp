/*
 * Turns provider values, the connect flow and the line hint into the button's flags and colours,
 * and taps into a delayed start or stop. The pure functions work on one snapshot of inputs, and
 * rebuild() runs them in turn before it emits changed(). The tapped state sits in a record shared
 * with the queued action, which reads it when it runs. Changes of the real running state overwrite
 * that record, and a failed start can clear it.
 */
#include "pages/dashboard/power_button_model.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>

#include <cmath>
#include <exception>

#include "common/async/detached.h"
#include "common/debouncer.h"
#include "common/log_sink.h"
#include "models/app_settings.h"
#include "models/clash_config.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "selection/probe_confirm.h"

namespace {

constexpr auto POWER_TAG = "PowerButton";

// The ripple's rings grow from 130 by up to 90 and fade from 0.35.
constexpr double POWER_RING_BASE = 130;
constexpr double POWER_RING_GROWTH = 90;
constexpr double POWER_RING_OPACITY = 0.35;

}  // namespace

namespace power_button {

// Order matters: green reads started and tone, set just above it. An optimistic on lifts busy, so
// a start under way can still be tapped off. With startTx true, optimisticOn true gives busy
// false, while optimisticOn false gives busy true; on is true in both cases.
Flags flagsOf(const Inputs& in) {
    Flags f;
    f.busy = !in.optimisticOn && (in.bootstrapFetching || in.startTx || in.proxiesLoading);
    f.started = in.coreStatus == CoreStatus::connected && in.isStart;
    f.tone = homeStatusTone(in.coreStatus == CoreStatus::connected, in.lineHint, in.honest, in.phase, in.isStart);
    f.green = f.started && f.tone == HomeStatusTone::connected;
    f.spinner = in.coreStatus == CoreStatus::connecting || (in.startTx && !in.isStart);
    f.on = in.optimisticOn || in.startTx;
    return f;
}

bool acceptsTap(const Inputs& in, const Flags& flags) { return in.hasProfiles && !in.guestProvisioning && !flags.busy; }

// Testing on first lets a tap to stop grey the button at once, even while started is still true.
// The later tests then only tell apart the kinds of on.
ColourRow colourRow(const Flags& f) {
    if (!f.on) {
        return ColourRow::off;
    }
    if (f.green) {
        return ColourRow::green;
    }
    if (f.started && f.tone == HomeStatusTone::warning) {
        return ColourRow::warning;
    }
    if (f.started && f.tone == HomeStatusTone::failed) {
        return ColourRow::failed;
    }
    // A started button whose tone is not connected, warning or failed lands here, as does a
    // spinner before the start. What remains is armed: switched on, but neither started nor
    // spinning, as in the delay after a tap.
    if (f.started || f.spinner) {
        return ColourRow::progress;
    }
    return ColourRow::armed;
}

Colours coloursOf(ColourRow row) {
    const QColor white = QColor::fromRgba(0xFFFFFFFF);
    switch (row) {
    case ColourRow::green:
        return {QColor::fromRgba(0xFF22B573), 110, white};
    case ColourRow::warning:
        return {QColor::fromRgba(0xFFD98E04), 70, white};
    case ColourRow::failed:
        // The base colour must stay invalid, because errorColor() tells this row by that alone.
        return {QColor(), 60, white};
    case ColourRow::progress:
        return {QColor::fromRgba(0xFF3E7BFA), 70, white};
    case ColourRow::armed:
        return {QColor::fromRgba(0xFF5B9DFF), 45, white};
    case ColourRow::off:
        break;
    }
    return {QColor::fromRgba(0xFFB8C0CC), 0, QColor::fromRgba(0xFF6B7480)};
}

// Without honest, each phase becomes idle, so two keys that differ only in phase compare equal and
// onFlowOrHint() skips the rebuild.
ToneKey toneKeyOf(ConnectFlowPhase phase, std::optional<LineHint> hint, bool honest) {
    return {honest ? phase : ConnectFlowPhase::idle, hint, honest};
}

// For value 0.75 and phase 0.5 the sum 1.25 wraps to t = 0.25, giving diameter 152.5 and opacity
// 0.2625. The sum must not be negative: fmod keeps the sign, which would shrink the ring below its
// base.
Ring rippleRing(double value, double phase) {
    const double t = std::fmod(value + phase, 1.0);
    return {POWER_RING_BASE + POWER_RING_GROWTH * t, POWER_RING_OPACITY * (1.0 - t)};
}

}  // namespace power_button

// The debounced start or stop: what it needs is copied, the model is reached only through its
// guard.
class PowerButtonAction {
public:
    // Parameters are taken by value because the coroutine can outlive the lambda that started it.
    // The log is a plain pointer and must outlive the run.
    static QCoro::Task<void> run(std::shared_ptr<PowerButtonModel::TapRecord> tap, QPointer<PowerButtonModel> model,
                                 std::function<QCoro::Task<StartOutcome>()> start,
                                 std::function<QCoro::Task<void>()> stop, LogSink* log) {
        // Read when the delay has passed, not at the tap, so the last tapped state decides between
        // stop and start.
        if (!tap->optimisticOn) {
            try {
                co_await stop();
            } catch (const std::exception& error) {
                log->warning(QStringLiteral("[%1] stop failed: %2").arg(QLatin1String(POWER_TAG), QString::fromUtf8(error.what())));
            }
            co_return;
        }
        // This value stands if start() throws, so the model still hears of a failure.
        StartOutcome outcome = StartOutcome::failedCore;
        try {
            outcome = co_await start();
        } catch (const std::exception& error) {
            // A start that throws is a failed start for the button.
            log->warning(QStringLiteral("[%1] start failed: %2").arg(QLatin1String(POWER_TAG), QString::fromUtf8(error.what())));
        }
        // The model may have been destroyed while start() was suspended, so the guard is tested
        // only after the await.
        if (model) {
            model->startEnded(outcome);
        }
    }
};

// Values that only feed the flags go straight to rebuild(). The running state and core status
// first bring the tapped record into line, and flow, probe and hint changes pass the tone key
// filter.
PowerButtonModel::PowerButtonModel(const DashboardElementServices& services, QObject* parent)
    : QObject(parent), _s(services) {
    ProviderContainer& cells = _s.cells;
    const auto watch = [this, &cells](const auto& provider) {
        _watches.push_back(cells.watch(provider, [this] { rebuild(); }));
    };
    watch(profilesProvider);
    watch(guestProvisioningProvider);
    watch(bootstrapFetchingProvider);
    watch(startTransactionProvider);
    watch(loadingProvider(LoadingTag::proxies));
    _watches.push_back(cells.watch(isStartProvider, [this] { onIsStart(); }));
    _watches.push_back(cells.watch(coreStatusProvider, [this] { onCoreStatus(); }));
    connect(&_s.flow, &ConnectFlow::stateChanged, this, &PowerButtonModel::onFlowOrHint);
    connect(&_s.probeConfirm, &ProbeConfirm::revisionChanged, this, &PowerButtonModel::onFlowOrHint);
    _hintWatch = _s.global.lineHint.addNotifier([this] { onFlowOrHint(); });
    // Seeded before the first rebuild, so a page opened while the proxy runs shows the button on.
    _tap->optimisticOn = cells.read(isStartProvider);
    rebuild();
}

PowerButtonModel::~PowerButtonModel() = default;

power_button::Inputs PowerButtonModel::inputs() const {
    ProviderContainer& cells = _s.cells;
    return power_button::Inputs{
        .hasProfiles = !cells.read(profilesProvider).empty(),
        .coreStatus = cells.read(coreStatusProvider),
        .guestProvisioning = cells.read(guestProvisioningProvider),
        .bootstrapFetching = cells.read(bootstrapFetchingProvider),
        .startTx = cells.read(startTransactionProvider),
        .proxiesLoading = cells.read(loadingProvider(LoadingTag::proxies)),
        .isStart = cells.read(isStartProvider),
        .honest = probeConfirmHonestStatus(_s.probeConfirm),
        .phase = _s.flow.phase(),
        .lineHint = _s.global.lineHint.value(),
        .optimisticOn = _tap->optimisticOn,
    };
}

// Emits on each call, even when nothing differs. It also stores the tone key that onFlowOrHint()
// compares against, so that filter relies on each recomputation passing through here.
void PowerButtonModel::rebuild() {
    const power_button::Inputs in = inputs();
    _flags = power_button::flagsOf(in);
    _tappable = power_button::acceptsTap(in, _flags);
    _colours = power_button::coloursOf(power_button::colourRow(_flags));
    _lastToneKey = power_button::toneKeyOf(in.phase, in.lineHint, in.honest);
    emit changed();
}

void PowerButtonModel::onFlowOrHint() {
    const power_button::ToneKey key =
        power_button::toneKeyOf(_s.flow.phase(), _s.global.lineHint.value(), probeConfirmHonestStatus(_s.probeConfirm));
    if (key != _lastToneKey) {
        rebuild();
    }
}

// The real running state wins over the tapped one whenever it changes.
void PowerButtonModel::onIsStart() {
    const bool running = _s.cells.read(isStartProvider);
    if (running != _tap->optimisticOn) {
        _tap->optimisticOn = running;
    }
    rebuild();
}

// The core status moves the record only when isStart agrees. Disconnected while isStart is still
// true leaves the button on, and connecting changes only the derived flags.
void PowerButtonModel::onCoreStatus() {
    const bool running = _s.cells.read(isStartProvider);
    switch (_s.cells.read(coreStatusProvider)) {
    case CoreStatus::disconnected:
        if (_tap->optimisticOn && !running) {
            _tap->optimisticOn = false;
        }
        break;
    case CoreStatus::connected:
        if (!_tap->optimisticOn && running) {
            _tap->optimisticOn = true;
        }
        break;
    case CoreStatus::connecting:
        break;
    }
    rebuild();
}

void PowerButtonModel::toggle() {
    if (!_tappable) {
        return;
    }
    // Must come before the flip: only a tap that turns the button on is captured.
    if (!_tap->optimisticOn) {
        _s.captureConnectClick();
    }
    _tap->optimisticOn = !_tap->optimisticOn;
    rebuild();
    // Applies only when turning on with both tun and the system proxy off. Turning off again does
    // not undo the setting here.
    if (_tap->optimisticOn && !_s.cells.read(patchClashConfigProvider).tun.enable &&
        !_s.cells.read(networkSettingProvider).systemProxy) {
        // A started connection needs a path for its traffic.
        _s.cells.notifier(networkSettingProvider).update([](NetworkProps props) {
            props.systemProxy = true;
            return props;
        });
    }
    // The lambda copies the services it needs and holds the model only through a guarded pointer,
    // so it may run after the page is gone. Tapping on and then off within 300 ms leaves the
    // record off, and the run calls stop.
    _s.debouncer.call(
        FunctionTag::updateStatus,
        [tap = _tap, model = QPointer<PowerButtonModel>(this), start = _s.start, stop = _s.stop, log = &_s.log] {
            detached(PowerButtonAction::run(tap, model, start, stop, log));
        },
        TOGGLE_DELAY);
}

// A start that was already running or in flight counts as kept. Even a failed one leaves the
// button on while isStart is true, since the proxy is then running anyway.
void PowerButtonModel::startEnded(StartOutcome outcome) {
    const bool kept = outcome == StartOutcome::started || outcome == StartOutcome::alreadyRunning ||
                      outcome == StartOutcome::alreadyInFlight;
    if (!kept && !_s.cells.read(isStartProvider)) {
        _tap->optimisticOn = false;
        rebuild();
    }
}

QVariantMap PowerButtonModel::ring(double value, double phase) const {
    const power_button::Ring ring = power_button::rippleRing(value, phase);
    return {{QStringLiteral("diameter"), ring.diameter}, {QStringLiteral("opacity"), ring.opacity}};
}
