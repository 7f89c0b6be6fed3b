/*
 * Drives the force state through heartbeat replies, a hand-moved clock and a store in memory, then
 * once over the real preferences file. A reply's block is parsed into a directive, the state holds
 * it until its ttl runs out or a reply lacks it, and changes are written to the store as one JSON
 * text. Loading turns that text back into state without reporting a transition. Store writes
 * finish asynchronously, so the tests wait for the text before they read it, while expiry moves
 * just when a test advances the clock.
 */
#include "connect/node_force.h"
#include "connect/node_force_storage.h"

#include <QtCore/QFile>

#include <deque>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "support/qt_printers.h"

using namespace std::chrono;

namespace {

// The default ttl of 300 and retry of 900 equal the values the parser falls back to. Lock
// overriding is left out, which parses as false.
Json directiveJson(const QString& id, const QStringList& nodes, qint64 ttl = 300, qint64 retry = 900) {
    Json list = Json::array();
    for (const QString& node : nodes) {
        list.push_back(node.toStdString());
    }
    return Json{{"v", 1}, {"id", id.toStdString()}, {"nodes", list}, {"retry_s", retry}, {"ttl", ttl}};
}

Json replyWith(const Json& directive) { return Json{{"node_force", directive}}; }

// A store the test reads directly; with `hold` set, each write waits until the test lets it go.
class HeldForceStore final : public NodeForceStore {
public:
    std::optional<QString> text;
    bool hold = false;
    int writes = 0;
    std::deque<SharedResult<void>> held;

    // A missing entry is nullopt, which differs from an entry with empty text.
    QCoro::Task<std::optional<QString>> read() override {
        std::optional<QString> copy = text;  // co_return of a member would move it away
        co_return copy;
    }
    QCoro::Task<void> write(std::optional<QString> value) override {
        // Counted before the gate, so the number tells how many writes have started, not how many
        // have landed.
        ++writes;
        if (hold) {
            SharedResult<void> gate;
            // The queued copy and the awaited gate share one outcome: completing the copy lets
            // this write go on.
            held.push_back(gate);
            co_await gate;
        }
        // Reached after the gate, so while a write is held the old text stays readable.
        text = std::move(value);
    }
    // Lets the oldest held write go. The queue must not be empty, since front() on an empty deque
    // is undefined. The gate leaves the queue before it completes, so a writer that resumes at
    // once and queues another finds the count already right.
    void releaseOne() {
        SharedResult<void> gate = held.front();
        held.pop_front();
        gate.complete();
    }
    // Gives a null value when there is no entry; contains() on it is false, so a wait can poll
    // before the first write lands. Text that is not JSON throws.
    Json stored() const { return text ? Json::parse(text->toStdString()) : Json(); }
};

// The clock and the store are declared before the state because the state is built from them, and
// members are destroyed in reverse order.
class NodeForceStateTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::shared_ptr<HeldForceStore> store = std::make_shared<HeldForceStore>();
    NodeForceState state{clock, store};
    std::vector<NodeForceTransition> seen;

    void SetUp() override {
        // Keeps the transitions in the order they are reported, the one from a first ingest
        // included, so counts in the tests start at 1 after it.
        state.setOnTransition([this](const NodeForceTransition& t) { seen.push_back(t); });
    }
    qint64 nowMs() { return clock.nowMs(); }
};

}  // namespace

// One change to a valid directive and what the parser makes of it. The check runs for accepted
// directives and may be left empty.
struct ParseCase {
    const char* name;
    Json patch;  // keys laid over a valid directive; null values remove the key
    bool accepted;
    std::function<void(const NodeForceDirective&)> check = nullptr;
};

TEST(NodeForceDirectiveTest, ParsesByTheRules) {
    // Names n0 to n39; the parser keeps the first 32, so the last one left is n31.
    Json forty = Json::array();
    for (int i = 0; i < 40; ++i) {
        forty.push_back("n" + std::to_string(i));
    }
    // Id and version faults refuse the directive, while faulty numbers are repaired. A number is
    // cut to whole seconds and then held in range: 59.9 becomes 59 and is raised to 60, 700.9
    // becomes 700, 1e9 is lowered to 86400. A value of the wrong type falls back to the default,
    // so the text "600" gives 900, not 600. Empty, repeated and non-string nodes are skipped, but
    // at least one node must remain.
    const std::vector<ParseCase> cases = {
        {"v 2", {{"v", 2}}, false},
        {"v 1.0", {{"v", 1.0}}, true},
        {"v missing", {{"v", nullptr}}, false},
        {"blank id", {{"id", "   "}}, false},
        {"long id", {{"id", std::string(129, 'x')}}, false},
        {"id of 128", {{"id", std::string(128, 'x')}}, true},
        {"id kept untrimmed", {{"id", " a "}}, true, [](const auto& d) { EXPECT_EQ(d.id(), " a "); }},
        {"40 nodes", {{"nodes", forty}}, true,
         [](const auto& d) {
             ASSERT_EQ(d.nodes().size(), 32);
             EXPECT_EQ(d.nodes().last(), "n31");
         }},
        {"odd nodes", {{"nodes", Json::array({"a", "", 5, "a", "b"})}}, true,
         [](const auto& d) { EXPECT_EQ(d.nodes(), QStringList({"a", "b"})); }},
        {"no nodes", {{"nodes", Json::array()}}, false},
        {"no string nodes", {{"nodes", Json::array({1, nullptr})}}, false},
        {"retry 59.9", {{"retry_s", 59.9}}, true, [](const auto& d) { EXPECT_EQ(d.retrySeconds(), 60); }},
        {"retry text", {{"retry_s", "600"}}, true, [](const auto& d) { EXPECT_EQ(d.retrySeconds(), 900); }},
        {"retry 1e9", {{"retry_s", 1e9}}, true, [](const auto& d) { EXPECT_EQ(d.retrySeconds(), 86400); }},
        {"retry 700.9", {{"retry_s", 700.9}}, true, [](const auto& d) { EXPECT_EQ(d.retrySeconds(), 700); }},
        {"ttl missing", {{"ttl", nullptr}}, true, [](const auto& d) { EXPECT_EQ(d.ttlSeconds(), 300); }},
        {"ttl 5", {{"ttl", 5}}, true, [](const auto& d) { EXPECT_EQ(d.ttlSeconds(), 30); }},
        {"lock text", {{"override_lock", "true"}}, true, [](const auto& d) { EXPECT_FALSE(d.overridesLock()); }},
        {"lock true", {{"override_lock", true}}, true, [](const auto& d) { EXPECT_TRUE(d.overridesLock()); }},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that one patch does not leak into the next.
        Json value = directiveJson(QStringLiteral("d1"), {QStringLiteral("A")});
        for (const auto& [key, patch] : c.patch.items()) {
            if (patch.is_null()) {
                value.erase(key);
            } else {
                value[key] = patch;
            }
        }
        auto directive = NodeForceDirective::tryParse(value);
        ASSERT_EQ(directive.has_value(), c.accepted);
        if (directive) {
            // Writing out and parsing again must change nothing. This holds for repaired values
            // too: 59.9 is written as 60 and read as 60.
            EXPECT_EQ(NodeForceDirective::tryParse(directive->toJson()), directive);
            if (c.check) {
                c.check(*directive);
            }
        }
    }
    // A value that is no object is refused quietly, both as a directive and as a whole reply.
    EXPECT_FALSE(NodeForceDirective::tryParse(Json::array()));
    EXPECT_FALSE(NodeForceDirective::fromHeartbeat(Json::array()));
}

TEST(NodeForceDirectiveTest, WritesItsKeysInOrder) {
    // The keys come in another order and two are missing, to show that the output order is fixed
    // and the defaults are written out.
    auto directive = NodeForceDirective::tryParse(Json{{"ttl", 60}, {"nodes", {"A"}}, {"id", "d1"}, {"v", 1}});
    ASSERT_TRUE(directive);
    EXPECT_EQ(directive->toJson().dump(),
              R"({"v":1,"id":"d1","nodes":["A"],"override_lock":false,"retry_s":900,"ttl":60})");
}

TEST(NodeForceRestoreTest, ReadsOnlyWholeRecords) {
    // An empty previous node spoils the whole record, as there would be nothing to go back to.
    EXPECT_FALSE(NodeForceRestore::fromJson(Json{{"group", "Proxy"}, {"prev", ""}, {"forced", "B"}}));
    auto record = NodeForceRestore::fromJson(Json{{"lock", "true"}, {"forced", "B"}, {"prev", "A"}, {"group", "Proxy"}});
    ASSERT_TRUE(record);
    // A lock of the wrong type does not refuse the record; it reads as false.
    EXPECT_FALSE(record->lock);
    EXPECT_EQ(record->toJson().dump(), R"({"group":"Proxy","prev":"A","forced":"B","lock":false})");
    EXPECT_EQ(record->withForced(QStringLiteral("C")).forced, "C");
}

TEST_F(NodeForceStateTest, StoresDirectiveExpiryAndRecordInOrder) {
    state.ingestHeartbeat(replyWith(directiveJson(QStringLiteral("d1"), {QStringLiteral("A")})));
    state.setRestore(NodeForceRestore{QStringLiteral("Proxy"), QStringLiteral("A"), QStringLiteral("B"), true});
    // The record was set last, so once it shows up the directive and expiry are in the text as
    // well.
    ASSERT_TRUE(waitUntil([&] { return store->stored().contains("restore"); }));
    Json stored = store->stored();
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"directive", "exp", "restore"}));
    EXPECT_TRUE(stored["exp"].is_number_integer());
    // The expiry is an absolute time in milliseconds: the ttl of 300 s is 300'000 ms past the
    // ingest, and the clock has not moved since.
    EXPECT_EQ(stored["exp"].get<qint64>(), nowMs() + 300'000);

    // A release with a record keeps only the record; without one the entry goes.
    state.ingestHeartbeat(Json::object());
    ASSERT_TRUE(waitUntil([&] { return !store->stored().contains("directive"); }));
    EXPECT_EQ(store->stored().dump(), R"({"restore":{"group":"Proxy","prev":"A","forced":"B","lock":true}})");
    state.setRestore(std::nullopt);
    // With neither directive nor record left, the entry is removed rather than stored as an empty
    // object.
    ASSERT_TRUE(waitUntil([&] { return !store->text; }));
}

TEST_F(NodeForceStateTest, LandsTheLatestStateWhenAWriteIsHeld) {
    // Three changes are made while the store is blocked. One write runs at a time, so a single
    // gate is queued, and the changes made meanwhile are folded into one later write.
    store->hold = true;
    state.ingestHeartbeat(replyWith(directiveJson(QStringLiteral("d1"), {QStringLiteral("A")})));
    state.setRestore(NodeForceRestore{QStringLiteral("Proxy"), QStringLiteral("A"), QStringLiteral("B"), false});
    state.ingestHeartbeat(Json::object());
    ASSERT_EQ(store->held.size(), 1u);
    store->releaseOne();
    // releaseOne() emptied the queue, so a count of 1 means the follow-up write has started.
    ASSERT_TRUE(waitUntil([&] { return store->held.size() == 1; }));
    store->releaseOne();
    // Two writes for three changes: the state that held both directive and record was skipped, and
    // the final text has the record alone.
    ASSERT_TRUE(waitUntil([&] { return store->writes == 2 && store->held.empty(); }));
    EXPECT_EQ(store->stored().dump(), R"({"restore":{"group":"Proxy","prev":"A","forced":"B","lock":false}})");
}

// The text is made from the current time because each case runs on a clock of its own.
struct LoadCase {
    const char* name;
    std::function<QString(qint64 nowMs)> text;
    bool accepted;
};

TEST(NodeForceLoadTest, TakesOnlyAPlausibleStoredDirective) {
    const std::string d = directiveJson(QStringLiteral("d1"), {QStringLiteral("A")}).dump();
    // The expiry is spliced in as raw text, so forms such as a fraction or an exponent reach the
    // loader exactly as written instead of being reformatted by the JSON library.
    auto withExp = [d](const std::string& exp) { return QString::fromStdString(R"({"directive":)" + d + R"(,"exp":)" + exp + "}"); };
    // The stored expiry must be a plain integer, lie ahead, and be no further off than the ttl
    // allows: 200 s fits a ttl of 300 s, two hours do not. The exponent form names nearly the same
    // moment as the first case and is still refused, and the huge number does not fit a signed
    // 64-bit integer.
    const std::vector<LoadCase> cases = {
        {"within ttl", [&](qint64 now) { return withExp(std::to_string(now + 200'000)); }, true},
        {"two hours ahead", [&](qint64 now) { return withExp(std::to_string(now + 7'200'000)); }, false},
        {"past", [&](qint64 now) { return withExp(std::to_string(now - 1)); }, false},
        {"fraction", [&](qint64 now) { return withExp(std::to_string(now + 200'000) + ".5"); }, false},
        {"exponent", [&](qint64 now) { return withExp(std::to_string((now + 200'000) / 1000) + "e3"); }, false},
        {"huge", [&](qint64) { return withExp("18446744073709551615"); }, false},
        {"not json", [](qint64) { return QStringLiteral("{oops"); }, false},
        {"array", [](qint64) { return QStringLiteral("[]"); }, false},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        auto store = std::make_shared<HeldForceStore>();
        store->text = c.text(clock.nowMs());
        NodeForceState state(clock, store);
        int calls = 0;
        state.setOnTransition([&](const NodeForceTransition&) { ++calls; });
        ASSERT_TRUE(runTask(state.load()));
        EXPECT_EQ(state.active().has_value(), c.accepted);
        // Loading is silent; listeners hear of the directive when it ends.
        EXPECT_EQ(calls, 0);
        if (c.accepted) {
            // A loaded directive does not count as executed, so the next ingest may run it.
            EXPECT_TRUE(state.shouldExecuteOnIngest(*state.active(), std::nullopt));
            // The expiry timer runs from the stored time.
            clock.advance(200s);
            // The 200 s that were left have passed, less than the full ttl of 300 s, and the
            // directive is gone with one transition.
            EXPECT_FALSE(state.directive());
            EXPECT_EQ(calls, 1);
        }
    }
}

TEST_F(NodeForceStateTest, LoadTakesTheRecordOnlyWhenNoneIsHeld) {
    store->text = QStringLiteral(R"({"restore":{"group":"Proxy","prev":"A","forced":"B","lock":true}})");
    NodeForceRestore mine{QStringLiteral("Proxy"), QStringLiteral("C"), QStringLiteral("D"), false};
    state.setRestore(mine);
    // The state's own write must land first, or it could replace the text planted next.
    ASSERT_TRUE(waitUntil([&] { return store->stored()["restore"]["prev"] == "C"; }));
    store->text = QStringLiteral(R"({"restore":{"group":"Proxy","prev":"A","forced":"B","lock":true}})");
    ASSERT_TRUE(runTask(state.load()));
    // A record set in this process wins over the stored one.
    EXPECT_EQ(state.restore(), mine);

    NodeForceState fresh(clock, store);
    ASSERT_TRUE(runTask(fresh.load()));
    ASSERT_TRUE(fresh.restore());
    // The lock is true in the planted text and false in the other record, so this shows which of
    // the two was read.
    EXPECT_TRUE(fresh.restore()->lock);
}

TEST_F(NodeForceStateTest, RefreshKeepsMarksAndReleaseClearsThem) {
    // The retry time of 600 s is longer than the ttl of 300 s, so below a second execution can be
    // due just because the marks were cleared.
    const Json d1 = directiveJson(QStringLiteral("d1"), {QStringLiteral("A"), QStringLiteral("B")}, 300, 600);
    NodeForceTransition first = state.ingestHeartbeat(replyWith(d1));
    EXPECT_TRUE(first.isNew);
    EXPECT_FALSE(first.released);
    // A copy, needed after the state has dropped its own directive.
    const NodeForceDirective directive = *first.current;
    state.markExecuted(directive);
    state.setTarget(QStringLiteral("B"));
    EXPECT_TRUE(state.firstReport(QStringLiteral("d1"), NodeForceResult::applied, QStringLiteral("B")));
    // The same id, result and node are reported once; the second call says so.
    EXPECT_FALSE(state.firstReport(QStringLiteral("d1"), NodeForceResult::applied, QStringLiteral("B")));

    clock.advance(100s);
    NodeForceTransition refresh = state.ingestHeartbeat(replyWith(d1));
    EXPECT_FALSE(refresh.isNew);
    EXPECT_FALSE(refresh.released);
    // The same id at 100 s extends the hold to 400 s but is not new, so the report and execution
    // marks stay.
    EXPECT_EQ(state.expiresAt(), clock.now() + 300s);
    EXPECT_FALSE(state.firstReport(QStringLiteral("d1"), NodeForceResult::applied, QStringLiteral("B")));
    EXPECT_FALSE(state.shouldExecuteOnIngest(directive, QStringLiteral("B")));
    // Naming another node does not reopen the gate within the retry time.
    EXPECT_FALSE(state.shouldExecuteOnIngest(directive, QStringLiteral("A")));
    seen.clear();
    clock.advance(299s);  // the refresh at 100 s holds it until 400 s
    EXPECT_TRUE(seen.empty());
    clock.advance(1s);
    ASSERT_EQ(seen.size(), 1u);
    // The transition still carries the target, though the state has let go of it by then.
    EXPECT_EQ(seen[0].target, "B");
    EXPECT_FALSE(state.directive());
    NodeForceTransition again = state.ingestHeartbeat(replyWith(d1));
    EXPECT_TRUE(again.isNew);
    // 400 s have passed since the execution, less than the retry time of 600 s: the release
    // cleared the mark. The report mark below went the same way.
    EXPECT_TRUE(state.shouldExecuteOnIngest(*again.current, QStringLiteral("B")));
    EXPECT_TRUE(state.firstReport(QStringLiteral("d1"), NodeForceResult::applied, QStringLiteral("B")));
}

TEST_F(NodeForceStateTest, ExpiryTimerAndMissingBlockRelease) {
    const Json d1 = directiveJson(QStringLiteral("d1"), {QStringLiteral("A")}, 60);
    state.ingestHeartbeat(replyWith(d1));
    state.setTarget(QStringLiteral("A"));
    clock.advance(59s);
    // The one transition so far is the ingest; the release comes at exactly 60 s.
    ASSERT_EQ(seen.size(), 1u);
    clock.advance(1s);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_TRUE(seen[1].released);
    EXPECT_FALSE(seen[1].current);
    EXPECT_EQ(seen[1].target, "A");
    EXPECT_FALSE(state.target());

    state.ingestHeartbeat(replyWith(d1));
    state.setTarget(QStringLiteral("A"));
    // A reply without the block releases at once, before the ttl is over.
    NodeForceTransition release = state.ingestHeartbeat(Json{{"other", 1}});
    ASSERT_TRUE(release.released);
    EXPECT_EQ(release.target, "A");
    // The release also cancels the expiry timer, so the same directive cannot be released twice.
    EXPECT_EQ(clock.activeTimers(), 0);
    EXPECT_TRUE(state.checkExpiry().released == std::nullopt);

    // Another id replaces the held one: the old released, the new one new.
    state.ingestHeartbeat(replyWith(d1));
    // One transition carries both sides, the directive that ended and the one that starts.
    NodeForceTransition other = state.ingestHeartbeat(replyWith(directiveJson(QStringLiteral("d2"), {QStringLiteral("B")})));
    EXPECT_EQ(other.released->id(), "d1");
    EXPECT_EQ(other.current->id(), "d2");
    EXPECT_TRUE(other.isNew);
}

TEST_F(NodeForceStateTest, CooldownsAndTheExecutionGate) {
    // This directive is not ingested: cooldowns and execution marks work from the one passed in,
    // with its retry time of 120 s.
    auto directive = *NodeForceDirective::tryParse(directiveJson(QStringLiteral("d1"), {QStringLiteral("A")}, 300, 120));
    state.cool(directive, QStringLiteral("A"));
    EXPECT_TRUE(state.inCooldown(QStringLiteral("d1"), QStringLiteral("A")));
    // A cooldown belongs to a directive id and a node together, so another directive may use the
    // same node.
    EXPECT_FALSE(state.inCooldown(QStringLiteral("d2"), QStringLiteral("A")));
    state.markExecuted(directive);
    clock.advance(119s);
    EXPECT_TRUE(state.inCooldown(QStringLiteral("d1"), QStringLiteral("A")));
    EXPECT_FALSE(state.shouldExecuteOnIngest(directive, std::nullopt));
    // Both limits end at exactly 120 s; at 119 s they still held.
    clock.advance(1s);
    EXPECT_FALSE(state.inCooldown(QStringLiteral("d1"), QStringLiteral("A")));
    EXPECT_TRUE(state.shouldExecuteOnIngest(directive, std::nullopt));
}

// The application's own state over its preferences file; the next process's state, over the
// same file, reads the directive, its expiry and the record back.
TEST(NodeForcePrefsTest, TheNextStartReadsTheStoredStateBack) {
    TestApp app;
    Preferences& preferences = app.context().preferences();
    ASSERT_FALSE(preferences.open());
    NodeForceState& state = app.context().nodeForceState();
    state.ingestHeartbeat(replyWith(directiveJson(QStringLiteral("d1"), {QStringLiteral("A"), QStringLiteral("B")}, 120, 60)));
    const NodeForceRestore record{QStringLiteral("Proxy"), QStringLiteral("A"), QStringLiteral("B"), true};
    state.setRestore(record);
    // Reads the file anew on each call. Parsing is told not to throw, so a file that cannot be
    // read or parsed yet counts as empty text and the wait goes on. The entry is itself JSON text,
    // kept as a string under the prefixed key.
    const auto onDisk = [&] {
        QFile file(preferences.filePath());
        const Json all = file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString(), nullptr, false) : Json();
        const std::string key = std::string(Preferences::KEY_PREFIX) + PrefsNodeForceStore::KEY;
        return all.is_object() && all.contains(key) ? all[key].get<std::string>() : std::string();
    };
    ASSERT_TRUE(waitUntil([&] { return onDisk().find("restore") != std::string::npos; }));
    // The ttl of 120 s gives an expiry 120'000 ms ahead. Keys are compared in written order.
    const std::string expected = Json{{"directive", state.directive()->toJson()},
                                      {"exp", app.clock().nowMs() + 120'000},
                                      {"restore", record.toJson()}}
                                     .dump();
    EXPECT_EQ(onDisk(), expected);

    // A second state with a store of its own over the same preferences plays the next process.
    NodeForceState next(app.clock(), std::make_shared<PrefsNodeForceStore>(preferences));
    int transitions = 0;
    next.setOnTransition([&](const NodeForceTransition&) { ++transitions; });
    ASSERT_TRUE(runTask(next.load()));
    ASSERT_TRUE(next.active());
    EXPECT_EQ(*next.active(), *state.active());
    // Equal directives must hash alike, or Qt's hash containers would miss them.
    EXPECT_EQ(qHash(*next.active()), qHash(*state.active()));
    EXPECT_EQ(next.restore(), record);
    EXPECT_EQ(transitions, 0);

    // Its time runs from the stored expiry; the release keeps the record alone.
    app.clock().advance(120s);
    // The first state runs on the same clock and expires in this step too; the counter belongs to
    // the second one.
    EXPECT_EQ(transitions, 1);
    EXPECT_FALSE(next.directive());
    ASSERT_TRUE(waitUntil([&] { return onDisk() == Json{{"restore", record.toJson()}}.dump(); })) << onDisk();
}
