// The screens' latency tests against the test core: targets resolved through the groups, the
// bounds on requests in flight, the cross-check on the independent page and what the delay store
// holds afterwards.

#include <gtest/gtest.h>

#include <QtCore/QHash>

#include <algorithm>
#include <string>
#include <vector>

#include "client/controller/proxies_groups_fixture.h"

namespace delay_test_test {

using namespace proxies_groups;
using DelayTestTest = ProxiesGroupsTest;

// Ten nodes fail on the default page, two of the first eight pass the independent one: the pool
// is relabelled with one log line, at most 6 primary and 3 cross-check requests wait at once,
// and the cross-check starts after the last primary reply.
TEST_F(DelayTestTest, AFullPoolFailureIsCrossCheckedWithinItsBounds) {
    std::vector<Proxy> proxies;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "n" + std::to_string(i);
        delayAnswer(name, DEFAULT, Json{{"value", i == 3 ? 0 : -1}, {"delayMs", 150}});
        delayAnswer(name, INDEPENDENT, Json{{"value", i == 2 || i == 5 ? 35 : -1}, {"delayMs", 150}});
        proxies.push_back(Proxy{QString::fromStdString(name)});
    }
    ASSERT_TRUE(runTask(delayTest(services(), proxies)));

    EXPECT_EQ(delayRequests().size(), 18);
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("n%1").arg(i);
        SCOPED_TRACE(name.toStdString());
        const std::optional<qint64> passed = i == 2 || i == 5 ? std::optional<qint64>(35) : std::nullopt;
        EXPECT_EQ(stored(name), passed);
        // The running marker, the failure, the relabel: nothing stored during the cross-check.
        const std::vector<std::optional<qint64>> values =
            i == 3 ? std::vector<std::optional<qint64>>{0, passed} : std::vector<std::optional<qint64>>{0, -1, passed};
        EXPECT_EQ(history[name], values);
    }
    EXPECT_EQ(countPrefix(QStringLiteral("[delay-test]")), 1);
    EXPECT_EQ(logCount(QStringLiteral("[delay-test] primary 204 target failed for the full pool; 2/8 node(s) passed the "
                                      "independent target")),
              1);
    EXPECT_LE(core.delayPeak(DEFAULT.toStdString()), 6);
    EXPECT_GT(core.delayPeak(DEFAULT.toStdString()), 1);
    EXPECT_LE(core.delayPeak(INDEPENDENT.toStdString()), 3);
    EXPECT_GT(core.delayPeak(INDEPENDENT.toStdString()), 1);
    const Json flow = core.state().value("delayFlow", Json::array());
    std::size_t lastPrimaryOut = 0;
    std::size_t firstCrossIn = flow.size();
    for (std::size_t i = 0; i < flow.size(); ++i) {
        const bool primary = flow[i].value("url", std::string()) == DEFAULT.toStdString();
        if (primary && flow[i].value("dir", std::string()) == "out") {
            lastPrimaryOut = i;
        }
        if (!primary && firstCrossIn == flow.size()) {
            firstCrossIn = i;
        }
    }
    EXPECT_LT(lastPrimaryOut, firstCrossIn);
    EXPECT_EQ(sortNum(), 1);
}

// No cross-check when one target's URL is not the default one (a group's own), when a target
// passed, or when nothing failed; the failures stay and nothing is logged.
TEST_F(DelayTestTest, NoCrossCheckOffTheDefaultPageOrWithoutAFullFailure) {
    struct Case {
        const char* name;
        std::vector<Proxy> proxies;
        Json answer;  // of every node on every URL
        Json bAnswer;
    };
    const Case cases[] = {
        {"a group on its own test URL", {Proxy{"a"}, Proxy{"Auto"}}, -1, -1},
        {"one target passes", {Proxy{"a"}, Proxy{"c"}}, -1, -1},
        {"no verdicts", {Proxy{"a"}, Proxy{"b"}}, "empty", "empty"},
    };
    delayAnswer("c", DEFAULT, 44);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string node : {"a", "b"}) {
            delayAnswer(node, DEFAULT, node == "a" ? c.answer : c.bAnswer);
            delayAnswer(node, CUSTOM, c.answer);
            delayAnswer(node, INDEPENDENT, 35);
        }
        ASSERT_TRUE(runTask(delayTest(services(), c.proxies)));
        EXPECT_FALSE(delayRequests().join(u' ').contains(INDEPENDENT));
        EXPECT_EQ(countPrefix(QStringLiteral("[delay-test]")), 0);
    }
    EXPECT_EQ(stored(QStringLiteral("b"), CUSTOM), -1);  // "Auto" resolved to its member on its URL
    EXPECT_EQ(stored(QStringLiteral("c")), 44);
    // An empty reply is no verdict ("core"/"core_silent" is not stored), and the test completes.
    EXPECT_EQ(stored(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(history[QStringLiteral("a")].back(), std::nullopt);
    EXPECT_EQ(sortNum(), 3);
}

// Names are probed once each, groups as the leaf they use under the URL of the leaf's group
// (else the caller's, else the setting's); an empty list still raises the sort counter, a name
// that resolves to nothing sends nothing; a single proxy cross-checks once.
TEST_F(DelayTestTest, ResolvesTargetsAndCountsSorts) {
    ASSERT_TRUE(runTask(delayTest(services(), {})));
    EXPECT_TRUE(delayRequests().isEmpty());
    EXPECT_EQ(sortNum(), 1);

    ASSERT_TRUE(runTask(delayTest(services(), {Proxy{"a"}, Proxy{"Inner"}, Proxy{"a"}, Proxy{"Proxy"}})));
    EXPECT_EQ(delayRequests(), (QStringList{"a@" + DEFAULT, "c@" + INNER_URL, "a@" + DEFAULT}));
    EXPECT_EQ(sortNum(), 2);

    const auto before = delayRequests().size();
    ASSERT_TRUE(runTask(delayTest(services(), {Proxy{"b"}, Proxy{"LB"}}, CALLER)));
    EXPECT_EQ(delayRequests().mid(before), (QStringList{"b@" + CALLER, "a@" + CALLER}));

    ASSERT_TRUE(runTask(proxyDelayTest(services(), Proxy{""})));
    EXPECT_EQ(delayRequests().size(), before + 2);
    EXPECT_EQ(sortNum(), 3);

    delayAnswer("b", DEFAULT, -1);
    delayAnswer("b", INDEPENDENT, 35);
    ASSERT_TRUE(runTask(proxyDelayTest(services(), Proxy{"b"})));
    EXPECT_EQ(delayRequests().mid(before + 2), (QStringList{"b@" + DEFAULT, "b@" + INDEPENDENT}));
    EXPECT_EQ(stored(QStringLiteral("b")), 35);
    EXPECT_EQ(sortNum(), 4);
}

}  // namespace delay_test_test
