#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <deque>
#include <string>

#include "gateway/gateway_crypto.h"
#include "selection_fixture.h"

// The test application's core, initialised, with a configuration of the proxies N, M and X
// loaded from "config.yaml"; the manual clock runs past the core's 3 s wait only when a
// request the step expects to go unanswered has reached the core.
class SchedulerCoreTest : public SelectionTest {
protected:
    using SelectionTest::SelectionTest;

    static constexpr auto SCHEDULER_CONFIG = "proxies:\n  - {name: N, type: ss}\n  - {name: M, type: ss}\n"
                                             "  - {name: X, type: ss}\nmixed-port: 0\n";

    void SetUp() override {
        SelectionTest::SetUp();
        ASSERT_TRUE(runTask(controller->init(1)));
        ASSERT_NO_FATAL_FAILURE(loadConfig(SCHEDULER_CONFIG));
    }

    // Writes and loads a configuration; answers its digest.
    QString loadConfig(const QByteArray& yaml) {
        QDir().mkpath(home());
        QFile file(QDir(home()).filePath(QStringLiteral("config.yaml")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(yaml);
        file.close();
        EXPECT_EQ(runTask(controller->setupConfig({}, {}, SetupParams{})), QString());
        return GatewayCrypto::sha256Hex(yaml);
    }

    // The "op" of every schedulerPolicy request the core received, in order.
    std::vector<std::string> ops() {
        std::vector<std::string> out;
        for (const auto& request : core.requests("schedulerPolicy")) {
            const TestCore::Json data = TestCore::Json::parse(request.value("data", std::string("{}")), nullptr, false);
            out.push_back(data.value("op", std::string()));
        }
        return out;
    }
    std::vector<TestCore::Json> policyRequests() {
        std::vector<TestCore::Json> out;
        for (const auto& request : core.requests("schedulerPolicy")) {
            out.push_back(TestCore::Json::parse(request.value("data", std::string("{}")), nullptr, false));
        }
        return out;
    }
    TestCore::Json coreScheduler() { return core.state().value("scheduler", TestCore::Json::object()); }

    // Waits for `running`; each time the core receives the next of `silent` (ops left
    // unanswered, in order) after the first `seen` requests, the clock moves past the core's wait.
    template <typename T>
    bool settle(const Running<T>& running, std::size_t seen, std::deque<std::string> silent = {}) {
        return waitUntil([&] {
            const std::vector<std::string> now = ops();
            for (; seen < now.size(); ++seen) {
                if (!silent.empty() && now[seen] == silent.front()) {
                    silent.pop_front();
                    clock.advance(std::chrono::milliseconds{3100});
                }
            }
            return running.finished();
        });
    }
};
