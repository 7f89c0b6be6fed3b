/*
 * Turns a return to the foreground into one heartbeat. The source emits resumed(), onResumed
 * decides whether a heartbeat may go, and the detached refresh sends it and reports a failure. The
 * _refreshing flag spans that wait and drops further resumes, while _alive tells the coroutine
 * whether its observer still exists.
 */
#include "account/subscription_resume_observer.h"

#include <QtGui/QGuiApplication>

#include <exception>

#include "common/async/detached.h"

QtAppResumeSource::QtAppResumeSource(QObject* parent) : AppResumeSource(parent) {
    // Without a GUI application the cast gives null and this source stays silent.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                emit resumed();
            }
        });
    }
}

SubscriptionResumeObserver::SubscriptionResumeObserver(AppResumeSource& source, Services services)
    : _s(std::move(services)) {
    _connection = QObject::connect(&source, &AppResumeSource::resumed, [this] { onResumed(); });
}

// The connection has no context object to end it, so it must be cut here before the captured
// `this` dies.
SubscriptionResumeObserver::~SubscriptionResumeObserver() { QObject::disconnect(_connection); }

void SubscriptionResumeObserver::dispose() {
    _disposed = true;
    QObject::disconnect(_connection);
}

void SubscriptionResumeObserver::onResumed() {
    if (_disposed || _refreshing || !_s.shouldRefresh || !_s.shouldRefresh()) {
        return;
    }
    // Set before the call because the coroutine starts running at once and may already clear the
    // flag before returning.
    _refreshing = true;
    detached(refresh(_alive, this));
}

QCoro::Task<void> SubscriptionResumeObserver::refresh(std::weak_ptr<int> alive, SubscriptionResumeObserver* self) {
    QString error;
    bool failed = false;
    try {
        auto sending = self->_s.sendHeartbeat();
        co_await std::move(sending);
    } catch (const std::exception& e) {
        failed = true;
        error = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        error = QStringLiteral("unknown error");
    }
    // `self` may dangle after the wait, so this test must come before any use of it.
    if (alive.expired()) {
        co_return;
    }
    if (failed && !self->_disposed && self->_s.errorSink) {
        self->_s.errorSink(error);
    }
    self->_refreshing = false;
}
