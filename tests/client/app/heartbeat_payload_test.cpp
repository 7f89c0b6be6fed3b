/*
 * Checks how a heartbeat payload is put together from a snapshot and how the values that fill the
 * snapshot are measured. A connected and a disconnected snapshot go through the builder and the
 * delivery buffer under a fixed nonce and a manual clock, so the resulting text can be compared
 * byte for byte with golden files. The other tests take the measuring pieces one at a time and
 * feed them tables of cases that sit on their limits. The tables for the sample clock and the
 * usage tracker run on one shared object from row to row, so the order of their rows is part of
 * the test.
 */
#include "app/heartbeat_payload.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "app/heartbeat_measurements.h"
#include "common/clock.h"
#include "telemetry/analytics.h"
#include "telemetry/heartbeat_delivery.h"

namespace {

using heartbeat_measure::CurrentNode;

// Takes the place of a random nonce, so that two runs stage the same payload text and the golden
// files can match.
constexpr auto HB_TEST_NONCE = "0123456789abcdef0123456789abcdef";

// The folder macro has to expand to a string literal at build time, because QStringLiteral takes
// nothing else.
QString goldenPath(const char* name) { return QDir(QStringLiteral(VEMRA_APP_GOLDEN_DIR)).filePath(QString::fromLatin1(name)); }

// The payload as it leaves: staged under the fixed nonce and sent 12 s later.
std::string sentPayload(const HeartbeatSnapshot& snapshot) {
    // The buffer reads its time from this clock, so the advance between stage and withDelivery is
    // the whole age the delivery block can show.
    ManualClock clock;
    HeartbeatDeliveryBuffer buffer(clock, [] { return QString::fromLatin1(HB_TEST_NONCE); });
    const Json staged = buffer.stage(heartbeat_payload::build(snapshot));
    clock.advance(std::chrono::seconds{12});
    // The indentation of two and the closing newline are part of the compared text, so the golden
    // files have to carry both.
    return buffer.withDelivery(staged).dump(2) + "\n";
}

// Fills the optional parts as well, to give the wide form of the payload. The disconnected
// snapshot starts from this one, so a change here can reach both golden files.
HeartbeatSnapshot connectedSnapshot() {
    HeartbeatSnapshot s;
    s.subscriptionRefresh = Json{{"version", 1}, {"revision", 4}, {"applied_revision", 3}, {"status", "refreshing"}};
    s.connected = true;
    s.appState = heartbeat_payload::appState(false, true, true);
    s.vpnSession = Json{{"v", 1}, {"id", "5d41402abc4b2a76b9719d911017c592"}, {"started_at_ms", 1735689000000}, {"elapsed_s", 600}};
    s.dlToken = QStringLiteral("Abc123XYZ");
    s.events = {Json{{"e", "conn_result"}, {"ok", 1}, {"phase", "done"}, {"round", 1}},
                Json{{"e", "session_probe"}, {"measurement_scope", "session"}, {"verdict", "ok"}}};
    s.mode = Mode::rule;
    s.tun = false;
    s.node = CurrentNode{QStringLiteral("Proxy"), QStringLiteral("Tokyo 1"), true};
    s.nodeRttMs = 87;
    s.upDelta = 2048;
    s.downDelta = 65536;
    // The window of 45000 ms lets the proxy and traffic keys go out; a test below clears it to
    // show that they vanish without it.
    s.proxySample = HeartbeatSnapshot::ProxySample{1024, 32768, TrafficSampleMeta{QStringLiteral("cre66i9s-0001"), 45000}};
    s.retentionEvents = {Json{{"event_type", "client_active_daily_v2"}, {"activity_date", "2025-01-01"}}};
    s.schedulerReceipts = {Json{{"event_id", "r-1"}, {"stage", "applied"}}};
    s.networkType = QStringLiteral("wifi");
    s.appVersion = QStringLiteral("1.4.2");
    s.osVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    s.endpointId = 3;
    s.endpointRttMs = 140;
    s.schedulerCapabilities = {QStringLiteral("scheduler-v1"), QStringLiteral("network-observation-v1"),
                               QStringLiteral("scheduler-v2"), QStringLiteral("scheduler-cohort-v1"),
                               QStringLiteral("scheduler-routes-v1")};
    s.sessionCapabilities = {QStringLiteral("session-policy-v1"), QStringLiteral("session-native-v2"),
                             QStringLiteral("session-end-v1"), QStringLiteral("session-ux-v1")};
    s.schedulerContext = QStringLiteral("ctx-7");
    s.networkScope = Json{{"network_scope", {{"token", "nw-1"}}}};
    s.fallbackFields = Json{{"gw_tier", "primary"}, {"attempt_count", 2}};
    return s;
}

// Takes away what belongs to a connection and leaves the rest, such as mode, versions and
// capabilities, at the connected values.
HeartbeatSnapshot disconnectedSnapshot() {
    HeartbeatSnapshot s = connectedSnapshot();
    s.subscriptionRefresh.reset();
    s.connected = false;
    s.appState = heartbeat_payload::appState(false, false, false);
    s.vpnSession.reset();
    s.dlToken.reset();
    s.events.clear();
    s.node.reset();
    s.nodeRttMs = 87;  // measured earlier; a beat without a node leaves it out
    s.upDelta = 0;
    s.downDelta = 0;
    s.proxySample.reset();
    s.retentionEvents.clear();
    s.schedulerReceipts.clear();
    // The round-trip time stays at 140, so the golden file also fixes what is written when there
    // is a time but no endpoint id.
    s.endpointId.reset();
    s.networkScope = Json::object();
    s.fallbackFields = Json::object();
    s.networkType = QStringLiteral("unknown");
    return s;
}

TEST(HeartbeatPayload, MatchesTheCommittedGoldenFiles) {
    const struct {
        const char* file;
        HeartbeatSnapshot snapshot;
    } cases[] = {
        {"heartbeat_connected.json", connectedSnapshot()},
        {"heartbeat_disconnected.json", disconnectedSnapshot()},
    };
    for (const auto& c : cases) {
        QFile file(goldenPath(c.file));
        // VEMRA_WRITE_GOLDEN=1 writes the files anew after a deliberate change of the format.
        if (qEnvironmentVariableIsSet("VEMRA_WRITE_GOLDEN")) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray::fromStdString(sentPayload(c.snapshot)));
            // The same QFile is opened again for reading below, and Qt refuses to open a file that
            // is still open.
            file.close();
        }
        // A run that writes the files goes on to this comparison too, so it also reads back what
        // it has just written.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.file;
        // Neither open uses the Text flag, so line ends count as bytes: a copy of the golden file
        // with CRLF line ends would not match.
        EXPECT_EQ(sentPayload(c.snapshot), file.readAll().toStdString()) << c.file;
    }
}

// Clears the window alone. The sample still holds its 1024 and 32768 bytes, yet all four keys must
// go together, because a delta without a known span cannot be turned into a rate.
TEST(HeartbeatPayload, ProxyDeltasGoOnlyWithAWindowedSample) {
    HeartbeatSnapshot s = connectedSnapshot();
    s.proxySample->meta.windowMs.reset();
    const Json payload = heartbeat_payload::build(s);
    for (const char* key : {"proxy_up_delta", "proxy_down_delta", "traffic_sample_id", "traffic_window_ms"}) {
        EXPECT_FALSE(payload.contains(key)) << key;
    }
    // A time of 0 counts as not measured: endpoint_rtt is left out, while endpoint_ok stays
    // because it does not depend on the time.
    s.endpointRttMs = 0;
    EXPECT_FALSE(heartbeat_payload::build(s).contains("endpoint_rtt"));
    EXPECT_TRUE(heartbeat_payload::build(s).contains("endpoint_ok"));
}

// Connecting wins whatever the other two flags say. After that connected picks the pair, active or
// background against open_idle or tray_idle, and the window picks within the pair.
TEST(HeartbeatPayload, AppStateFollowsCoreAndWindow) {
    const struct {
        bool connecting, connected, inFront;
        const char* state;
    } cases[] = {
        {true, true, true, "connecting"},    {true, false, false, "connecting"}, {false, true, true, "active"},
        {false, true, false, "background"},  {false, false, true, "open_idle"},  {false, false, false, "tray_idle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(heartbeat_payload::appState(c.connecting, c.connected, c.inFront), QString::fromLatin1(c.state));
    }
}

TEST(TrafficSampleClock, NamesSamplesAndKeepsOnlyPlausibleWindows) {
    TrafficSampleClock clock;
    // The first part of the sample id is this start in microseconds written in base 36:
    // 1,000,000,000,000 becomes cre66i9s.
    const WallTime start{Micros{1'000'000'000'000}};
    const TrafficSampleMeta first = clock.next(start);
    EXPECT_EQ(first.sampleId, QStringLiteral("cre66i9s-0000"));
    EXPECT_FALSE(first.windowMs);
    const struct {
        qint64 afterMs;
        std::optional<qint64> window;
    } steps[] = {{5'000, 5'000}, {4'999, std::nullopt}, {300'000, 300'000}, {300'001, std::nullopt}, {45'000, 45'000}};
    WallTime at = start;
    for (const auto& step : steps) {
        // Time adds up from step to step, so a window runs from the sample before and not from the
        // start. A refused window still moves that point: after the 4,999 ms step the next one
        // measures exactly 300,000. Both limits, 5,000 and 300,000, are themselves accepted.
        at += Millis{step.afterMs};
        EXPECT_EQ(clock.next(at).windowMs, step.window) << step.afterMs;
    }
    // The first sample and the five steps used the numbers 0000 to 0005; samples without a window
    // take a number as well.
    EXPECT_TRUE(clock.next(at + Millis{6000}).sampleId.endsWith(QStringLiteral("-0006")));
}

TEST(ProxyUsageTracker, SumsGrowthPerBusinessDay) {
    ProxyUsageTracker tracker;
    const QString day = QStringLiteral("2025-01-01");
    const struct {
        qint64 up, down;
        QString day;
        std::pair<qint64, qint64> deltas;
        qint64 dayBytes;
        bool reached;
    } steps[] = {
        {500'000, 900'000, day, {0, 0}, 0, false},           // the first sample only primes
        {500'100, 916'283, day, {100, 16'283}, 16'383, false},
        {500'101, 916'283, day, {1, 0}, 16'384, true},
        {40, 60, day, {40, 60}, 16'484, true},                // the core restarted its counters
        {50, 60, QStringLiteral("2025-01-02"), {10, 0}, 10, false},
    };
    // Growth is taken against the step before. In the second row 100 up and 16,283 down make
    // 16,383, one byte short of the threshold, and the third row adds that byte. In the fourth the
    // counters fall, so the new readings 40 and 60 count in full: 16,384 + 100 = 16,484. The last
    // row opens a new day with 50 - 40 = 10.
    for (const auto& step : steps) {
        EXPECT_EQ(tracker.accept(step.up, step.down, step.day), step.deltas) << step.up;
        EXPECT_EQ(tracker.bytesForDay(step.day), step.dayBytes) << step.up;
        EXPECT_EQ(tracker.reachedThreshold(step.day), step.reached) << step.up;
    }
    // The tracker keeps one day at a time: after the step for the next day the 16,484 bytes of
    // this one are gone.
    EXPECT_EQ(tracker.bytesForDay(day), 0);
}

// 1735689600 is midnight UTC on 2025-01-01, so eight hours earlier is midnight at UTC+8. One
// second before that still belongs to 2024-12-31, and 15:00 UTC is 23:00 at UTC+8, still the same
// day.
TEST(HeartbeatMeasure, BusinessDayIsTheDateAtUtcPlusEight) {
    const struct {
        qint64 unixSeconds;
        const char* day;
    } cases[] = {{1735689600 - 8 * 3600 - 1, "2024-12-31"}, {1735689600 - 8 * 3600, "2025-01-01"}, {1735689600 + 15 * 3600, "2025-01-01"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Analytics::businessDayFor(WallTime{std::chrono::seconds{c.unixSeconds}}), QString::fromLatin1(c.day));
    }
}

// An empty now stands for a group that has made no choice yet, which the current-node cases need.
Group hbGroup(GroupType type, const char* name, std::optional<QString> now, std::vector<Proxy> all = {}) {
    Group g;
    g.type = type;
    g.name = QString::fromLatin1(name);
    g.now = std::move(now);
    g.all = std::move(all);
    return g;
}

// GLOBAL points to Proxy, which makes Proxy the main group. Its choice Auto is a URLTest group, so
// the walk goes on to Oslo and marks the node as automatic. A stored pick goes before the group's
// own choice: Tokyo ends the walk unmarked, while a stored Auto is followed to Oslo again. A walk
// that meets a group without a choice gives no node at all.
TEST(HeartbeatMeasure, CurrentNodeOfTheMainGroup) {
    const std::vector<Group> groups = {
        hbGroup(GroupType::Selector, "GLOBAL", QStringLiteral("Proxy")),
        hbGroup(GroupType::Selector, "Proxy", QStringLiteral("Auto"),
                {Proxy{QStringLiteral("Tokyo"), QStringLiteral("Vless"), {}}, Proxy{QStringLiteral("Oslo"), QStringLiteral("Hysteria2"), {}}}),
        hbGroup(GroupType::URLTest, "Auto", QStringLiteral("Oslo")),
    };
    SelectedMap picked;
    picked.insert({QStringLiteral("Proxy"), QStringLiteral("Tokyo")});
    SelectedMap pickedAuto;
    pickedAuto.insert({QStringLiteral("Proxy"), QStringLiteral("Auto")});
    const std::vector<Group> idleAuto = {hbGroup(GroupType::Selector, "Proxy", QStringLiteral("Auto")),
                                         hbGroup(GroupType::URLTest, "Auto", std::nullopt)};
    const struct {
        std::vector<Group> groups;
        SelectedMap selected;
        std::optional<CurrentNode> node;
    } cases[] = {
        {{}, {}, std::nullopt},
        {groups, {}, CurrentNode{QStringLiteral("Proxy"), QStringLiteral("Oslo"), true}},
        {groups, picked, CurrentNode{QStringLiteral("Proxy"), QStringLiteral("Tokyo"), false}},
        {groups, pickedAuto, CurrentNode{QStringLiteral("Proxy"), QStringLiteral("Oslo"), true}},
        {{hbGroup(GroupType::Selector, "GLOBAL", QStringLiteral("DIRECT"))}, {}, CurrentNode{QStringLiteral("GLOBAL"), QStringLiteral("DIRECT"), false}},
        {idleAuto, {}, std::nullopt},
        {{hbGroup(GroupType::Selector, "Proxy", std::nullopt)}, {}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(heartbeat_measure::currentNode(cases[i].groups, cases[i].selected), cases[i].node) << i;
    }
    EXPECT_EQ(heartbeat_measure::transportOfNode(groups, QStringLiteral("Nowhere")), NodeTransport::unknown);
}

// The accepted form is bracketed from both sides: 5 characters are too few, 32 pass and 33 do not.
// Blanks around the token are trimmed, but one inside it, or a character outside ASCII, refuses
// the whole token.
TEST(HeartbeatMeasure, DownloadTokenIsReadOnlyWhenWellFormed) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dl_token"));
    const struct {
        std::optional<QByteArray> content;
        std::optional<QString> token;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QByteArray("abc12"), std::nullopt},
        {QByteArray("abc 123XYZ"), std::nullopt},
        {QByteArray(" Abc123XYZ\n"), QStringLiteral("Abc123XYZ")},
        {QByteArray(32, 'a'), QString(32, u'a')},
        {QByteArray(33, 'a'), std::nullopt},
        {QByteArray("t\xc3\xa9st123"), std::nullopt},
    };
    for (const auto& c : cases) {
        // Each row starts without the file, so the row with no content reads a path that is really
        // missing.
        QFile::remove(path);
        if (c.content) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file closes at the end of this block, so the bytes are on disk before
            // readDlToken opens the path.
            file.write(*c.content);
        }
        EXPECT_EQ(heartbeat_measure::readDlToken(path), c.token) << c.content.value_or("<none>").toStdString();
    }
    heartbeat_measure::clearDlToken(path);
    EXPECT_FALSE(QFile::exists(path));
    heartbeat_measure::clearDlToken(path);  // a missing file is no failure
}

}  // namespace
