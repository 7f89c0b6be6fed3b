/*
 * Runs the controller's actions under a loading flag and reports their failures. A hold for each
 * tag counts the runs and remembers when the flag went up. Starts and stops come in pairs, and the
 * last stop lowers the flag at once or leaves that to a timer.
 */
#include "controller/safe_run.h"

#include "common/async/detached.h"
#include "selection/selection_rules.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"

SafeRunner::SafeRunner(GlobalState& global, ProviderContainer& state, Clock& clock, LogSink& log)
    : _global(global), _state(state), _clock(clock), _log(log) {}

QCoro::Task<void> SafeRunner::runLoading(VoidAction action, LoadingTag tag, QString title) {
    co_await loadingRun<void>(std::move(action), tag, false, std::move(title));
}

QCoro::Task<void> SafeRunner::runSafely(VoidAction action) { co_await safeRun<void>(std::move(action)); }

void SafeRunner::reportFailure(const std::optional<QString>& title, bool silence, std::exception_ptr error) {
    const QString text = failureText(error);
    // No stack trace travels with a C++ exception: the trace part of the line stays empty.
    _log.warning(title.value_or(QStringLiteral("null")) + QStringLiteral(" ===> ") + text + QStringLiteral(", "));
    if (silence) {
        _global.showNotifier(text);
        return;
    }
    MessageOptions options;
    options.title = title;
    detached(_global.showMessage(text, std::move(options)));
}

void SafeRunner::startLoading(LoadingTag tag) {
    LoadingHold& hold = _loading[tag];
    // A pending release means the flag is still up, so the start time stays: raised at 0 ms, ended
    // at 300, restarted at 600 and ended at 1100 counts as 1100 ms shown.
    if (hold.runs++ == 0 && !hold.release) {
        hold.since = _clock.monotonic();
    }
    hold.release.reset();  // a pending lowering of an earlier run gives way
    _state.notifier(loadingProvider(tag)).start();
}

void SafeRunner::stopLoading(LoadingTag tag) {
    LoadingHold& hold = _loading[tag];
    if (hold.runs == 0 || --hold.runs > 0) {
        return;
    }
    const Micros shown = _clock.monotonic() - hold.since;
    if (shown >= LOADING_MINIMUM) {
        _state.notifier(loadingProvider(tag)).stop();
        return;
    }
    // A run of 300 ms leaves a timer of 700 ms.
    hold.release = _clock.singleShot(LOADING_MINIMUM - shown, [this, tag] {
        _loading[tag].release.reset();
        _state.notifier(loadingProvider(tag)).stop();
    });
}
