#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "common/clock.h"
#include "gateway/antiblock_transport.h"
#include "gateway/gateway_events.h"
#include "gateway/gw_log.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/test_app.h"

// The transport of a whole test client, against the test back end in the test process (HTTPS
// on 127.0.0.1 and 127.0.0.2 at one port), with the gateway's log lines recorded.

namespace transport_test {

using test_backend::Admission;
using test_backend::CertificateChoice;
using test_backend::ClosedBy;
using test_backend::ConnectionRecord;
using test_backend::Delivery;
using test_backend::Reply;


inline constexpr auto GATEWAY_HOST = "gw.vemra.test";
inline constexpr auto LOGIN_PATH = "/api/v1/login";
// 64 MiB through TLS under the sanitizers takes a while.
inline constexpr std::chrono::milliseconds TRANSFER_DEADLINE = std::chrono::seconds(60);

inline QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// The failure as an F; none when it is another.
template <typename F>
std::optional<F> failureAs(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const F& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

inline std::optional<GwLayerException> layerFailure(const std::exception_ptr& error) {
    return failureAs<GwLayerException>(error);
}

inline bool isBudgetFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const GatewayRequestBudgetExceeded&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Lets the events already queued run, so a test can tell that nothing ended meanwhile.
inline void settleEvents() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
}

inline QCoro::Task<GwContext> keepContext(GwContext context) { co_return context; }

// Awaits `task` and notes its failure before passing it on.
template <typename T>
QCoro::Task<T> noting(QCoro::Task<T> task, std::shared_ptr<std::exception_ptr> failure) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
        throw;
    }
}

class TransportTest : public testing::Test {
protected:
    TestApp app{TestApp::Backend::started};
    TestBackend& backend = *app.backend();
    QStringList gwLines;
    GwLog gwLog{[this](const QString& message) { gwLines.append(message); }};
    GatewayEvents gwEvents;
    AntiblockTransport transport{app.clock(), app.context().httpOverrides(),
                                 app.context().deployment().extraCaCertificates, gwLog};

    QString resolver(const char* path = "/dns-query") const { return backend.url(path).toString(); }

    Endpoint gateway() const {
        Endpoint endpoint;
        endpoint.host = text(GATEWAY_HOST);
        endpoint.port = backend.port();
        endpoint.ips = {QStringLiteral("127.0.0.2")};
        endpoint.doh = resolver();
        return endpoint;
    }

    template <typename T>
    RunningTask<T> finish(QCoro::Task<T> task, std::chrono::milliseconds deadline = DEFAULT_TEST_DEADLINE) {
        RunningTask<T> running = launchTask(std::move(task));
        waitUntil([&] { return running.finished(); }, deadline);
        return running;
    }

    // Moves the manual clock to a millisecond short of `limit`, where `running` must still wait,
    // then to `limit`; true once it has ended there.
    template <typename T>
    bool endsAt(const RunningTask<T>& running, std::chrono::milliseconds limit) {
        const std::chrono::milliseconds step{1};
        app.clock().advance(limit - step);
        settleEvents();
        EXPECT_FALSE(running.finished()) << "ended before " << limit.count() << " ms";
        app.clock().advance(step);
        return waitUntil([&] { return running.finished(); });
    }

    std::optional<ConnectionRecord> closedConnection(int ordinal = 1) const {
        return backend.waitForConnection(ordinal,
                                         [](const ConnectionRecord& c) { return c.closedBy != ClosedBy::open; });
    }

    // A context whose budget has ended.
    GwContext endedContext() {
        auto budget = std::make_shared<GatewayRequestBudget>(app.clock(), std::chrono::seconds(1));
        return *runTask(GatewayRequestBudget::run(budget, GwContext{}, [](GwContext c) { return keepContext(c); }));
    }
};

}  // namespace transport_test
