#pragma once

#include <QtCore/QVariantMap>

#include <deque>
#include <optional>
#include <vector>

#include "common/async/shared_result.h"

#include "platform/platform_error.h"
#include "platform/system_proxy_settings.h"

// The system proxy for tests: records each channel call as its method name and arguments, and
// reads back what the test sets (or fails with `readFailure`). `readings` scripts the "ProxyEnable"
// of the next reads, one each; a stop can fail with `stopFailure` or never end (`stopHangs`).
class FakeSystemProxySettings final : public SystemProxySettings {
public:
    struct Call {
        QString method;  // "StartProxy" or "StopProxy"
        QVariantMap arguments;
    };

    std::vector<Call> calls;
    SystemProxyReading reading;
    std::optional<QString> readFailure;
    std::deque<int> readings;
    std::optional<QString> stopFailure;
    bool stopHangs = false;
    int reads = 0;

    QCoro::Task<bool> startProxy(int port, QStringList bypassDomain) override {
        calls.push_back({QStringLiteral("StartProxy"), {{"port", port}, {"bypassDomain", bypassDomain}}});
        co_return true;
    }
    QCoro::Task<bool> stopProxy() override {
        calls.push_back({QStringLiteral("StopProxy"), {}});
        if (stopFailure) {
            throw PlatformError(*stopFailure);
        }
        if (stopHangs) {
            SharedResult<bool> never = _never;
            co_return co_await never;
        }
        co_return true;
    }
    QCoro::Task<SystemProxyReading> read() override {
        ++reads;
        if (readFailure) {
            throw PlatformError(*readFailure);
        }
        SystemProxyReading copy = reading;  // GCC 12 moves from a member named in co_return
        if (!readings.empty()) {
            copy.enable = readings.front();
            readings.pop_front();
        }
        co_return copy;
    }
    // Ends every stop still hanging with a failure, so none outlives the test that made it.
    void releaseHungStops() { _never.fail(std::make_exception_ptr(PlatformError(QStringLiteral("released")))); }
    // The method names in call order.
    QStringList methods() const {
        QStringList out;
        for (const auto& call : calls) {
            out << call.method;
        }
        return out;
    }

private:
    SharedResult<bool> _never;
};
