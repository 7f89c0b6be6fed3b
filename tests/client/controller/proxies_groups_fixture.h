#pragma once

// The selection fixture with groups to test latencies and selections on, and a record of what
// the delay store held, as the latency tests and the proxy cards use them.

#include <QtCore/QHash>

#include <optional>
#include <string>
#include <vector>

#include "client/selection/selection_fixture.h"
#include "controller/delay_test.h"
#include "controller/state_controller_ext.h"
#include "models/app_settings.h"
#include "providers/app_cells.h"

namespace proxies_groups {

using Json = TestCore::Json;

const QString INDEPENDENT = QStringLiteral("http://127.0.0.31/generate_204");
const QString CUSTOM = QStringLiteral("http://127.0.0.32/custom_204");
const QString INNER_URL = QStringLiteral("http://127.0.0.33/inner_204");
const QString CALLER = QStringLiteral("http://127.0.0.34/caller_204");

// The selection fixture with the groups "Proxy" (Selector holding the Selector "Inner"), "Auto"
// (URLTest on CUSTOM), "LB" (LoadBalance) and the nodes n0 to n9, a to c.
class ProxiesGroupsTest : public SelectionTest {
protected:
    void SetUp() override {
        SelectionTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const auto node = [](const std::string& name) { return Json{{"name", name}, {"type", "Shadowsocks"}}; };
        Json proxies = {
            {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"a", "Inner", "b"}}, {"now", "a"}}},
            {"Inner", {{"name", "Inner"}, {"type", "Selector"}, {"all", {"b", "c"}}, {"now", "c"}, {"testUrl", INNER_URL.toStdString()}}},
            {"Auto", {{"name", "Auto"}, {"type", "URLTest"}, {"all", {"a", "b"}}, {"now", "b"}, {"testUrl", CUSTOM.toStdString()}}},
            {"LB", {{"name", "LB"}, {"type", "LoadBalance"}, {"all", {"a", "b"}}, {"now", "a"}}},
            {"GLOBAL", {{"name", "GLOBAL"}, {"type", "Selector"}, {"all", {"Proxy", "Auto", "LB"}}, {"now", "Proxy"}}},
        };
        Json all = {"Proxy", "Inner", "Auto", "LB", "GLOBAL"};
        for (const std::string name : {"a", "b", "c", "n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}) {
            proxies[name] = node(name);
            all.push_back(name);
        }
        setScenarioKey("groups", Json{{"form", "wrapped"}, {"proxies", proxies}, {"all", all}});
        setScenarioKey("nodes", Json::object());
        loadGroups();
        watching = state.watch(delayDataSourceProvider, [this] { noteDelays(); });
    }
    void TearDown() override {
        watching = {};
        SelectionTest::TearDown();
    }

    DelayTestServices services() { return {*controller, *ext, stateExt, logSink, INDEPENDENT}; }
    // Scripts the delay answer of `node` on `url`.
    void delayAnswer(const std::string& node, const QString& url, Json answer) {
        Json nodes = core.scenario().value("nodes", Json::object());
        nodes[node]["delays"][url.toStdString()] = std::move(answer);
        setScenarioKey("nodes", nodes);
    }
    std::optional<qint64> stored(const QString& name, const QString& url = DEFAULT) {
        const DelayMap map = state.read(delayDataSourceProvider);
        const auto byUrl = map.find(url);
        if (byUrl == map.end()) {
            return std::nullopt;
        }
        const auto value = byUrl->second.find(name);
        return value == byUrl->second.end() ? std::nullopt : value->second;
    }
    // The delay tests the core received: "name@url" with the data's other keys checked.
    QStringList delayRequests() {
        QStringList out;
        for (const Json& request : core.requests("asyncTestDelay")) {
            const Json data = Json::parse(request.value("data", std::string("{}")), nullptr, false);
            EXPECT_EQ(data.size(), 3u);
            EXPECT_EQ(data.value("timeout", 0), 5000);
            out << QString::fromStdString(data.value("proxy-name", std::string()) + "@" + data.value("test-url", std::string()));
        }
        return out;
    }
    int sortNum() { return state.read(sortNumProvider); }

    static inline const QString DEFAULT = AppSettingProps::defaultTestUrl();
    StateControllerExt stateExt{state, testApp.context().global()};
    // Every value each node took under the default URL, in order.
    QHash<QString, std::vector<std::optional<qint64>>> history;
    Subscription watching;

private:
    void noteDelays() {
        const DelayMap map = state.read(delayDataSourceProvider);
        const auto byUrl = map.find(DEFAULT);
        if (byUrl == map.end()) {
            return;
        }
        for (const auto& [name, value] : byUrl->second) {
            auto& seen = history[name];
            if (seen.empty() || seen.back() != value) {
                seen.push_back(value);
            }
        }
    }
};

}  // namespace proxies_groups
