/*
 * Backs the developer page by passing its actions to injected services and cells. The
 * developer-mode flag makes a round trip: the setter updates the settings cell, and the listener
 * set up in the constructor brings the new value back. The tools that do asynchronous work come in
 * pairs, a plain method that detaches the task and a run method that returns it for awaiting.
 * Crash and clear go through confirmed() and then guarded(), while pruning goes straight to
 * guarded().
 */
#include "pages/developer/developer_view_model.h"

#include <exception>
#include <memory>
#include <utility>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/log_entry.h"
#include "common/log_sink.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

constexpr auto TAG = "[Developer] ";

}  // namespace

const QUrl DeveloperViewModel::PAGE{QStringLiteral("qrc:/Vemra/Pages/Developer/DeveloperView.qml")};

// Takes the current flag before listening, so the page starts with the right value without waiting
// for a change. `_s` has to be initialized first, since the flag is read through it.
DeveloperViewModel::DeveloperViewModel(Services services, QObject* parent)
    : PageViewModel(parent), _s(std::move(services)), _developerMode(_s.cells.read(appSettingProvider).developerMode) {
    _watches.push_back(_s.cells.listen(appSettingProvider, [this](const AppSettingProps&, const AppSettingProps& next) {
        // Any settings change arrives here; comparing keeps unrelated ones from signalling the
        // page.
        if (next.developerMode != _developerMode) {
            _developerMode = next.developerMode;
            emit developerModeChanged();
        }
    }));
}

DeveloperViewModel::~DeveloperViewModel() = default;

// Leaves `_developerMode` alone: the listener updates it and emits the signal once the cell has
// changed.
void DeveloperViewModel::setDeveloperMode(bool value) {
    _s.cells.notifier(appSettingProvider).update([value](AppSettingProps props) {
        props.developerMode = value;
        return props;
    });
}

void DeveloperViewModel::messageTest() {
    if (shown()) {
        _s.showNotifier(_s.texts.messageTestTip());
    }
}

void DeveloperViewModel::logsTest() {
    // Straight into the list the cell holds: its watchers are not told, the log view shows the
    // entries when it next rebuilds.
    Logs& logs = _s.cells.notifier(logsProvider);
    // The payloads are numbered from "[0]" to "[999]", each followed by its own random text.
    for (int i = 0; i < LOGS_TEST_COUNT; ++i) {
        logs.appendInPlace(Log{.logLevel = LogLevel::info,
                               .payload = u'[' + QString::number(i) + u']' + _s.randomText(),
                               .dateTime = _logDateTime(_s.clock)});
    }
}

QCoro::Task<void> DeveloperViewModel::runCrashTest() {
    return confirmed(_s, _s.texts.confirmForceCrashCore(), QStringLiteral("crash test"), _s.crashCore);
}

QCoro::Task<void> DeveloperViewModel::runClearData() {
    return confirmed(_s, _s.texts.confirmClearAllData(), QStringLiteral("clear data"), _s.clearData);
}

QCoro::Task<void> DeveloperViewModel::runPruneCache() { return guarded(_s.log, QStringLiteral("prune cache"), _s.pruneCache); }

void DeveloperViewModel::crashTest() { detached(runCrashTest()); }

void DeveloperViewModel::clearData() { detached(runClearData()); }

void DeveloperViewModel::pruneCache() { detached(runPruneCache()); }

// Static, with the services held by value in the coroutine frame, so the answer can still be
// handled after the page model is gone.
QCoro::Task<void> DeveloperViewModel::confirmed(Services s, QString text, QString name, std::function<QCoro::Task<void>()> action) {
    std::optional<bool> answer;
    try {
        answer = co_await s.confirm(std::move(text));
    } catch (const std::exception& error) {
        s.log.warning(QString::fromLatin1(TAG) + name + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    // A dismissed dialog gives an empty optional, which also differs from true, so it counts as a
    // refusal.
    if (answer != true) {
        co_return;
    }
    co_await guarded(s.log, std::move(name), std::move(action));
}

QCoro::Task<void> DeveloperViewModel::guarded(LogSink& log, QString name, std::function<QCoro::Task<void>()> action) {
    try {
        co_await action();
    } catch (const std::exception& error) {
        log.warning(QString::fromLatin1(TAG) + name + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        // Catches what does not derive from std::exception, which has no text to log.
        log.warning(QString::fromLatin1(TAG) + name + QStringLiteral(" failed"));
    }
}

QCoro::Task<void> openDeveloper(DeveloperViewModel::Services services) {
    // Taken before `services` is moved into the model below; the reference stays valid because it
    // refers to the service itself.
    DialogService& dialogs = services.dialogs;
    try {
        co_await pushPageModel(dialogs, PageRequest{.content = DeveloperViewModel::PAGE, .name = QStringLiteral("developer")},
                               std::make_unique<DeveloperViewModel>(std::move(services)));
    } catch (const NoNavigatorError&) {
        // No navigator: nothing to show the page on.
    }
}
