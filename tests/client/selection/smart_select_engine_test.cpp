/*
 * Exercises the plain probe, the node records and the unconfirmed pick of the engine against a
 * scripted core on a manual clock. A probe asks a node's targets in turn until one passes, and its
 * verdict goes into the records and an event. A pick orders the nodes by delay or by scheduler
 * weights and consults those records before it probes. Held answers are released once the expected
 * requests have arrived, since an earlier release or clock jump would change which probe they
 * meet. Request counts add up over a test, so later steps compare against a count taken before
 * them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scheduler_blocks.h"
#include "smart_select_fixture.h"

namespace smart_select_engine_tests {

using namespace smart_select_support;

TEST_F(SmartSelectTest, ProbeVerdictsRecordsAndEvents) {
    struct Row {
        const char* node;
        Json probes;
        NodeProbeVerdict verdict;
        std::size_t requests;
        Json event;
        bool recorded;
    };
    // Targets are asked one after another up to the first pass, so the request counts are 1, 2, 3
    // and 3. C reports slow, the error that came with the 8000 bytes, and its failure without an
    // error text is counted as probe_failed. D had one answer with bytes at -1, which makes the
    // whole probe inconclusive; it names refused, which came twice in three.
    const std::vector<Row> rows = {
        {"A",
         {{T1.toStdString(), probe(true, 16384, 420)}},
         {true, "", GwLayer::none},
         1,
         {{"e", "node_probe"}, {"node", "A"}, {"dl16k", true}, {"dlb", 16384}, {"dlms", 420}, {"src", "pick"},
          {"started", 1}, {"settled", 1}, {"targets", 3}},
         true},
        {"B",
         {{T1.toStdString(), probe(false, 0, 30, "x")}, {T2.toStdString(), probe(true, 20000, 700)}},
         {true, "", GwLayer::none},
         2,
         {{"e", "node_probe"}, {"node", "B"}, {"dl16k", true}, {"dlb", 20000}, {"dlms", 700}, {"src", "pick"},
          {"started", 2}, {"settled", 2}, {"targets", 3}, {"why", {{"x", 1}}}},
         true},
        {"C",
         {{T1.toStdString(), probe(false, 0, 10)},
          {T2.toStdString(), probe(false, 0, 20, "reset")},
          {T3.toStdString(), probe(false, 8000, 900, "slow")}},
         {false, "slow", GwLayer::proxy},
         3,
         {{"e", "node_probe"}, {"node", "C"}, {"dl16k", false}, {"dlb", 8000}, {"dlms", 900}, {"src", "pick"},
          {"layer", "proxy"}, {"err_code", "slow"}, {"started", 3}, {"settled", 3}, {"targets", 3},
          {"why", {{"probe_failed", 1}, {"reset", 1}, {"slow", 1}}}},
         false},
        {"D",
         {{T1.toStdString(), probe(false, 0, 10, "refused")},
          {T2.toStdString(), probe(false, -1, -1, "core_silent")},
          {T3.toStdString(), probe(false, 0, 10, "refused")}},
         {std::nullopt, "refused", GwLayer::none},
         3,
         {{"e", "node_probe"}, {"node", "D"}, {"verdict", "inconclusive"}, {"dlb", -1}, {"dlms", 0}, {"src", "pick"},
          {"err_code", "refused"}, {"started", 3}, {"settled", 3}, {"targets", 3},
          {"why", {{"refused", 2}, {"core_silent", 1}}}},
         false},
    };
    for (const Row& row : rows) {
        node(row.node, row.probes);
        const std::size_t before = probes();
        const auto verdict = runTask(engine.probeNodeDetailed(QString::fromLatin1(row.node)));
        ASSERT_TRUE(verdict) << row.node;
        EXPECT_EQ(*verdict, row.verdict) << row.node;
        EXPECT_EQ(probes() - before, row.requests) << row.node;
        const auto sent = events();
        ASSERT_EQ(sent.size(), 1u) << row.node;
        EXPECT_EQ(sent.front(), row.event) << row.node << " " << sent.front().dump();
        // A single failure only starts a streak; an inconclusive probe leaves nothing.
        EXPECT_EQ(engine.freshRecord(QString::fromLatin1(row.node)).has_value(), row.recorded) << row.node;
    }
    // The transport and the observation token join the event, the token right after "e".
    NetworkObservation& observation = testApp.context().networkObservation();
    // The block repeats the observation's own context and is valid for 300 s from the current
    // second of the test clock, so the token is current when the probe runs.
    const qint64 serverTime = clock.nowMs() / 1000;
    observation.ingest(Json{{"network_observation",
                             {{"v", 1}, {"context", observation.context().toStdString()}, {"token", "tok"},
                              {"server_time", serverTime}, {"expires_at", serverTime + 300}}}},
                       observation.context(), 1);
    node("E", {{T1.toStdString(), probe(true, 16384, 10)}});
    ASSERT_TRUE(runTask(engine.probeNode(QStringLiteral("E"), {}, QStringLiteral("flow"), NodeTransport::udp)));
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    // The element after the first is looked up, which fixes the token's place in the event and not
    // just its presence.
    EXPECT_EQ(std::next(sent.front().begin()).key(), "network_observation") << sent.front().dump();
    EXPECT_EQ(sent.front()["network_observation"], (Json{{"token", "tok"}, {"observed_at", serverTime}}));
    EXPECT_EQ(sent.front().value("tp", ""), "udp");
    // The udp handed to the probe is remembered from its pass, the same value that went into tp.
    EXPECT_EQ(engine.lastPassTransport(), NodeTransport::udp);
}

TEST_F(SmartSelectTest, GenerationsAndStaleProbes) {
    // An array answers one request after another: the first gets 10 ms, the second 20 ms, which
    // later tells whose result was recorded.
    node("G", {{T1.toStdString(), Json::array({held(probe(true, 16384, 10)), held(probe(true, 16384, 20))})}});
    auto older = launchTask(engine.probeNodeDetailed(QStringLiteral("G")));
    // The first request must have arrived before the second probe starts, or the two answers could
    // go to the wrong probes.
    ASSERT_TRUE(core.waitForRequests("asyncProbeData", 1));
    auto newer = launchTask(engine.probeNodeDetailed(QStringLiteral("G")));
    ASSERT_TRUE(core.waitForRequests("asyncProbeData", 2));
    // Both downloads passed, yet the older probe reports superseded. The record with 20 ms and the
    // single event are the newer one's.
    EXPECT_EQ(core.release("G"), 2);
    ASSERT_TRUE(waitUntil([&] { return older.finished() && newer.finished(); }));
    EXPECT_EQ(older.value(), (NodeProbeVerdict{std::nullopt, "superseded", GwLayer::none}));
    EXPECT_EQ(newer.value(), (NodeProbeVerdict{true, "", GwLayer::none}));
    EXPECT_EQ(engine.freshRecord(QStringLiteral("G"))->downloadMs, 20);
    EXPECT_EQ(events().size(), 1u);

    // An empty name and a guard that returns false both end a probe before it sends a request, so
    // the count stays at the two from above.
    const NodeProbeVerdict stale{std::nullopt, "stale", GwLayer::none};
    EXPECT_EQ(runTask(engine.probeNodeDetailed(QString())), stale);
    EXPECT_EQ(runTask(engine.probeNodeDetailed(QStringLiteral("H"), [] { return false; })), stale);
    EXPECT_EQ(probes(), 2u);
}

TEST_F(SmartSelectTest, StreaksAndExpiry) {
    const auto sample = [](const char* node, bool pass) {
        SmartSelectEngine::Sample s;
        s.node = QString::fromLatin1(node);
        s.bytes = pass ? 16384 : 0;
        s.ms = pass ? 300 : 1000;
        s.pass = pass;
        s.src = QStringLiteral("pick");
        return s;
    };
    struct Step {
        const char* node;
        Micros after;  // before this sample
        bool pass;
        std::optional<bool> freshPass;  // the node's fresh record afterwards: pass, fail or none
    };
    // For A the second failure comes 100 s after the first and makes a fresh fail. For B it comes
    // after 130 s, too late to join the streak, and counts as a first one again. In both a single
    // failure already takes the fresh pass away without putting a fail in its place.
    const std::vector<Step> steps = {
        {"A", 0s, true, true},     {"A", 1s, false, std::nullopt}, {"A", 100s, false, false},
        {"B", 0s, true, true},     {"B", 1s, false, std::nullopt}, {"B", 130s, false, std::nullopt},
    };
    for (const Step& step : steps) {
        // Time adds up over the rows, so each step's wait is measured from the sample before it.
        clock.advance(step.after);
        engine.record(sample(step.node, step.pass));
        const auto fresh = engine.freshRecord(QString::fromLatin1(step.node));
        EXPECT_EQ(fresh ? std::optional(fresh->pass) : std::nullopt, step.freshPass) << step.node;
    }
    events();

    // The timer drops a pass at 1800 s and a fail at 720 s, raising the revision.
    engine.record(sample("P", true));
    // Read after P was recorded, so the rise seen below comes from the expiry and not from the new
    // record.
    const qint64 revision = engine.revision();
    // A's last fail is then 131 + 720 = 851 s old and past its 720 s, while P at 720 s still has
    // 1080 s to go.
    clock.advance(720s);
    EXPECT_FALSE(engine.freshRecord(QStringLiteral("A")));
    EXPECT_TRUE(engine.freshRecord(QStringLiteral("P")));
    EXPECT_GT(engine.revision(), revision);
    // 720 + 1080 = 1800 s, the exact age at which a pass ends.
    clock.advance(1080s);
    EXPECT_FALSE(engine.freshRecord(QStringLiteral("P")));

    // A record dated ahead of the clock counts as fresh.
    engine.record(sample("F", true));
    // Setting the wall clock back by an hour puts the record 3600 s into the future, where its age
    // is negative.
    clock.setWall(clock.now() - 3600s);
    EXPECT_TRUE(engine.freshRecord(QStringLiteral("F")));
}

TEST_F(SmartSelectTest, LinesExplorationRechecksAndSessions) {
    const QString tokyo = QStringLiteral("🇯🇵 Tokyo 01");
    const QString osaka = QStringLiteral("🇯🇵 Osaka 02");
    const auto vless = std::optional<QString>(QStringLiteral("vless"));
    // Failures add up within a window: 700 s apart they count as 2, while 720 s apart the second
    // starts again at 1. Osaka's count is kept apart from Tokyo's, and a name that is just JP gets
    // no count at all.
    engine.noteLineFailure(tokyo, vless);
    clock.advance(700s);
    engine.noteLineFailure(tokyo, vless);
    EXPECT_EQ(engine.lineGroupFailures(tokyo, vless), 2);
    engine.noteLineFailure(osaka, vless);
    clock.advance(720s);
    engine.noteLineFailure(osaka, vless);
    EXPECT_EQ(engine.lineGroupFailures(osaka, vless), 1);
    engine.noteLineFailure(QStringLiteral("JP"), vless);
    EXPECT_EQ(engine.lineGroupFailures(QStringLiteral("JP"), vless), 0);

    // Exploration probes the candidate without a fresh record; two overlapping calls probe once.
    engine.record(SmartSelectEngine::Sample{.node = QStringLiteral("X1"), .bytes = 1, .pass = true});
    // X1 counts as tested through its record, which leaves X2. Holding the first target keeps the
    // first exploration open while the second call arrives, and that one returns at once instead
    // of waiting.
    node("X2", {{T1.toStdString(), held(probe(false, 0, 5, "e"))},
                {T2.toStdString(), probe(false, 0, 5, "e")},
                {T3.toStdString(), probe(false, 0, 5, "e")}});
    const ProxyTypes types{{"X2", "Hysteria2"}};
    auto first = launchTask(engine.exploreOne({"X1", "X2"}, types));
    auto second = launchTask(engine.exploreOne({"X1", "X2"}, types));
    ASSERT_TRUE(core.waitForRequests("asyncProbeData", 1));
    EXPECT_TRUE(second.finished());
    EXPECT_EQ(core.release(), 1);
    ASSERT_TRUE(waitUntil([&] { return first.finished(); }));
    // Three requests are a single walk over the three targets of X2.
    EXPECT_EQ(probes(), 3u);
    EXPECT_TRUE(logged(QStringLiteral("[smart-select] explore \"X2\" → frozen")));
    // Hysteria2 in the types map has become udp in the event.
    EXPECT_EQ(events().back().value("tp", ""), "udp");
    // Every candidate fresh: nothing.
    engine.record(SmartSelectEngine::Sample{.node = QStringLiteral("X2"), .bytes = 1, .pass = true});
    ASSERT_TRUE(runTask(engine.exploreOne({"X1", "X2"}, types)));
    EXPECT_EQ(probes(), 3u);

    // Six fresh fails are re-probed 4, then 2.
    QStringList blocked;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "R" + std::to_string(i);
        // The first target passes, so each node costs one request and the counts below are counts
        // of nodes.
        node(name, {{T1.toStdString(), held(probe(true, 16384, 5))}});
        // Recorded twice below, as one failure alone would not make a fresh fail.
        SmartSelectEngine::Sample failed{.node = QString::fromStdString(name), .bytes = 0};
        engine.record(failed);
        engine.record(failed);
        blocked << QString::fromStdString(name);
    }
    // A repeated name and a node with a fresh pass; neither may add a probe to the six.
    blocked << QStringLiteral("R0") << QStringLiteral("X1");
    auto recheck = launchTask(engine.recheckBlocked(blocked));
    // Three requests are left from the exploration, so 7 means four new ones. The 200 ms that
    // follow give a fifth the chance to show. The other two start after the release, which makes
    // 9.
    ASSERT_TRUE(core.waitForRequests("asyncProbeData", 7));
    EXPECT_FALSE(waitUntil([&] { return probes() > 7; }, 200ms));
    EXPECT_EQ(core.release(), 4);
    ASSERT_TRUE(core.waitForRequests("asyncProbeData", 9));
    EXPECT_EQ(core.release(), 2);
    ASSERT_TRUE(waitUntil([&] { return recheck.finished(); }));
    EXPECT_EQ(probes(), 9u);
    // One pass is enough to lift the fail that two failures built up.
    EXPECT_TRUE(engine.freshRecord(QStringLiteral("R5"))->pass);

    // A session's end forgets the connection's lines and transports; records stay.
    events();
    // The rechecks' events were taken out just before, so the list read next holds the session's
    // alone.
    engine.recordSession(QStringLiteral("R1"), 16384, 80, true, QStringLiteral("flow"), NodeTransport::tcp);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().value("e", ""), "session_probe");
    engine.onSessionEnd();
    EXPECT_EQ(engine.lineGroupFailures(tokyo, vless), 0);
    EXPECT_FALSE(engine.lastPassTransport());
    EXPECT_TRUE(engine.familyHistory(NodeTransport::udp).empty());
    EXPECT_TRUE(engine.freshRecord(QStringLiteral("R1")));
}

TEST(SmartSelectTransport, OfProxyType) {
    // The type is matched without regard to case. The short form ss is not recognised and a type
    // may be missing; both stay unknown instead of being taken for tcp.
    const std::vector<std::pair<std::optional<QString>, NodeTransport>> cases = {
        {QStringLiteral("Hysteria2"), NodeTransport::udp}, {QStringLiteral("tuic"), NodeTransport::udp},
        {QStringLiteral("VLESS"), NodeTransport::tcp},     {QStringLiteral("Shadowsocks"), NodeTransport::tcp},
        {QStringLiteral("ss"), NodeTransport::unknown},    {std::nullopt, NodeTransport::unknown},
    };
    for (const auto& [type, transport] : cases) {
        EXPECT_EQ(transportOfProxyType(type), transport) << type.value_or(QStringLiteral("none")).toStdString();
    }
}

}  // namespace smart_select_engine_tests

namespace smart_select_engine_tests {

// Neither the test URL nor the page gets an answer, so a delay test on such a node ends when the
// clock is moved to its time limit.
Json silentDelays() { return Json{{TEST_URL.toStdString(), "silent"}, {PAGE.toStdString(), "silent"}}; }
// The other targets need no script, as a probe stops at its first pass.
Json passing(qint64 ms) { return Json{{T1.toStdString(), probe(true, 16384, ms)}}; }
// Each of the three targets has to fail for the probe to fail, so a failing node costs three
// requests.
Json failing() {
    return Json{{T1.toStdString(), probe(false, 0, 5, "e")}, {T2.toStdString(), probe(false, 0, 5, "e")},
                {T3.toStdString(), probe(false, 0, 5, "e")}};
}
Json delayOf(qint64 ms) { return Json{{TEST_URL.toStdString(), ms}}; }

class SmartPickTest : public SmartSelectTest {
protected:
    void freshPass(const char* name, qint64 ms = 100) {
        engine.record(SmartSelectEngine::Sample{.node = QString::fromLatin1(name), .bytes = 16384, .ms = ms, .pass = true});
    }
    // Recorded twice because a single failure starts a streak and leaves no fresh record.
    void freshFail(const char* name) {
        const SmartSelectEngine::Sample failed{.node = QString::fromLatin1(name), .bytes = 0};
        engine.record(failed);
        engine.record(failed);
    }
    // Runs the pick to its end, so it suits nodes that answer on their own. Where answers are held
    // or the clock has to move, the tests launch the pick themselves.
    std::optional<SmartPickResult> pick(const QStringList& names, SmartPickOptions options = {}) {
        return runTask(engine.pickBest(names, {}, TEST_URL, std::move(options)));
    }
};

TEST_F(SmartPickTest, PoolDelaysAndReach) {
    // Every candidate excluded: nothing asked of the core.
    auto empty = pick({"A"}, {.exclude = {"A"}});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->preverified || empty->fallback || empty->confirmReport || empty->weightedMeta);
    // Asking for confirmation adds a report even to an empty pool, with its counters at 0. Both
    // picks end before a single delay test.
    empty = pick({"A"}, {.confirm = ProbeConfirmRequest{}, .exclude = {"A"}});
    ASSERT_TRUE(empty && empty->confirmReport);
    EXPECT_EQ(empty->confirmReport->race + empty->confirmReport->batches + empty->confirmReport->skip, 0);
    EXPECT_EQ(delayTests(), 0u);

    // Six delay tests at a time, each cut off after 6 s; then the 204 page over the first 4.
    QStringList silent;
    for (int i = 0; i < 8; ++i) {
        node("S" + std::to_string(i), Json::object(), silentDelays());
        silent << QStringLiteral("S%1").arg(i);
    }
    // The requests grow in groups: 6 tests, then the remaining 2, then 4 for the page, which gives
    // 6, 8 and 12. Each group is silent and ends when the clock has moved by 6 s.
    auto running = launchTask(engine.pickBest(silent, {}, TEST_URL, {}));
    ASSERT_TRUE(core.waitForRequests("asyncTestDelay", 6));
    EXPECT_FALSE(waitUntil([&] { return delayTests() > 6; }, 200ms));
    clock.advance(6s);
    ASSERT_TRUE(core.waitForRequests("asyncTestDelay", 8));
    clock.advance(6s);
    ASSERT_TRUE(core.waitForRequests("asyncTestDelay", 12));
    // The newest request must be for the page, which tells this third group from further tests of
    // the first URL.
    EXPECT_EQ(core.requests("asyncTestDelay").back().value("data", std::string()).find(PAGE.toStdString()) !=
                  std::string::npos,
              true);
    clock.advance(6s);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_FALSE(running.value().preverified || running.value().fallback);
    // A node that stays silent is put in neither list, so no event about reach is sent at all.
    EXPECT_TRUE(events().empty());

    // No delay answers; 2 of the first 4 pass the 204 page and only they go on. A -1 not in use
    // is down, a silent node neither up nor down.
    node("N0", passing(100), {{TEST_URL.toStdString(), -1}, {PAGE.toStdString(), 50}});
    // N0 to N3 are the first four and get the page test, where N0 answers in 50 ms and N2 in 70.
    // N4 is the fifth, so its -1 from the test URL stands and it is the one reported as down.
    node("N1", failing(), {{TEST_URL.toStdString(), "silent"}, {PAGE.toStdString(), -1}});
    node("N2", passing(100), {{TEST_URL.toStdString(), "silent"}, {PAGE.toStdString(), 70}});
    node("N3", failing(), silentDelays());
    node("N4", failing(), {{TEST_URL.toStdString(), -1}});
    const std::size_t before = delayTests();
    running = launchTask(engine.pickBest({"N0", "N1", "N2", "N3", "N4"}, {}, TEST_URL, {}));
    ASSERT_TRUE(core.waitForRequests("asyncTestDelay", before + 5));
    // The two -1 answers, of N0 and N4, must be read before time moves, or the jump could cut them
    // off as well. The page tests bring three more, of N0, N1 and N2, which makes the 5 awaited
    // below.
    ASSERT_TRUE(delayAnswersRead(2));
    clock.advance(6s);
    ASSERT_TRUE(core.waitForRequests("asyncTestDelay", before + 9));
    ASSERT_TRUE(delayAnswersRead(5));
    clock.advance(6s);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_TRUE(logged(QStringLiteral(
        "[smart-select] primary 204 target failed for the full pool; 2 node(s) passed the independent target")));
    // N0 is the faster of the two that passed the page, and its download passes too, so it is
    // answer and fallback at once.
    EXPECT_EQ(running.value().preverified, QStringLiteral("N0"));
    EXPECT_EQ(running.value().fallback, QStringLiteral("N0"));
    EXPECT_EQ(probedNodes(), std::vector<std::string>{"N0"});
    const auto sent = events();
    // The probe of N0 sends an event as well, so the count is a lower bound; the reach event has
    // to come first.
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent.front(), (Json{{"e", "network_reach"}, {"up", {{"N0", 50}, {"N2", 70}}}, {"down", {"N4"}}}));
}

TEST_F(SmartPickTest, LegacyWalk) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, Json>> nodes;  // name and probes; delays 10, 20, ...
        std::vector<const char*> fresh;                     // "+" pass or "-" fail, by position
        bool claim;
        std::optional<QString> preverified;
        std::optional<QString> fallback;
        std::vector<std::string> probed;
    };
    // Delays grow with the position, so the first node is the fallback in each row, even L0 with
    // its fresh fail. In the second row the limit is four nodes and not four requests: 4 * 3 = 12
    // requests go out, and U4, which would pass, is not reached. A refused claim still leaves the
    // fallback.
    const std::vector<Row> rows = {
        {"the best fresh pass is answered without a probe",
         {{"L0", failing()}, {"L1", failing()}, {"L2", failing()}},
         {"-", "", "+"},
         true,
         QStringLiteral("L2"),
         QStringLiteral("L0"),
         {}},
        {"four failed probes end the pick although a fifth remains",
         {{"U0", failing()}, {"U1", failing()}, {"U2", failing()}, {"U3", failing()}, {"U4", passing(10)}},
         {},
         true,
         std::nullopt,
         QStringLiteral("U0"),
         {"U0", "U0", "U0", "U1", "U1", "U1", "U2", "U2", "U2", "U3", "U3", "U3"}},
        {"a refused claim stops before the first probe", {{"V0", passing(10)}}, {}, false, std::nullopt,
         QStringLiteral("V0"), {}},
        {"a passing probe is the answer", {{"W0", failing()}, {"W1", passing(10)}}, {}, true, QStringLiteral("W1"),
         QStringLiteral("W0"), {"W0", "W0", "W0", "W1"}},
    };
    for (const Row& row : rows) {
        QStringList names;
        for (std::size_t i = 0; i < row.nodes.size(); ++i) {
            node(row.nodes[i].first, row.nodes[i].second, delayOf(10 * static_cast<qint64>(i + 1)));
            names << QString::fromStdString(row.nodes[i].first);
            // Positions past the end of fresh, like empty texts, leave the node without a record.
            if (i < row.fresh.size() && row.fresh[i] == std::string("+")) {
                freshPass(row.nodes[i].first.c_str());
            } else if (i < row.fresh.size() && row.fresh[i] == std::string("-")) {
                freshFail(row.nodes[i].first.c_str());
            }
        }
        // Probes add up over the rows, so the comparison below takes just the part added by this
        // pick.
        const std::size_t before = probedNodes().size();
        const bool claim = row.claim;
        const auto result = pick(names, {.claimProbe = [claim] { return claim; }});
        ASSERT_TRUE(result) << row.name;
        EXPECT_EQ(result->preverified, row.preverified) << row.name;
        EXPECT_EQ(result->fallback, row.fallback) << row.name;
        const auto all = probedNodes();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), row.probed)
            << row.name;
        // Without weights there is no pick telemetry, neither for the chosen node nor for the
        // empty name that stands in when none was chosen.
        EXPECT_EQ(result->telemetryFor(result->preverified.value_or(QString())), Json::object()) << row.name;
    }
}

TEST_F(SmartPickTest, WeightedGateAndPath) {
    QStringList seven;
    Json weights = Json::object();
    // The first three of seven nodes get a weight. 3/7 is about 43%, under the 50% that the
    // weighted order needs, so the first pick uses the legacy ranking.
    for (int i = 0; i < 7; ++i) {
        const std::string name = "G" + std::to_string(i);
        node(name, passing(100), delayOf(10 + i));
        seven << QString::fromStdString(name);
        if (i < 3) {
            weights[name] = 0.5;
        }
    }
    hint.ingest(Json{{"scheduler", Json{{"v", 1}, {"weights", weights}, {"avoid", Json::array()}, {"pick", "w1"}, {"ttl", 600}}}});
    auto result = pick(seven);
    ASSERT_TRUE(result);
    EXPECT_TRUE(logged(QStringLiteral("[scheduler] w1 requested but matched=3/7 (<50%), legacy ranking (pick)")));
    EXPECT_FALSE(result->weightedMeta);

    // A fourth weight makes it 4/7, about 57%, and the same w1 request is now followed.
    weights["G3"] = 0.5;
    hint.ingest(Json{{"scheduler", Json{{"v", 1}, {"weights", weights}, {"avoid", Json::array()}, {"pick", "w1"}, {"ttl", 600}}}});
    result = pick(seven);
    ASSERT_TRUE(result && result->weightedMeta);
    // value(0) gives an empty text when no line matches, so a missing log line fails the checks
    // instead of reading past the list.
    const QString order = log.lines.filter(QStringLiteral("[smart-select] w1 order: ")).value(0);
    EXPECT_TRUE(order.endsWith(QStringLiteral(", ... (7 eligible, 0 frozen)"))) << order.toStdString();
    // What stands before the bracket is six nodes and the closing dots, which makes seven parts.
    // The log shortens its list there, while the bracket still counts seven eligible nodes.
    EXPECT_EQ(order.section(QStringLiteral(" ("), 0, 0).split(QStringLiteral(", ")).size(), 7) << order.toStdString();
    ASSERT_TRUE(result->preverified);
    EXPECT_EQ(result->telemetryFor(*result->preverified).value("wm", ""), "w1");

    // Every node has a fresh pass: the first of the order is answered without a probe.
    for (const QString& name : seven) {
        // With a record for each node the cache can answer whichever one the draw puts first.
        freshPass(name.toLatin1().constData());
    }
    // Also the starting point of the slow race further down, since the pick in between adds no
    // probe.
    const std::size_t probed = probedNodes().size();
    result = pick(seven);
    ASSERT_TRUE(result && result->preverified);
    EXPECT_EQ(probedNodes().size(), probed);

    // A slow first pass gets two grace probes; nothing faster: the slow node is answered.
    QStringList slow;
    Json slowWeights = Json::object();
    for (int i = 0; i < 4; ++i) {
        const std::string name = "Z" + std::to_string(i);
        // 4200 ms is a pass but a slow one, and it is the same for each node, so the grace probes
        // cannot find a faster one.
        node(name, passing(4200), delayOf(10 + i));
        slow << QString::fromStdString(name);
        slowWeights[name] = 0.5;
    }
    hint.ingest(Json{{"scheduler", Json{{"v", 1}, {"weights", slowWeights}, {"avoid", Json::array()}, {"pick", "w1"}, {"ttl", 600}}}});
    result = pick(slow);
    ASSERT_TRUE(result && result->preverified);
    const auto all = probedNodes();
    const std::vector<std::string> raced(all.begin() + static_cast<std::ptrdiff_t>(probed), all.end());
    // One slow pass and two grace probes make three, with one request each because the first
    // target passes. The answer is the node probed first, not the last one tried.
    ASSERT_EQ(raced.size(), 3u);
    EXPECT_EQ(result->preverified->toStdString(), raced.front());
    EXPECT_TRUE(logged(QStringLiteral("[smart-select] w1 \"%1\" passed 16KB slowly; nothing faster passed within the grace probes")
                           .arg(*result->preverified)));

    // The slow node was the third probe: one more follows, 4 in all. Each node's answer is
    // scripted just before its probe arrives, as the draw decides the order.
    QStringList late;
    Json lateWeights = Json::object();
    // Rewrites the answers of the four nodes together, since the draw hides which comes next. A
    // request already waiting at the core keeps the answer it arrived with, so a new script takes
    // effect from the following node on.
    const auto script = [&](Json first) {
        for (int i = 0; i < 4; ++i) {
            const std::string name = "Y" + std::to_string(i);
            Json probes = failing();
            probes[T1.toStdString()] = held(first);
            node(name, probes, delayOf(10 + i));
        }
    };
    for (int i = 0; i < 4; ++i) {
        late << QStringLiteral("Y%1").arg(i);
        lateWeights[("Y" + std::to_string(i))] = 0.5;
    }
    script(probe(false, 0, 5, "e"));
    hint.ingest(Json{{"scheduler", Json{{"v", 1}, {"weights", lateWeights}, {"avoid", Json::array()}, {"pick", "w1"}, {"ttl", 600}}}});
    const std::size_t start = probedNodes().size();
    auto running = launchTask(engine.pickBest(late, {}, TEST_URL, {}));
    // The counts follow the walk. The first node fails with 3 requests, so request 4 is the second
    // node's first target; that node fails too, and request 7 is the first target of the third.
    ASSERT_TRUE(core.waitForRequests("asyncProbeData", start + 1));
    EXPECT_EQ(core.release(), 1);
    ASSERT_TRUE(core.waitForRequests("asyncProbeData", start + 4));
    script(probe(true, 16384, 4200));  // the second node's last targets fail as before
    EXPECT_EQ(core.release(), 1);
    ASSERT_TRUE(core.waitForRequests("asyncProbeData", start + 7));
    // The slow pass already belongs to the third node's waiting request, so the answers can be set
    // back to failing for the last one.
    script(probe(false, 0, 5, "e"));
    EXPECT_EQ(core.release(), 1);
    ASSERT_TRUE(core.waitForRequests("asyncProbeData", start + 8));
    EXPECT_EQ(core.release(), 1);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    const auto lateProbes = probedNodes();
    // 3 + 3 + 1 + 3 = 10 requests. Counted from 0, start + 6 is the single request of the third
    // node, so its slow pass is the answer after the grace probe has failed.
    EXPECT_EQ(lateProbes.size(), start + 10);
    EXPECT_EQ(running.value().preverified->toStdString(), lateProbes[start + 6]);

    // Every node frozen by a fresh fail: the weighted pick chooses nothing.
    for (int i = 0; i < 4; ++i) {
        // The two failures replace the passes that the race above left on some of these nodes.
        freshFail(("Z" + std::to_string(i)).c_str());
    }
    // The last block weighted the Y nodes, so the Z weights are sent again to reach the 50% for
    // this pool.
    hint.ingest(Json{{"scheduler", Json{{"v", 1}, {"weights", slowWeights}, {"avoid", Json::array()}, {"pick", "w1"}, {"ttl", 600}}}});
    result = pick(slow);
    ASSERT_TRUE(result && result->weightedMeta);
    // The pick stays weighted without an answer and does not turn to the legacy ranking. The
    // telemetry of a node then holds nothing but the mode.
    EXPECT_FALSE(result->preverified);
    EXPECT_EQ(result->telemetryFor(QStringLiteral("Z0")), (Json{{"wm", "w1"}}));
}

TEST_F(SmartPickTest, HardExcludedNodesAreDropped) {
    using namespace scheduler_blocks;
    // Both blocks are built for the session's own context and the same second, and the request is
    // begun under that context too. The accept is asserted because the rest of the test relies on
    // the session having taken them.
    SchedulerSession& session = testApp.context().schedulerSession();
    const qint64 serverTime = wallSeconds(clock);
    Json data{{"scheduler_assignment", assignment(session.context(), 1, serverTime)}};
    data["scheduler_v2"] = activeV2(session.context(), 1, serverTime);
    ASSERT_TRUE(session.accept(data, session.beginRequest(session.context())));
    rules[QStringLiteral("H1")] = SchedulerNodeRule{.hardExclude = true};
    rules[QStringLiteral("H2")] = SchedulerNodeRule{.hardExclude = true};
    // Checked first, so that a failure further down points to the pick and not to the rules.
    ASSERT_TRUE(selection.isHardExcluded(QStringLiteral("H1")));
    // All three nodes would pass a probe, and the two excluded ones have the lower delays, so K1
    // can win just because they were dropped.
    node("H1", passing(10), delayOf(10));
    node("H2", passing(10), delayOf(15));
    node("K1", passing(10), delayOf(20));

    auto result = pick({"H1", "H2", "K1"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->preverified, QStringLiteral("K1"));
    EXPECT_EQ(result->fallback, QStringLiteral("K1"));
    EXPECT_EQ(probedNodes(), std::vector<std::string>{"K1"});

    // With nothing but excluded nodes the pick does not use them as a fallback either. The one
    // probe counted below is still K1's.
    result = pick({"H1", "H2"});
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->preverified || result->fallback || result->weightedMeta);
    EXPECT_EQ(probedNodes().size(), 1u);
}

}  // namespace smart_select_engine_tests
