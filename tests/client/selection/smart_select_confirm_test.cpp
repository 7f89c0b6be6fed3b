/*
 * Drives the confirming side of the engine against a scripted core: two download attempts per node
 * are turned into a grade, and a pick chooses from cached grades or races nodes within its
 * deadline. The steps script a node's answers first, launch the task, and wait for the expected
 * requests before they release held answers or move the manual clock. That order matters, because
 * time moved too early would run out before the downloads were sent. Records, line failures and
 * occupied downloads live in the engine, so what one step leaves behind is still there in the
 * next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "selection/smart_select_confirm.h"
#include "smart_select_fixture.h"

namespace smart_select_confirm_tests {

using namespace smart_select_support;

// Builds one scripted answer of the core and leaves out what was not given. Missing bytes mean
// that nothing was measured, which the engine must tell apart from a measured 0. A null phase, err
// or reuse gives no key at all, and a status of 0 or below is not written.
Json answer(bool ok, std::optional<qint64> bytes, qint64 ms, const char* phase = nullptr, const char* err = nullptr,
            int status = 0, const char* reuse = nullptr) {
    Json reply{{"ok", ok}, {"ms", ms}};
    if (bytes) {
        reply["bytes"] = *bytes;
    }
    for (const auto& [key, value] : {std::pair{"phase", phase}, std::pair{"err", err}, std::pair{"reuse", reuse}}) {
        if (value) {
            reply[key] = value;
        }
    }
    if (status > 0) {
        reply["status"] = status;
    }
    return reply;
}
// 16 KB exactly, which the engine already counts as a pass.
Json passes(qint64 ms) { return answer(true, 16384, ms); }
Json delayOf(qint64 ms) { return Json{{TEST_URL.toStdString(), ms}}; }
std::string t(const QString& url) { return url.toStdString(); }

// A config that tryParse refuses is replaced by the default one without an error, so a mistyped
// test config would show up as odd limits in a pick and not as a failed parse.
ProbeConfirmRequest confirmRequest(Json config, QString protocol = {}, bool protocolFirst = false) {
    ProbeConfirmRequest request;
    request.config = ProbeConfirmConfig::tryParse(config).value_or(ProbeConfirmConfig{});
    request.protocolKey = std::move(protocol);
    request.protocolFirst = protocolFirst;
    return request;
}

// The confirmed probe and pick of the engine over the test core's per-node, per-target and
// per-call answers, held and released as each step says, on the manual clock.
class SmartSelectConfirmTest : public SmartSelectTest {
protected:
    // Launches the probe without waiting, so that a test can look at its requests while it runs.
    // The transport is derived from the same type text that is passed as the protocol, which gives
    // tcp in the events for vless and udp for hysteria2.
    RunningTask<ConfirmOutcome> confirm(const char* name, Micros budget = CONFIRM_NODE_WAIT, const char* type = "vless") {
        return launchTask(engine.probeNodeConfirmed(QString::fromUtf8(name), budget, ProbeConfirmConfig{},
                                                    QString::fromLatin1(type), transportOfProxyType(QString::fromLatin1(type))));
    }
    // The delay answers to TEST_URL order the names. The confirm request in the options is what
    // turns on the confirmed path and its report.
    RunningTask<SmartPickResult> pick(const QStringList& names, ProbeConfirmRequest request, ProxyTypes types = {}) {
        return launchTask(engine.pickBest(names, std::move(types), TEST_URL, {.confirm = std::move(request)}));
    }
    // Puts a graded pass straight into the engine's records, so a pick finds it in its cache
    // without a download having run.
    void graded(const char* name, ProbeGrade grade, qint64 ms) {
        engine.record(SmartSelectEngine::Sample{
            .node = QString::fromUtf8(name), .bytes = 16384, .ms = ms, .pass = true, .grade = grade});
    }
    // How often each target was asked for through `name`.
    std::vector<int> targetUse(const std::string& name) {
        // Counts over the probe requests the core has received so far, so an expected {1, 2, 0} is
        // a total and not a difference. A download that was refused or skipped inside the engine
        // shows up as a 0.
        std::vector<int> use(3, 0);
        for (const Json& request : core.requests("asyncProbeData")) {
            const Json data = Json::parse(request.value("data", std::string("{}")), nullptr, false);
            if (data.value("proxy-name", std::string()) != name) {
                continue;
            }
            const std::string url = data.value("test-url", std::string());
            for (int i = 0; i < 3; ++i) {
                use[static_cast<std::size_t>(i)] += url == t(std::vector<QString>{T1, T2, T3}[static_cast<std::size_t>(i)]) ? 1 : 0;
            }
        }
        return use;
    }
    bool finishes(const RunningTask<SmartPickResult>& running) { return waitUntil([&] { return running.finished(); }); }
};

TEST_F(SmartSelectConfirmTest, AttemptsGradesAndOverload) {
    struct Row {
        const char* node;
        const char* type;
        Json probes;
        ProbeGrade grade;
        qint64 ms;
        std::vector<int> targets;  // requests per target
        Json event;
        int lineFailures;  // afterwards, one noted before
    };
    // Each node gets two attempts, the first starting at T1 and the second at T2. A failure at the
    // target moves an attempt to the other of the two, a failure at the node ends it. In the last
    // row T1 passes in 500 ms, then the second attempt gets eof from T2, turns to T1 and meets
    // conn_reset there: three started, two settled, targets {2, 1, 0} and pair_ok 1 of 2.
    const std::vector<Row> rows = {
        {"🇯🇵 Tokyo 01 · vless", "vless",
         {{t(T1), answer(true, 16384, 300, nullptr, nullptr, 200, "fresh")},
          {t(T2), answer(true, 20000, 200, nullptr, nullptr, 200, "reused")}},
         ProbeGrade::reliable, 200, {1, 1, 0},
         {{"e", "node_probe"}, {"node", "🇯🇵 Tokyo 01 · vless"}, {"dl16k", true}, {"dlb", 20000}, {"dlms", 200},
          {"src", "pick"}, {"tp", "tcp"}, {"started", 2}, {"settled", 2}, {"targets", 3}, {"pconf", 1},
          {"grade", "reliable"}, {"pair_ok", 2}, {"pair_n", 2}, {"reused", 1}, {"conn", "fresh"}, {"http_status", 200}},
         0},
        // Attempt 0 fails at the target and goes on to target 1, which fails at the node; attempt 1
        // starts at target 1 and stops there.
        {"SG · Singapore 02 · ws", "vless",
         {{t(T1), answer(false, 0, 40, "http", "http_503", 503)}, {t(T2), answer(false, 0, 30, "dial", "conn_refused")}},
         ProbeGrade::fail, -1, {1, 2, 0},
         {{"e", "node_probe"}, {"node", "SG · Singapore 02 · ws"}, {"dl16k", false}, {"dlb", 0}, {"dlms", 30},
          {"src", "pick"}, {"tp", "tcp"}, {"layer", "tcp"}, {"err_code", "conn_refused"}, {"started", 3},
          {"settled", 2}, {"targets", 3}, {"why", {{"conn_refused", 2}}}, {"pconf", 1}, {"grade", "fail"},
          {"pair_ok", 0}, {"pair_n", 2}, {"fail_at", "node"}},
         2},
        // Broken at the dial with nothing measured: a failing grade, but no record.
        {"HK · Hong Kong 03", "vless",
         {{t(T1), answer(false, std::nullopt, 20, "dial", "dial_failed")},
          {t(T2), answer(false, std::nullopt, 20, "dial", "dial_failed")}},
         ProbeGrade::fail, -1, {1, 1, 0},
         {{"e", "node_probe"}, {"node", "HK · Hong Kong 03"}, {"verdict", "inconclusive"}, {"dlb", -1}, {"dlms", 0},
          {"src", "pick"}, {"tp", "tcp"}, {"layer", "tcp"}, {"err_code", "dial_failed"}, {"started", 2},
          {"settled", 2}, {"targets", 3}, {"why", {{"dial_failed", 2}}}, {"pconf", 1}, {"grade", "fail"},
          {"pair_ok", 0}, {"pair_n", 2}, {"fail_at", "node"}, {"fail_class", "tunnel"}},
         2},
        // One attempt passes: marginal, recorded with the passing time.
        {"US / LA 3 / hy2", "hysteria2",
         {{t(T1), Json::array({passes(500), answer(false, 0, 10, "dial", "conn_reset")})},
          {t(T2), answer(false, 4000, 900, "read", "eof")}},
         ProbeGrade::marginal, 500, {2, 1, 0},
         {{"e", "node_probe"}, {"node", "US / LA 3 / hy2"}, {"dl16k", true}, {"dlb", 16384}, {"dlms", 500},
          {"src", "pick"}, {"tp", "udp"}, {"started", 3}, {"settled", 2}, {"targets", 3}, {"pconf", 1},
          {"grade", "marginal"}, {"pair_ok", 1}, {"pair_n", 2}, {"fail_at", "node"}},
         1},
    };
    for (const Row& row : rows) {
        const QString name = QString::fromUtf8(row.node);
        const auto type = std::optional<QString>(QString::fromLatin1(row.type));
        // One failure is on the line's count before each probe, so the count afterwards tells the
        // cases apart: a reliable grade clears it to 0, a failing one raises it to 2 and a
        // marginal one leaves it at 1.
        engine.noteLineFailure(name, type);
        node(row.node, row.probes);
        auto running = confirm(row.node, CONFIRM_NODE_WAIT, row.type);
        ASSERT_TRUE(waitUntil([&] { return running.finished(); })) << row.node;
        EXPECT_EQ(running.value().grade, row.grade) << row.node;
        // The time belongs to a passing download: 200 out of 300 and 200 ms in the first row, 500
        // in the last, and -1 where none passed.
        EXPECT_EQ(running.value().ms, row.ms) << row.node;
        EXPECT_EQ(targetUse(row.node), row.targets) << row.node;
        // events() hands over what was sent since its last call, so each row must find exactly its
        // own single event.
        const auto sent = events();
        ASSERT_EQ(sent.size(), 1u) << row.node;
        EXPECT_EQ(sent.front(), row.event) << row.node << " " << sent.front().dump();
        EXPECT_EQ(engine.lineGroupFailures(name, type), row.lineFailures) << row.node;
        // A failing row is not looked up, since one failure alone leaves no fresh record and the
        // optional would be empty.
        if (row.grade != ProbeGrade::fail) {
            EXPECT_EQ(engine.freshRecord(name)->grade, row.grade) << row.node;
        }
    }

    // A newer probe of the node while it is being confirmed: inconclusive, nothing recorded.
    node("S", {{t(T1), held(passes(50))}, {t(T2), held(passes(50))}});
    // Both downloads are held so that the confirmation is still open when the plain probe starts.
    // The counts go from {1, 1, 0} to {2, 1, 0}, since a plain probe begins with the first target
    // alone, and the release then answers all three.
    auto confirming = confirm("S");
    ASSERT_TRUE(waitUntil([&] { return targetUse("S") == std::vector<int>{1, 1, 0}; }));
    auto newer = launchTask(engine.probeNodeDetailed(QStringLiteral("S")));
    ASSERT_TRUE(waitUntil([&] { return targetUse("S") == std::vector<int>{2, 1, 0}; }));
    EXPECT_EQ(core.release("S"), 3);
    ASSERT_TRUE(waitUntil([&] { return confirming.finished() && newer.finished(); }));
    EXPECT_EQ(confirming.value().grade, ProbeGrade::inconclusive);
    EXPECT_TRUE(confirming.value().diagnostics.empty());
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    // The one event comes from the newer probe, which is why it has no pconf; the overtaken
    // confirmation sends none. The record checked next is the newer probe's as well and carries no
    // grade.
    EXPECT_FALSE(sent.front().contains("pconf"));
    EXPECT_FALSE(engine.freshRecord(QStringLiteral("S"))->grade);

    // Eleven downloads held; the next node gets the twelfth and a refusal, the one after two
    // refusals and no request. The half-refused node waits less than the core's own limit.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "O" + std::to_string(i);
        // O0 to O4 hold two downloads each. O5 holds one, as its second attempt is refused at the
        // dial and gives its place back: 5 * 2 + 1 = 11.
        node(name, {{t(T1), held(passes(50))}, {t(T2), i < 5 ? held(passes(50)) : answer(false, 0, 5, "dial", "conn_refused")}});
    }
    node("O6", {{t(T1), held(passes(50))}, {t(T2), held(passes(50))}});
    node("O7", {{t(T1), passes(50)}, {t(T2), passes(50)}});
    std::vector<RunningTask<ConfirmOutcome>> filling;
    for (const char* name : {"O0", "O1", "O2", "O3", "O4", "O5"}) {
        filling.push_back(confirm(name));
    }
    // Eleven is reached once O5's failed dial has been read. Launching the next node before that
    // would find all twelve places taken and test another case.
    ASSERT_TRUE(waitUntil([&] { return engine.confirmInFlight() == 11 && targetUse("O4") == std::vector<int>{1, 1, 0}; }));
    const std::size_t before = probes();
    auto half = confirm("O6", std::chrono::seconds{5});
    // Places are taken when the confirmation is launched, before its request has reached the core,
    // so the limit can be read here without waiting.
    EXPECT_EQ(engine.confirmInFlight(), CONFIRM_DOWNLOAD_LIMIT);
    auto refused = confirm("O7");
    ASSERT_TRUE(waitUntil([&] { return refused.finished(); }));
    // Overload says nothing about the node, so two refusals end in inconclusive and not in a
    // failing grade.
    EXPECT_EQ(refused.value().grade, ProbeGrade::inconclusive);
    EXPECT_EQ(targetUse("O7"), (std::vector<int>{0, 0, 0}));
    ASSERT_TRUE(waitUntil([&] { return targetUse("O6") == std::vector<int>{1, 0, 0}; }));
    // The held download of O6 runs into the 5 s budget given above. Its refused half sent no
    // request, and neither did O7, which leaves one new probe in all.
    clock.advance(std::chrono::seconds{5});
    ASSERT_TRUE(waitUntil([&] { return half.finished(); }));
    EXPECT_EQ(probes(), before + 1);
    QStringList reasons;
    for (const Json& event : events()) {
        const std::string name = event.value("node", "");
        if (name == "O6" || name == "O7") {
            reasons << QString::fromStdString(name + "=" + event.value("err_code", "") + "/" +
                                              std::to_string(event.value("started", 0)) + "/" +
                                              std::to_string(event.value("settled", 0)));
        }
    }
    // The numbers are started and settled. A refused attempt counts in both, hence 2/2 for O7. For
    // O6 the refused one has settled but the timed-out download has not, hence 2/1. O7 comes first
    // because it ended without waiting for the clock.
    EXPECT_EQ(reasons, (QStringList{"O7=probe_overloaded/2/2", "O6=timeout/2/1"}));
    // Late answers still give their downloads back.
    core.release();
    // The timeout ended the waiting task but did not free its place among the downloads, so the
    // count reaches 0 with the last answer.
    ASSERT_TRUE(waitUntil([&] { return engine.confirmInFlight() == 0; }));
}

TEST_F(SmartSelectConfirmTest, PickCacheRaceAndLines) {
    const Json config{{"deadline_s", 30}, {"race", 3}, {"max_batches", 2}, {"skip_after", 2}};
    // A fresh reliable pass answers at once, without a download.
    graded("C1", ProbeGrade::reliable, 120);
    node("C1", Json::object(), delayOf(10));
    node("C2", Json::object(), delayOf(5));
    auto running = pick({"C2", "C1"}, confirmRequest(config));
    ASSERT_TRUE(finishes(running));
    SmartPickResult result = running.value();
    EXPECT_EQ(result.preverified, QStringLiteral("C1"));
    // The fallback is the node with the lower delay, 5 ms against 10, even though the answer is
    // the other one.
    EXPECT_EQ(result.fallback, QStringLiteral("C2"));
    EXPECT_EQ(result.grade, ProbeGrade::reliable);
    ASSERT_TRUE(result.confirmReport);
    EXPECT_TRUE(result.confirmReport->cached && !result.confirmReport->deadlineHit);
    // The three counters are checked as one sum, which stays 0 when no race, batch or skip took
    // place.
    EXPECT_EQ(result.confirmReport->race + result.confirmReport->batches + result.confirmReport->skip, 0);
    EXPECT_EQ(probes(), 0u);

    // Only marginal records and nothing untested: the fastest marginal, no batch.
    graded("M1", ProbeGrade::marginal, 500);
    graded("M2", ProbeGrade::marginal, 300);
    node("M1", Json::object(), delayOf(10));
    node("M2", Json::object(), delayOf(20));
    running = pick({"M1", "M2"}, confirmRequest(config));
    ASSERT_TRUE(finishes(running));
    result = running.value();
    // The recorded download time decides here: M2 with 300 ms beats M1 with 500, although M1 has
    // the lower delay.
    EXPECT_EQ(result.preverified, QStringLiteral("M2"));
    EXPECT_EQ(result.grade, ProbeGrade::marginal);
    EXPECT_TRUE(result.confirmReport->cached);
    EXPECT_EQ(result.confirmReport->batches, 0);
    EXPECT_EQ(probes(), 0u);

    // One node reliable while the other still runs: the race ends with it at once.
    node("JP · Tokyo 07", {{t(T1), held(passes(80))}, {t(T2), held(passes(80))}}, delayOf(10));
    // The node with the lower delay is the one held, so this one wins by finishing and not by its
    // place in the order.
    node("SG · Singapore 07", {{t(T1), passes(100)}, {t(T2), passes(90)}}, delayOf(20));
    running = pick({"JP · Tokyo 07", "SG · Singapore 07"}, confirmRequest(config));
    ASSERT_TRUE(finishes(running));
    result = running.value();
    EXPECT_EQ(result.preverified, QStringLiteral("SG · Singapore 07"));
    EXPECT_EQ(result.grade, ProbeGrade::reliable);
    EXPECT_EQ(result.confirmReport->race, 2);
    EXPECT_EQ(result.confirmReport->batches, 1);
    EXPECT_FALSE(result.confirmReport->cached);
    EXPECT_EQ(result.confirmReport->diagnostics, (Json{{"grade", "reliable"}, {"pair_ok", 2}, {"pair_n", 2}}));
    // The loser's two downloads are still held after the pick has ended. They are answered here so
    // that the next step starts with no places taken.
    EXPECT_EQ(core.release(), 2);
    ASSERT_TRUE(waitUntil([&] { return engine.confirmInFlight() == 0; }));
    EXPECT_EQ(result.preverified, QStringLiteral("SG · Singapore 07"));

    // Nothing passes: only the fallback and the report.
    const Json failing{{t(T1), answer(false, 0, 5, "http", "http_502")}, {t(T2), answer(false, 0, 5, "http", "http_502")},
                       {t(T3), answer(false, 0, 5, "http", "http_502")}};
    node("N1", failing, delayOf(10));
    node("N2", failing, delayOf(20));
    running = pick({"N2", "N1"}, confirmRequest(config));
    ASSERT_TRUE(finishes(running));
    result = running.value();
    EXPECT_FALSE(result.preverified || result.grade);
    // N1 was listed second but has the lower delay, 10 ms against 20.
    EXPECT_EQ(result.fallback, QStringLiteral("N1"));
    EXPECT_EQ(result.confirmReport->race, 2);
    EXPECT_TRUE(result.confirmReport->diagnostics.empty());

    // Two nodes of a line that failed twice are skipped while another is left, raced when not.
    const ProxyTypes types{{"SG · Singapore 02 · ws", "vless"}, {"SG · Singapore 02 · grpc", "VLESS"}, {"HK · Hong Kong 01", "vless"}};
    // Two failures reach the skip_after of 2. They are noted for the ws node alone, yet the grpc
    // node is skipped with it: both names give the same machine, and vless and VLESS count as one
    // protocol.
    engine.noteLineFailure(QStringLiteral("SG · Singapore 02 · ws"), QStringLiteral("vless"));
    engine.noteLineFailure(QStringLiteral("SG · Singapore 02 · ws"), QStringLiteral("vless"));
    node("SG · Singapore 02 · ws", {{t(T1), passes(60)}, {t(T2), passes(60)}}, delayOf(10));
    node("SG · Singapore 02 · grpc", {{t(T1), passes(60)}, {t(T2), passes(60)}}, delayOf(20));
    node("HK · Hong Kong 01", {{t(T1), passes(60)}, {t(T2), passes(60)}}, delayOf(30));
    std::size_t start = probes();
    running = pick({"SG · Singapore 02 · ws", "SG · Singapore 02 · grpc", "HK · Hong Kong 01"}, confirmRequest(config), types);
    ASSERT_TRUE(finishes(running));
    EXPECT_EQ(running.value().preverified, QStringLiteral("HK · Hong Kong 01"));
    EXPECT_EQ(running.value().confirmReport->skip, 2);
    EXPECT_TRUE(logged(QStringLiteral("[smart-select] confirm: skipping 2 line(s) whose machine+protocol already failed 2x")));
    // Two new probes are the two attempts through the Hong Kong node; the skipped nodes got no
    // download.
    EXPECT_EQ(probes(), start + 2);
    // The skipped line is raced after all, and skip still reports its two nodes.
    running = pick({"SG · Singapore 02 · ws", "SG · Singapore 02 · grpc"}, confirmRequest(config), types);
    ASSERT_TRUE(finishes(running));
    EXPECT_EQ(running.value().preverified, QStringLiteral("SG · Singapore 02 · ws"));
    EXPECT_EQ(running.value().confirmReport->race, 1);  // one node per machine and protocol
    EXPECT_EQ(running.value().confirmReport->skip, 2);

    // Neither untested nor marginal nodes: the two oldest fresh fails are raced.
    for (const char* name : {"F1", "F2", "F3"}) {
        node(name, {{t(T1), passes(70)}, {t(T2), passes(70)}}, delayOf(10));
        // Recorded twice, as two failures make a fresh fail. The 10 s after each node give the
        // fails distinct ages, F1 being the oldest, and stay well within the time a fail remains
        // fresh.
        const SmartSelectEngine::Sample failed{.node = QString::fromLatin1(name), .bytes = 0};
        engine.record(failed);
        engine.record(failed);
        clock.advance(std::chrono::seconds{10});
    }
    start = probes();
    running = pick({"F3", "F2", "F1"}, confirmRequest(config));
    ASSERT_TRUE(finishes(running));
    // The race ends with the first reliable node, so the other may not have sent its second probe.
    ASSERT_TRUE(waitUntil([&] { return engine.confirmInFlight() == 0; }));
    const auto all = probedNodes();
    // A set, because a node can be probed more than once. F3 was listed first and has the same
    // delay as the others, so its absence shows that age decided.
    const std::set<std::string> raced(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
    EXPECT_EQ(raced, (std::set<std::string>{"F1", "F2"}));

    // Protocol first: nodes of another protocol than the one left are raced first.
    for (const auto& [first, expected] : {std::pair{true, "P2a"}, std::pair{false, "P1b"}}) {
        // The second round needs new names, since the first leaves records that could be answered
        // from the cache.
        const std::string suffix = first ? "a" : "b";
        const QString p1 = QString::fromStdString("P1" + suffix);
        const QString p2 = QString::fromStdString("P2" + suffix);
        node(p1.toStdString(), {{t(T1), passes(70)}, {t(T2), passes(70)}}, delayOf(10));
        node(p2.toStdString(), {{t(T1), passes(70)}, {t(T2), passes(70)}}, delayOf(20));
        start = probes();
        // P1 speaks vless, the protocol named in the request, and has the lower delay. With
        // protocolFirst the first download goes to the trojan node all the same; without it the
        // delay order holds.
        running = pick({p1, p2}, confirmRequest(config, QStringLiteral("vless"), first), {{p1, "vless"}, {p2, "trojan"}});
        ASSERT_TRUE(finishes(running));
        EXPECT_EQ(probedNodes()[start], expected);
    }
}

TEST_F(SmartSelectConfirmTest, PickDeadline) {
    const Json tenSeconds{{"deadline_s", 10}, {"race", 3}, {"max_batches", 2}};
    // Delay answers held past half the deadline are not waited for; no time is left for the
    // 204 page.
    node("D1", Json::object(), Json{{t(TEST_URL), "silent"}, {t(PAGE), 30}});
    auto running = pick({"D1"}, confirmRequest(tenSeconds));
    // The request has to be out before time moves, so that the jump runs against the pick's own
    // limit.
    ASSERT_TRUE(core.waitForRequests("asyncTestDelay", 1));
    // Half of the 10 s deadline is 5000 ms. Stopping 1 ms short and finding a timer due in 1 ms
    // shows that the limit is exactly there. Asking only whether the task is unfinished could
    // succeed just because it had not run yet.
    clock.advance(std::chrono::milliseconds{4999});
    // The pick still waits for half its deadline, its last millisecond to come.
    ASSERT_TRUE(waitUntil([&] { return clock.hasTimerDueIn(std::chrono::milliseconds{1}); }, std::chrono::seconds{30}));
    EXPECT_FALSE(running.finished());
    clock.advance(std::chrono::milliseconds{1});
    ASSERT_TRUE(finishes(running));
    EXPECT_FALSE(running.value().preverified || running.value().fallback);
    EXPECT_TRUE(running.value().confirmReport->deadlineHit);
    // Still the one request: the page, which would have answered in 30 ms, was not asked.
    EXPECT_EQ(delayTests(), 1u);

    // No delay above 0: the 204 page is asked within what is left.
    node("D2", {{t(T1), passes(60)}, {t(T2), passes(60)}}, Json{{t(TEST_URL), -1}, {t(PAGE), 40}});
    running = pick({"D2"}, confirmRequest(tenSeconds));
    ASSERT_TRUE(finishes(running));
    EXPECT_EQ(running.value().preverified, QStringLiteral("D2"));
    EXPECT_TRUE(logged(QStringLiteral(
        "[smart-select] confirm: primary 204 target failed for the full pool; 1 node(s) passed the independent target")));

    // With 2.5 s left after the first batch no further batch starts.
    const Json atNode = answer(false, 0, 5, "dial", "conn_refused");
    // The held answers fail at the node, so each attempt ends after one download and the batch is
    // over as soon as they are released.
    node("SG · Singapore 05 · ws", {{t(T1), held(atNode)}, {t(T2), held(atNode)}}, delayOf(10));
    node("SG · Singapore 05 · grpc", {{t(T1), passes(60)}, {t(T2), passes(60)}}, delayOf(20));
    // Both names give one line, so the first batch takes the ws node alone and the grpc node would
    // have to wait for a second one.
    const ProxyTypes sameLine{{"SG · Singapore 05 · ws", "vless"}, {"SG · Singapore 05 · grpc", "vless"}};
    running = pick({"SG · Singapore 05 · ws", "SG · Singapore 05 · grpc"}, confirmRequest(tenSeconds), sameLine);
    ASSERT_TRUE(waitUntil([&] { return targetUse("SG · Singapore 05 · ws") == std::vector<int>{1, 1, 0}; }));
    // 10 s less 7.5 s leaves 2.5 s. The grpc node would pass and max_batches is 2, so it is the
    // remaining time that prevents another batch.
    clock.advance(std::chrono::milliseconds{7500});
    EXPECT_EQ(core.release(), 2);
    ASSERT_TRUE(finishes(running));
    EXPECT_FALSE(running.value().preverified);
    EXPECT_EQ(running.value().confirmReport->batches, 1);
    EXPECT_TRUE(running.value().confirmReport->deadlineHit);
    EXPECT_EQ(targetUse("SG · Singapore 05 · grpc"), (std::vector<int>{0, 0, 0}));

    // The batch guard fires first: timed out with the marginal outcome so far.
    node("JP · Osaka 09", {{t(T1), passes(300)}, {t(T2), atNode}}, delayOf(10));
    // The Osaka node passes one attempt in 300 ms and fails the other at the node, which makes it
    // marginal. That does not end a race as a reliable node does, so the pick goes on waiting for
    // this held one.
    node("HK · Hong Kong 09", {{t(T1), held(passes(60))}, {t(T2), held(passes(60))}}, delayOf(20));
    running = pick({"JP · Osaka 09", "HK · Hong Kong 09"}, confirmRequest(tenSeconds));
    ASSERT_TRUE(waitUntil([&] {
        return targetUse("JP · Osaka 09") == std::vector<int>{1, 1, 0} && targetUse("HK · Hong Kong 09") == std::vector<int>{1, 1, 0};
    }));
    // The requests of both nodes are out by now, so the whole deadline passes with the held
    // downloads still open.
    clock.advance(std::chrono::seconds{10});
    ASSERT_TRUE(finishes(running));
    EXPECT_EQ(running.value().preverified, QStringLiteral("JP · Osaka 09"));
    EXPECT_EQ(running.value().grade, ProbeGrade::marginal);
    EXPECT_TRUE(running.value().confirmReport->deadlineHit);
    // The marginal grade was earned in this race, so the result is not reported as cached although
    // the deadline cut the batch short.
    EXPECT_FALSE(running.value().confirmReport->cached);
    EXPECT_EQ(running.value().confirmReport->race, 2);
    // The two downloads of the held node outlive the pick and are still there to be answered.
    EXPECT_EQ(core.release(), 2);
}

}  // namespace smart_select_confirm_tests
