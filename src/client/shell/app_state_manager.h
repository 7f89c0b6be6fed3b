#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "providers/cell.h"

class LogSink;
class ProviderContainer;
class Render;

// The application's lifecycle states, named as the log writes them.
enum class AppLifecycleState {
    resumed,   // the window is active
    inactive,  // shown, without the focus
    hidden,    // not shown
    paused,    // suspended by the platform
};

namespace AppLifecycleRules {
// active → resumed, inactive → inactive, hidden → hidden, suspended → paused.
AppLifecycleState fromToolkit(Qt::ApplicationState state);
// "AppLifecycleState.resumed" and so on.
QString text(AppLifecycleState state);
}  // namespace AppLifecycleRules

// Where the lifecycle manager hears of lifecycle and brightness changes. The toolkit's source
// follows QGuiApplication; tests emit by hand.
class AppLifecycleSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void stateChanged(AppLifecycleState state);
    // The platform's light or dark appearance may have changed.
    void brightnessChanged();
};

// The application's state and palette changes of QGuiApplication.
class QtAppLifecycleSource final : public AppLifecycleSource {
    Q_OBJECT
public:
    explicit QtAppLifecycleSource(QObject* parent = nullptr);
};

// Follows the application's lifecycle and the platform's brightness, and turns changes of a few
// state cells into the controller's work: saving the preferences, refreshing the groups and
// starting the network check. Registers in this order when made: the IP-check triple, the
// configuration, the groups' refresh inputs, the lifecycle and brightness. Everything ends with
// it. Lives on the event loop while the client is entered.
class AppStateManager : public QObject {
    Q_OBJECT

public:
    struct Services {
        ProviderContainer& cells;
        AppLifecycleSource& lifecycle;
        Render& render;
        LogSink& log;
        // The controller's debounced preferences save and groups refresh, its IP check (a
        // raised counter when no IP information is held or loading), its brightness store (after
        // the next frame) and the membership's refresh on resume (none within 10 minutes).
        std::function<void()> savePreferencesDebounce;
        std::function<void()> updateGroupsDebounce;
        std::function<void()> tryCheckIp;
        std::function<void()> updateBrightness;
        std::function<void()> membershipResumed;
        // Resumes after the next frame.
        std::function<QCoro::Task<void>()> afterFrame;
    };

    explicit AppStateManager(Services services);
    ~AppStateManager() override;

    // The pointer moved over the application with no button pressed.
    Q_INVOKABLE void pointerMoved();

private:
    void onLifecycle(AppLifecycleState state);
    QCoro::Task<void> afterResumedFrame();

    Services _s;
    std::vector<Subscription> _listeners;
    std::vector<QMetaObject::Connection> _connections;
    // Cleared when the manager goes, so a frame wait that outlives it does nothing.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
