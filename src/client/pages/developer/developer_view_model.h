#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "providers/cell.h"
#include "widgets/page_view_model.h"

class AppLocalizations;
class Clock;
class DialogService;
class LogSink;
class ProviderContainer;

// The developer page: the developer-mode switch and five tools (a status-message test, a log
// flood, a forced core crash, clearing all data, removing unowned profile files). The crash and
// the clear ask first; only a confirmation runs them. What they start never escapes the page:
// a failure is logged and nothing more is shown.
class DeveloperViewModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(bool developerMode READ developerMode NOTIFY developerModeChanged)
    Q_PROPERTY(bool crashTestShown READ crashTestShown CONSTANT)

public:
    static const QUrl PAGE;
    // The log flood's size: the log list's whole capacity.
    static constexpr int LOGS_TEST_COUNT = 1000;

    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        Clock& clock;
        LogSink& log;
        // GlobalState::crashTestEnabled.
        bool crashTestEnabled = false;
        std::function<void(const QString&)> showNotifier;
        // GlobalState::showMessage with its defaults: true confirm, false cancel, none dismissed.
        std::function<QCoro::Task<std::optional<bool>>(QString)> confirm;
        // 20 to 200 letters, digits and ideographs.
        std::function<QString()> randomText;
        std::function<QCoro::Task<void>()> crashCore;
        std::function<QCoro::Task<void>()> clearData;
        std::function<QCoro::Task<void>()> pruneCache;
        DialogService& dialogs;
    };

    explicit DeveloperViewModel(Services services, QObject* parent = nullptr);
    ~DeveloperViewModel() override;

    bool developerMode() const { return _developerMode; }
    bool crashTestShown() const { return _s.crashTestEnabled; }

    Q_INVOKABLE void setDeveloperMode(bool value);
    Q_INVOKABLE void messageTest();
    Q_INVOKABLE void logsTest();
    Q_INVOKABLE void crashTest();
    Q_INVOKABLE void clearData();
    Q_INVOKABLE void pruneCache();

    // The same, ending when their work has.
    QCoro::Task<void> runCrashTest();
    QCoro::Task<void> runClearData();
    QCoro::Task<void> runPruneCache();

signals:
    void developerModeChanged();

private:
    // Asks `text` and runs `action` on a confirmation only; a failure is logged under `name`.
    static QCoro::Task<void> confirmed(Services s, QString text, QString name, std::function<QCoro::Task<void>()> action);
    static QCoro::Task<void> guarded(LogSink& log, QString name, std::function<QCoro::Task<void>()> action);

    Services _s;
    bool _developerMode;
    std::vector<Subscription> _watches;
};

// Pushes the developer page on the root navigator; ends when the page closes.
QCoro::Task<void> openDeveloper(DeveloperViewModel::Services services);
