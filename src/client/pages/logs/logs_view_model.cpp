/*
 * Keeps a log page's filtered rows in step with the application's log list and the user's filter.
 * A list change is stored at once, then passes the throttle, a comparison and a wait for the next
 * frame before it enters the state. Filter and scroll changes skip that path and go straight to
 * setState, the one place where the state, the rows and the signals change.
 */
#include "pages/logs/logs_view_model.h"

#include <QtCore/QPointer>

#include "common/async/detached.h"
#include "controller/logs_controller_ext.h"
#include "controller/safe_run.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"

namespace {

std::vector<Log> listOf(const SharedFixedList<Log>& list) {
    if (!list) {
        return {};
    }
    const QList<Log> entries = list->list();
    return {entries.begin(), entries.end()};
}

}  // namespace

LogsViewModel::LogsViewModel(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)), _throttle(_s.clock) {
    _pending = _s.cells.read(logsProvider);
    LogsState first;
    first.logs = listOf(_pending);
    setState(std::move(first));
    // Copies of the list share their entries, so the previous value cannot tell what changed:
    // every change is taken and the step compares with what the page shows.
    _logsWatch = _s.cells.listen(logsProvider, [this](const SharedFixedList<Log>&, const SharedFixedList<Log>& next) {
        // Stored before the throttle is asked, so a step that runs later reads the newest list and
        // not the one that started it.
        _pending = next;
        QPointer<LogsViewModel> self(this);
        _throttle.call(
            FunctionTag::logs,
            [self] {
                if (self) {
                    self->updateStep();
                }
            },
            UPDATE_THROTTLE);
    });
}

LogsViewModel::~LogsViewModel() = default;

void LogsViewModel::search(const QString& query) {
    LogsState next = _state;
    next.query = query;
    setState(std::move(next));
}

void LogsViewModel::setKeywords(const QStringList& keywords) {
    LogsState next = _state;
    next.keywords.assign(keywords.begin(), keywords.end());
    setState(std::move(next));
}

void LogsViewModel::setAutoScrollToEnd(bool on) {
    LogsState next = _state;
    next.autoScrollToEnd = on;
    setState(std::move(next));
}

void LogsViewModel::setState(LogsState next) {
    if (next == _state) {
        return;
    }
    // State and rows are both replaced before their signals go out, so a handler reads matching
    // values. A query that leaves the same entries visible emits stateChanged alone.
    _state = std::move(next);
    std::vector<Log> shown = LogsStateExt::list(_state);
    if (shown != _rows.rows()) {
        _rows.setRows(std::move(shown));
        ++_shownChanges;
        emit shownChanged();
    }
    emit stateChanged();
}

void LogsViewModel::updateStep() {
    std::vector<Log> list = listOf(_pending);
    if (list == _state.logs) {
        return;
    }
    detached(showAfterFrame(std::move(list)));
}

QCoro::Task<void> LogsViewModel::showAfterFrame(std::vector<Log> list) {
    QPointer<LogsViewModel> self(this);
    co_await _s.afterFrame();
    if (self) {
        // Copied after the wait, so a query or keyword entered during that frame is kept and the
        // entries alone are replaced.
        LogsState next = _state;
        next.logs = std::move(list);
        setState(std::move(next));
    }
}

void LogsViewModel::exportLogs() { detached(handleExport()); }

QCoro::Task<void> LogsViewModel::handleExport() {
    // The page may close while the user picks a file, so the coroutine works on its own copy of
    // the services and touches no member after the wait.
    Services s = _s;
    SafeRunOptions options;
    options.title = s.texts.exportLogs();
    LogsControllerExt& logs = s.logs;
    const std::optional<bool> saved = co_await s.runner.safeRun<bool>([&logs] { return logs.exportLogs(); }, std::move(options));
    // An empty result and false both end without a message.
    if (saved.value_or(false)) {
        try {
            co_await s.global.showMessage(s.texts.exportSuccess());
        } catch (const NoNavigatorError&) {
            // No window to show it in: the file is written all the same.
        }
    }
}
