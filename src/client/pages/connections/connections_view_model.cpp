/*
 * Polls the core's connections in a self-renewing cycle: wait for a frame, fetch, then arm a
 * one-shot timer that starts the next step. Closing a connection sends the request and runs an
 * extra fetch beside that cycle, without touching its timer. Both paths end in updateConnections,
 * which hands the answer to the base page.
 */
#include "pages/connections/connections_view_model.h"

#include <QtCore/QPointer>

#include <exception>

#include "common/async/detached.h"
#include "common/log_sink.h"

namespace {

// Prefix of this page's log lines.
constexpr auto TAG = "[connections] ";

QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

ConnectionsViewModel::ConnectionsViewModel(Services services, QObject* parent)
    : TrackerInfosPage(services.clock, services.texts, parent), _s(std::move(services)) {
    detached(cycleStep());
}

ConnectionsViewModel::~ConnectionsViewModel() = default;

QCoro::Task<void> ConnectionsViewModel::cycleStep() {
    QPointer<ConnectionsViewModel> self(this);
    co_await _s.afterFrame();
    // The page may have closed during the wait, and then no member may be touched.
    if (!self) {
        co_return;
    }
    co_await updateConnections();
    if (!self) {
        co_return;
    }
    // Armed only once the fetch has ended, even in failure, so a slow answer delays the next fetch
    // of the cycle instead of overlapping it.
    _refreshTimer = _s.clock.singleShot(REFRESH_INTERVAL, [this] { detached(cycleStep()); });
}

QCoro::Task<void> ConnectionsViewModel::updateConnections() {
    QPointer<ConnectionsViewModel> self(this);
    // Taken before the await, since a failure is logged even when this object, and _s with it, is
    // gone by then.
    LogSink& log = _s.log;
    std::vector<TrackerInfo> connections;
    std::exception_ptr failure;
    try {
        connections = co_await _s.getConnections();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log.warning(QLatin1String(TAG) + QStringLiteral("refresh failed: ") + failureText(failure));
        co_return;
    }
    if (self) {
        setTrackerInfos(std::move(connections));
    }
}

void ConnectionsViewModel::closeConnection(const QString& id) {
    detached(closeThenRefresh([close = _s.closeConnection, id] { close(id); }));
}

void ConnectionsViewModel::closeAll() { detached(closeThenRefresh(_s.closeConnections)); }

QCoro::Task<void> ConnectionsViewModel::closeThenRefresh(std::function<void()> close) {
    close();
    co_await updateConnections();
}
