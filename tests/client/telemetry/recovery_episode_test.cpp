// The recovery episode: its rows, its terminals and the replay of its checkpoints, with
// deterministic identities.

#include <gtest/gtest.h>

#include <random>

#include "client/telemetry/recovery_fixtures.h"
#include "telemetry/recovery_episode.h"

namespace recovery_episode_test {
namespace {

using recovery_fixtures::errorOf;

// Scopes are 32 hex digits; a text of 31 is refused by begin. An episode keeps the scope it began
// with, and a later call that brings OTHER_SCOPE ends it as clock_scope_lost.
const QString SCOPE = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString OTHER_SCOPE = QStringLiteral("fedcba9876543210fedcba9876543210");
// Not zero, so that absolute and elapsed times cannot be confused: an event at START + 50 has
// last_ms 1050 but elapsed_ms 50.
constexpr qint64 START = 1000;

// Hex digits counting up from `seed`, one text per call.
RecoveryEpisode::NewHex counter(int seed = 1) {
    // The count is shared because std::function copies its lambda: copies of one generator go on
    // with the same sequence instead of repeating identities. Asked for 16 bytes, the first call
    // gives 31 zeros and a 1.
    auto next = std::make_shared<int>(seed);
    return [next](int bytes) { return QStringLiteral("%1").arg((*next)++, bytes * 2, 16, QLatin1Char('0')); };
}

// The number in hex, padded to the 32 lowercase digits an action id must have. The same n names
// the same action, which is how tests repeat one on purpose.
QString action(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }

// A complete set of valid arguments for RecoveryEpisode::begin. A test changes just the field it
// is about and then calls the object, so a refusal can come only from that field.
struct Begin {
    QString appBuild = QStringLiteral("build-7");
    QString appVersion = QStringLiteral("2.1.0");
    QString scope = SCOPE;
    qint64 bucket = 5;
    qint64 start = START;
    QString platform = QStringLiteral("windows");
    QString product = QStringLiteral("vemra");
    qint64 percent = 100;
    std::optional<QString> environment = QStringLiteral("production");

    // The default argument is evaluated anew for each call, so every episode begun without its own
    // generator gets the identities 1, 2 and so on, independent of earlier tests.
    RecoveryEpisode operator()(RecoveryEpisode::NewHex hex = counter()) const {
        return RecoveryEpisode::begin(appBuild, appVersion, scope, bucket, start, platform, product, percent,
                                      environment, RecoveryTrigger::dataPlaneLost, std::move(hex));
    }
};

// Joins the keys in iteration order, each followed by a comma, so one comparison checks which keys
// there are and also their order. The expected text is not alphabetical, so this relies on Json
// keeping insertion order.
std::string keysOf(const Json& object) {
    std::string keys;
    for (const auto& [key, value] : object.items()) {
        keys += key + ",";
    }
    return keys;
}

// Rows are compared as text because the JSON library's own equality treats 1 and 1.0 as equal and
// would let a changed number type pass.
std::string dumpRows(const QList<Json>& rows) {
    Json list = Json::array();
    for (const Json& row : rows) {
        list.push_back(row);
    }
    return list.dump();
}

TEST(RecoveryEpisode, BeginEmitsTheLostRowWithTheContextInOrder) {
    const RecoveryEpisode episode = Begin{}();
    const QList<Json> rows = episode.events();
    ASSERT_EQ(rows.size(), 1);
    const Json& row = rows[0];
    EXPECT_EQ(keysOf(row), "event_id,flow,flow_id,platform,app_ver,seq,step,outcome,elapsed_ms,detail,");
    // The flow takes the first identity and the lost row the second, hence 01 for flow_id and 02
    // here. An event id has 64 digits, a flow id 32.
    EXPECT_EQ(row["event_id"], std::string(62, '0') + "02");
    EXPECT_EQ(row["flow_id"], std::string(30, '0') + "01");
    EXPECT_EQ(row["seq"], 1);
    // Comparing with 1 would also hold for 1.0, so the integer type is checked on its own.
    EXPECT_TRUE(row["seq"].is_number_integer());
    EXPECT_EQ(row["step"], "recovery_lost");
    EXPECT_EQ(row["elapsed_ms"], 0);
    // Compared as dumped text, which pins the order of the keys and the number types along with
    // the values.
    EXPECT_EQ(row["detail"].dump(),
              R"({"contract":"recovery_v1","telemetry_environment":"production","measurement_scope":"session",)"
              R"("collection":"full","sample_percent":100,"product":"vemra","app_build":"build-7",)"
              R"("clock_scope":"0123456789abcdef0123456789abcdef","trigger":"data_plane_lost","prior_verified":true,)"
              R"("window_ms":180000,"attempts":0})");
    EXPECT_FALSE(episode.finished());
}

// Each case spoils one argument, or the identity generator, and names the error expected from
// begin. Context, flow identity and event identities have their own messages.
TEST(RecoveryEpisode, BeginRefusesBadInput) {
    struct Case {
        const char* name;
        std::function<void(Begin&)> change;
        RecoveryEpisode::NewHex hex;
        const char* error;
    };
    // The first call, for the flow, gives all a and every later one all b. Each text has the right
    // length, so it is the repetition among the event identities that gets refused.
    const auto sameEvents = [] {
        auto calls = std::make_shared<int>(0);
        return [calls](int bytes) { return QString(bytes * 2, QLatin1Char((*calls)++ == 0 ? 'a' : 'b')); };
    };
    const Case cases[] = {
        {"linux", [](Begin& b) { b.platform = QStringLiteral("linux"); }, counter(), "Invalid recovery context"},
        {"product", [](Begin& b) { b.product = QStringLiteral("Vemra"); }, counter(), "Invalid recovery context"},
        {"version", [](Begin& b) { b.appVersion = QString(33, QLatin1Char('1')); }, counter(),
         "Invalid recovery context"},
        {"scope", [](Begin& b) { b.scope = QString(31, QLatin1Char('1')); }, counter(), "Invalid recovery context"},
        {"bucket", [](Begin& b) { b.bucket = 100; }, counter(), "Invalid recovery context"},
        {"environment", [](Begin& b) { b.environment = QStringLiteral("prod"); }, counter(),
         "Invalid recovery context"},
        {"start", [](Begin& b) { b.start = -1; }, counter(), "Invalid recovery context"},
        {"flow", [](Begin&) {}, [](int) { return QString(31, QLatin1Char('1')); }, "Invalid recovery identity"},
        {"events", [](Begin&) {}, sameEvents(), "Invalid recovery event identities"},
    };
    for (const Case& c : cases) {
        // A new Begin for each case keeps one case's change from leaking into the next.
        Begin begin;
        c.change(begin);
        // errorOf returns an empty text when nothing is thrown, so a case that is wrongly accepted
        // fails here too.
        EXPECT_EQ(errorOf([&] { begin(c.hex); }), c.error) << c.name;
    }
}

TEST(RecoveryEpisode, UnsampledEpisodeEmitsNoRowsButRunsItsCourse) {
    Begin begin;
    // At 0 percent the episode is outside the sample. Its state still advances: after an action,
    // 20000 bytes lie within the accepted range and close it as restored, which the checkpoint
    // records although there are no rows.
    begin.percent = 0;
    RecoveryEpisode episode = begin();
    episode.repairStarted(action(1), START + 10, SCOPE);
    episode.verifiedTraffic(20000, START + 20, SCOPE);
    EXPECT_TRUE(episode.events().isEmpty());
    EXPECT_TRUE(episode.finished());
    EXPECT_EQ(episode.checkpoint()["terminal"].dump(), R"({"result":"restored","proof_bytes":20000})");
}

// Runs each course on a new episode and checks the clock in its checkpoint, then the terminal row.
// The byte cases sit on both sides of the limits: 16384 and 1048576 close the episode, 16383 and
// 1048577 leave it open.
TEST(RecoveryEpisode, TerminalsFollowTheirTable) {
    struct Case {
        const char* name;
        std::function<void(RecoveryEpisode&)> run;
        const char* result;  // null: still open
        const char* outcome;
        // Empty means that the terminal row must not carry elapsed_ms at all, as when the clock or
        // the observation was lost.
        std::optional<qint64> elapsed;
        // The checkpoint's last_ms afterwards. It moves even when the traffic proves nothing
        // (16383 bytes at START + 70), but a call from another scope or an earlier time leaves it
        // where it was.
        qint64 lastMs;
    };
    // Copies n and at into the returned function, since it runs later in the loop, when this
    // call's parameters are gone.
    const auto act = [](int n, qint64 at) { return [=](RecoveryEpisode& e) { e.repairStarted(action(n), at, SCOPE); }; };
    const Case cases[] = {
        {"natural 16384", [](RecoveryEpisode& e) { e.verifiedTraffic(16384, START + 50, SCOPE); }, "natural_restored",
         "ok", 50, START + 50},
        {"restored 1048576",
         [&](RecoveryEpisode& e) {
             // The earlier action is what makes the result restored; the same kind of traffic
             // without one gives natural_restored.
             act(1, START + 10)(e);
             e.verifiedTraffic(1048576, START + 60, SCOPE);
         },
         "restored", "ok", 60, START + 60},
        {"16383 stays open", [](RecoveryEpisode& e) { e.verifiedTraffic(16383, START + 70, SCOPE); }, nullptr, nullptr,
         {}, START + 70},
        {"1048577 stays open", [](RecoveryEpisode& e) { e.verifiedTraffic(1048577, START + 80, SCOPE); }, nullptr,
         nullptr, {}, START + 80},
        {"deadline", act(1, START + 180000), "deadline", "timeout", 180000, START + 180000},
        {"other scope", [](RecoveryEpisode& e) { e.repairStarted(action(1), START + 5, OTHER_SCOPE); },
         "clock_scope_lost", "skip", {}, START},
        {"earlier",
         [&](RecoveryEpisode& e) {
             // The second action comes at 1010 after the clock had reached 1020. Time going
             // backwards is taken as a lost clock, and last_ms stays 1020.
             act(1, START + 20)(e);
             act(2, START + 10)(e);
         },
         "clock_scope_lost", "skip", {}, START + 20},
        {"failed", [](RecoveryEpisode& e) { e.stop(RecoveryStop::failed, START + 30, SCOPE); }, "failed", "fail", 30,
         START + 30},
        {"user stop", [](RecoveryEpisode& e) { e.stop(RecoveryStop::userStop, START + 31, SCOPE); }, "user_stop",
         "cancel", 31, START + 31},
        {"context", [](RecoveryEpisode& e) { e.stop(RecoveryStop::contextChanged, START + 32, SCOPE); },
         "context_changed", "cancel", 32, START + 32},
        {"observation", [](RecoveryEpisode& e) { e.stop(RecoveryStop::observationLost, START + 33, SCOPE); },
         "observation_lost", "skip", {}, START + 33},
        {"gap", [](RecoveryEpisode& e) { e.endObservationGap(); }, "observation_lost", "skip", {}, START},
    };
    for (const Case& c : cases) {
        RecoveryEpisode episode = Begin{}();
        c.run(episode);
        EXPECT_EQ(episode.checkpoint()["last_ms"], c.lastMs) << c.name;
        if (!c.result) {
            EXPECT_FALSE(episode.finished()) << c.name;
            // Open cases must stop here: their last row is no terminal, and building a std::string
            // from their null outcome below would be undefined.
            continue;
        }
        ASSERT_TRUE(episode.finished()) << c.name;
        const Json terminal = episode.events().back();
        // The terminal's seq is 3 even where no repair was started, as in the gap case, so it must
        // not be derived from the number of actions.
        EXPECT_EQ(terminal["seq"], 3) << c.name;
        EXPECT_EQ(terminal["step"], "recovery_terminal") << c.name;
        EXPECT_EQ(terminal["outcome"], c.outcome) << c.name;
        EXPECT_EQ(terminal["detail"]["result"], c.result) << c.name;
        // Checks both directions: the key must be there when a time is expected and missing when
        // it is not.
        EXPECT_EQ(terminal.contains("elapsed_ms"), c.elapsed.has_value()) << c.name;
        if (c.elapsed) {
            EXPECT_EQ(terminal["elapsed_ms"], *c.elapsed) << c.name;
        }
        const bool proven = std::string(c.outcome) == "ok";
        // Proof belongs to the ok outcomes only; any other terminal that carried it would claim
        // traffic nobody verified.
        EXPECT_EQ(terminal["detail"].contains("proof"), proven) << c.name;
        if (proven) {
            EXPECT_EQ(terminal["detail"]["proof"], "tunnel_16k_v1") << c.name;
            EXPECT_TRUE(terminal["detail"]["verified_bytes"].is_number_integer()) << c.name;
        }
    }
}

TEST(RecoveryEpisode, ActionsAreCountedOnceAndCappedAtAThousand) {
    RecoveryEpisode episode = Begin{}();
    episode.repairStarted(action(1), START + 5, SCOPE);
    // The same action id at a later time is ignored altogether: attempts stays 1 and last_ms stays
    // at START + 5.
    episode.repairStarted(action(1), START + 9, SCOPE);
    EXPECT_EQ(episode.attempts(), 1);
    EXPECT_EQ(episode.checkpoint()["last_ms"], START + 5);
    ASSERT_EQ(episode.events().size(), 2);
    EXPECT_EQ(episode.events()[1]["step"], "recovery_started");
    EXPECT_EQ(episode.events()[1]["elapsed_ms"], 5);
    EXPECT_EQ(episode.events()[1]["detail"]["attempts"], 1);
    // Adds 999 new ids to the first, which makes exactly 1000. They share one timestamp, so equal
    // times are accepted; only going back is not.
    for (int n = 2; n <= 1000; ++n) {
        episode.repairStarted(action(n), START + 10, SCOPE);
    }
    EXPECT_EQ(episode.attempts(), 1000);
    EXPECT_FALSE(episode.finished());
    // The action past the limit is not counted but closes the episode as observation_lost.
    episode.repairStarted(action(1001), START + 11, SCOPE);
    ASSERT_TRUE(episode.finished());
    EXPECT_EQ(episode.events().back()["detail"]["result"], "observation_lost");
    // The episode is already finished here, and a malformed id still throws, so the id is checked
    // before the state.
    EXPECT_EQ(errorOf([&] { episode.repairStarted(QStringLiteral("xyz"), START + 12, SCOPE); }),
              "Invalid recovery action");
    // Needs an id with a letter, since digits alone would not change in upper case. Hex 0xa
    // becomes A, which is refused.
    EXPECT_EQ(errorOf([&] { Begin{}().repairStarted(action(0xa).toUpper(), START, SCOPE); }), "Invalid recovery action");
}

// A checkpoint of a restored episode after one action, to spoil in each case.
Json restoredCheckpoint() {
    // Actions at 1010 and 1020 and the terminal at 1030 give the cases two entries to swap or
    // repeat, and times to contradict.
    RecoveryEpisode episode = Begin{}();
    episode.repairStarted(action(1), START + 10, SCOPE);
    episode.repairStarted(action(2), START + 20, SCOPE);
    episode.verifiedTraffic(20000, START + 30, SCOPE);
    return episode.checkpoint();
}

// Each case breaks one rule of a valid checkpoint and expects the matching message. The times show
// the bounds: an action at 181000, the end of the window, is too late, and a last_ms of 1015 lies
// before the second action at 1020.
TEST(RecoveryEpisode, RestoreRefusesSpoiledCheckpoints) {
    struct Case {
        const char* name;
        std::function<void(Json&)> spoil;
        // An empty text means that restore must succeed, as it does when the optional environment
        // is left out.
        const char* error;
    };
    const Case cases[] = {
        {"extra key", [](Json& c) { c["extra"] = 1; }, "Invalid recovery checkpoint"},
        {"missing key", [](Json& c) { c.erase("bucket"); }, "Invalid recovery checkpoint"},
        {"environment", [](Json& c) { c["telemetry_environment"] = "prod"; }, "Invalid recovery checkpoint"},
        {"no environment", [](Json& c) { c.erase("telemetry_environment"); }, ""},
        {"double", [](Json& c) { c["start_ms"] = 1000.0; }, "Invalid recovery checkpoint"},
        {"not a map", [](Json& c) { c = Json::array(); }, "Invalid recovery checkpoint"},
        {"out of order", [](Json& c) { std::swap(c["actions"][0], c["actions"][1]); }, "Invalid recovery actions"},
        {"past window", [](Json& c) { c["actions"][1]["at_ms"] = START + 180000; }, "Invalid recovery actions"},
        {"repeated", [](Json& c) { c["actions"][1]["id"] = c["actions"][0]["id"]; }, "Invalid recovery actions"},
        {"action key", [](Json& c) { c["actions"][0]["x"] = 1; }, "Invalid recovery actions"},
        {"bad id", [](Json& c) { c["actions"][0]["id"] = "x"; }, "Invalid recovery checkpoint"},
        {"clock", [](Json& c) { c["last_ms"] = START + 15; }, "Invalid recovery clock"},
        {"open expired",
         [](Json& c) {
             // Without a terminal the episode counts as open, yet its clock stands at 181000, the
             // full 180000 ms after the start. An open episode must not have reached its deadline.
             c["terminal"] = nullptr;
             c["last_ms"] = START + 180000;
         },
         "Open expired checkpoint"},
        {"terminal shape", [](Json& c) { c["terminal"] = "restored"; }, "Invalid recovery terminal"},
        {"early deadline", [](Json& c) { c["terminal"] = {{"result", "deadline"}}; },
         "Invalid recovery terminal evidence"},
        {"failed with proof", [](Json& c) { c["terminal"]["result"] = "failed"; },
         "Invalid recovery terminal evidence"},
        {"proof too small", [](Json& c) { c["terminal"]["proof_bytes"] = 16383; }, "Invalid recovery terminal evidence"},
        {"restored without actions", [](Json& c) { c["actions"] = Json::array(); }, "Invalid recovery action count"},
        {"natural with actions", [](Json& c) { c["terminal"]["result"] = "natural_restored"; },
         "Invalid recovery action count"},
        {"lost", [](Json& c) { c["terminal"] = {{"result", "lost"}}; }, "Unknown recovery result"},
    };
    for (const Case& c : cases) {
        Json checkpoint = restoredCheckpoint();
        c.spoil(checkpoint);
        EXPECT_EQ(errorOf([&] { RecoveryEpisode::restore(checkpoint); }), c.error) << c.name;
    }
}

// Random courses of an episode: every checkpoint along the way replays to the same text and rows.
TEST(RecoveryEpisode, CheckpointsReplayToTheCharacter) {
    // The fixed seed gives the same courses on every run with the same standard library, so a
    // failing round can be repeated.
    std::mt19937 random(20261217);
    for (int round = 0; round < 300; ++round) {
        Begin begin;
        begin.percent = std::uniform_int_distribution<int>(0, 100)(random);
        begin.bucket = std::uniform_int_distribution<int>(0, 99)(random);
        // Every third round goes without an environment, so the checkpoint form that lacks the key
        // is replayed as well.
        if (round % 3 == 0) {
            begin.environment.reset();
        }
        RecoveryEpisode episode = begin(counter(round * 10 + 1));
        qint64 now = START;
        const int steps = std::uniform_int_distribution<int>(0, 12)(random);
        for (int step = 0; step < steps; ++step) {
            // Up to 5 ms backwards reaches the lost clock, and steps of up to 40000 ms let longer
            // courses pass the 180000 ms window.
            now += std::uniform_int_distribution<int>(-5, 40000)(random);
            const int kind = std::uniform_int_distribution<int>(0, 19)(random);
            // Kind 0, one step in twenty, is a repair from another scope, because it also falls
            // under the first branch below.
            const QString& scope = kind == 0 ? OTHER_SCOPE : SCOPE;
            if (kind < 12) {
                // Only six ids for up to twelve steps, so repeated actions turn up.
                episode.repairStarted(action(std::uniform_int_distribution<int>(1, 6)(random)), now, scope);
            } else if (kind < 16) {
                // The range reaches past both limits, 16384 and 1048576, so accepted and ignored
                // amounts both occur.
                episode.verifiedTraffic(std::uniform_int_distribution<int>(16000, 1048600)(random), now, scope);
            } else if (kind < 19) {
                episode.stop(RecoveryStop(std::uniform_int_distribution<int>(0, 3)(random)), now, scope);
            } else {
                episode.endObservationGap();
            }
            // The loop does not stop when the episode finishes; calls made after its end must
            // leave a checkpoint that replays too.
            const Json checkpoint = episode.checkpoint();
            // Goes through text and back, so anything lost in writing or parsing shows up as a
            // difference.
            const RecoveryEpisode rebuilt = RecoveryEpisode::restore(Json::parse(checkpoint.dump()));
            ASSERT_EQ(rebuilt.checkpoint().dump(), checkpoint.dump()) << round;
            ASSERT_EQ(dumpRows(rebuilt.events()), dumpRows(episode.events())) << round;
            ASSERT_EQ(rebuilt.finished(), episode.finished()) << round;
        }
    }
}

}  // namespace
}  // namespace recovery_episode_test
