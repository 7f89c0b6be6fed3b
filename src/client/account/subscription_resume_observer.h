#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// Tells when the application comes back to the foreground. Tests emit resumed() themselves.
class AppResumeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void resumed();
};

// The toolkit's lifecycle: resumed() whenever the application state becomes active.
class QtAppResumeSource final : public AppResumeSource {
    Q_OBJECT
public:
    explicit QtAppResumeSource(QObject* parent = nullptr);
};

// Sends one heartbeat when the application comes back to the foreground, so that a refresh
// order waiting at the back end is picked up at once. One heartbeat at a time; a failure goes
// to the error sink unless the observer was disposed meanwhile. Lives on the event loop.
class SubscriptionResumeObserver {
public:
    struct Services {
        // True only when a heartbeat may go now (shell mounted, not exiting, controller ready,
        // a user signed in).
        std::function<bool()> shouldRefresh;
        std::function<QCoro::Task<void>()> sendHeartbeat;
        std::function<void(const QString& error)> errorSink;
    };

    SubscriptionResumeObserver(AppResumeSource& source, Services services);
    ~SubscriptionResumeObserver();
    SubscriptionResumeObserver(const SubscriptionResumeObserver&) = delete;
    SubscriptionResumeObserver& operator=(const SubscriptionResumeObserver&) = delete;

    // Stops listening; a heartbeat in flight reports nothing.
    void dispose();
    bool refreshing() const { return _refreshing; }

private:
    void onResumed();
    static QCoro::Task<void> refresh(std::weak_ptr<int> alive, SubscriptionResumeObserver* self);

    Services _s;
    QMetaObject::Connection _connection;
    bool _refreshing = false;
    bool _disposed = false;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
