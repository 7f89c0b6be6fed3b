// The product-analytics client over a test application: its preferences file in the temporary
// home, the real gateway client, the test back end's intake "/2/httpapi" reached over TLS under
// the test CA, the manual clock for the tick, the time-outs and the business days, and the fake
// install marker.

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include "app/app_context.h"
#include "common/string_extension.h"
#include "gateway/gateway_client.h"
#include "platform/fake/fake_install_marker.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/recording_account_guard_env.h"
#include "support/test_app.h"
#include "telemetry/analytics.h"

namespace analytics_test {
namespace {

using std::chrono::seconds;
using test_backend::AnalyticsIntake;

constexpr auto INSTALL_ID = "install-analytics-1";

class AnalyticsTest : public testing::Test {
protected:
    TestApp app{TestApp::Backend::started};
    QStringList lines;
    // Declared after app and lines because it uses services taken from app and its log callback
    // writes to lines; both have to outlive it.
    std::unique_ptr<Analytics> analytics;

    Preferences& preferences() { return app.context().preferences(); }
    AnalyticsIntake& intake() { return app.backend()->analytics(); }

    // open() gives a value that tests true on failure, hence ASSERT_FALSE. The preferences must be
    // open before a test seeds them, which happens ahead of start().
    void SetUp() override { ASSERT_FALSE(preferences().open()); }
    void TearDown() override {
        analytics.reset();
        app.backend()->clearRules();
    }

    // Builds the client without initialising it. The adjust callback changes the settings before
    // construction, so a test can blank the key or swap the URLs. When a client already exists,
    // the new one is constructed before the old one is destroyed.
    void make(const std::function<void(AnalyticsSettings&)>& adjust = {}) {
        Analytics::Services services = app.analyticsServices();
        if (adjust) {
            adjust(services.settings);
        }
        analytics = std::make_unique<Analytics>(services);
    }
    // init() reads the stored queues and may deliver from them at once, so lists that a test wants
    // loaded have to be in the preferences before this call. An install id set beforehand allows
    // that delivery; without one the events stay queued.
    void start(const std::function<void(AnalyticsSettings&)>& adjust = {}) {
        make(adjust);
        ASSERT_TRUE(runTask(analytics->init(QStringLiteral("3.1.0"), [this](const QString& line) { lines << line; })));
    }
    void setInstallId(const QString& id = QString::fromLatin1(INSTALL_ID)) {
        ASSERT_TRUE(preferences().setString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY), id));
    }
    bool logged(const QString& line) const { return lines.contains(line); }
    bool loggedStartingWith(const QString& prefix) const {
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.startsWith(prefix); });
    }
    // Sends `n` ordinary events without flushing any (no install id yet), then sets the id.
    void queueWithoutDelivery(int n) {
        // The caller must not have set an install id yet, and sets it once the queue is filled.
        // The numbered names e0, e1 and so on show later which end of the queue was trimmed.
        for (int i = 0; i < n; ++i) {
            analytics->track(QStringLiteral("e%1").arg(i));
        }
    }
    int requests() { return int(intake().requests().size()); }
    // Valid only after at least one request has arrived, because last() on an empty list is
    // undefined; wait on requests() first.
    Json lastBody() { return intake().requests().last().json(); }
    // Advances the manual clock by the tick and lets the delivery answer.
    void tick() { app.clock().advance(Analytics::FLUSH_INTERVAL); }
    // Reads the persisted list rather than the client's memory, with an absent key read as an
    // empty list. Writes may land later than the change in memory, so a test may have to wait for
    // them.
    QStringList stored(const char* key) { return preferences().getStringList(QString::fromLatin1(key)).value_or(QStringList()); }
};

// ---- start and settings ------------------------------------------------------------------------

TEST_F(AnalyticsTest, AnEmptyKeyTurnsDeliveryOffButKeepsRetentionForTheGateway) {
    setInstallId();
    // The key is two spaces, not an empty string, so this also pins down that a blank key counts
    // as no key.
    start([](AnalyticsSettings& s) { s.apiKey = QStringLiteral("  "); });
    EXPECT_TRUE(logged(QStringLiteral("[AMP] disabled (empty api key); gateway retention remains enabled")));
    analytics->track(QStringLiteral("app_start"));
    EXPECT_TRUE(analytics->queuedEvents().empty());
    // With delivery off no flush timer is armed, which is why the tick further down advances the
    // clock without causing a request. The first-open event is still recorded, since the gateway
    // fetches it through pendingGatewayEvents().
    EXPECT_FALSE(app.clock().hasTimerDueIn(Analytics::FLUSH_INTERVAL));

    ASSERT_TRUE(runTask(analytics->trackFirstOpen()));
    const auto pending = runTask(analytics->pendingGatewayEvents());
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ(pending->front()["event_type"], "client_first_open_v1");
    tick();
    EXPECT_EQ(requests(), 0);
}

TEST_F(AnalyticsTest, BeforeInitTrackDropsEvents) {
    setInstallId();
    // make() leaves out init(), and an install id is present, so the missing init() is what makes
    // track() drop the event.
    make();
    analytics->track(QStringLiteral("early"));
    EXPECT_TRUE(analytics->queuedEvents().empty());
}

TEST_F(AnalyticsTest, StartSkipsUndecodableAndRepeatedEntriesAndReadsTheStoresOnce) {
    // No install id: nothing is delivered, so the counts stay as read.
    const auto entry = [](const char* id) {
        return QString::fromStdString(Json{{"event", {{"event_id", id}}}, {"created_at_ms", 0}}.dump());
    };
    // Only the first entry is loaded: "[1]" is valid JSON but not an object, and "not json" does
    // not parse. That gives queued=1 in the log line.
    ASSERT_TRUE(preferences().setStringList(QStringLiteral("amp_queue_v1"),
                                            {QStringLiteral(R"({"event_type":"a"})"), QStringLiteral("[1]"),
                                             QStringLiteral("not json")}));
    // r1 and r2 are what remains, giving retention=2: the second r1 repeats an id already read,
    // and {"event":5} holds no event object. In the direct list "{}" has no event at all, so only
    // d1 counts.
    ASSERT_TRUE(preferences().setStringList(QStringLiteral("retention_outbox_v2"),
                                            {entry("r1"), entry("r1"), entry(""), QStringLiteral(R"({"event":5})"), entry("r2")}));
    ASSERT_TRUE(preferences().setStringList(QStringLiteral("amp_direct_retention_outbox_v2"), {entry("d1"), QStringLiteral("{}")}));
    start();
    EXPECT_TRUE(logged(QStringLiteral("[AMP] init ok, zone=EU, queued=1, retention=2, direct=1"))) << lines.join(u'\n').toStdString();

    // The stored queue is emptied between the two init() calls. The second one still reports
    // queued=1, which shows that it keeps the lists in memory and does not read the stores again;
    // only the version changes.
    ASSERT_TRUE(preferences().setStringList(QStringLiteral("amp_queue_v1"), {}));
    ASSERT_TRUE(runTask(analytics->init(QStringLiteral("3.1.1"), [this](const QString& line) { lines << line; })));
    EXPECT_EQ(lines.last(), QStringLiteral("[AMP] init ok, zone=EU, queued=1, retention=2, direct=1"));
    EXPECT_EQ(analytics->appVersion(), QStringLiteral("3.1.1"));
}

TEST_F(AnalyticsTest, TheZoneUsInAnyCasePicksTheUsIntake) {
    setInstallId();
    const QString intakeUrl = app.context().deployment().analyticsEuUrl;
    start([&](AnalyticsSettings& s) {
        // The test intake's address is moved to usUrl and euUrl is pointed elsewhere, so a request
        // reaching the intake proves that the lower-case zone was matched.
        s.zone = QStringLiteral("us");
        s.usUrl = intakeUrl;
        s.euUrl = QStringLiteral("https://127.0.0.1:1/2/httpapi");
    });
    analytics->track(QStringLiteral("app_start"));
    ASSERT_TRUE(waitUntil([&] { return requests() == 1; }));
}

// ---- queueing and the request ------------------------------------------------------------------

TEST_F(AnalyticsTest, TheFirstEventIsPostedAtOnceWithItsIdentityAndOrderedProperties) {
    setInstallId();
    start();
    // The caller's own is_test_event and telemetry_environment must not survive. Both are replaced
    // by the client's values and moved behind the caller's other properties, in the order
    // environment, then test flag.
    analytics->track(QStringLiteral("conn_result"),
                     Json{{"build_code", 7}, {"ok", true}, {"is_test_event", true}, {"telemetry_environment", "x"}});
    // The event stays in the queue until the intake has accepted it, so it can be inspected here.
    // The stored form carries no user_id or device_id; these appear only in the posted request.
    const Json stored = analytics->queuedEvents().front();
    EXPECT_FALSE(stored.contains("user_id"));
    EXPECT_FALSE(stored.contains("device_id"));
    // The insert id is fixed when the event is tracked, from its type, the install id and the
    // clock. The clock is manual and has not moved since, so the test can rebuild the same hash.
    EXPECT_EQ(stored["insert_id"], StringExtension::sha256Hex(QStringLiteral("amp-v1|conn_result|%1|%2|0")
                                                                  .arg(QString::fromLatin1(INSTALL_ID))
                                                                  .arg(app.clock().nowMs())
                                                                  .toUtf8())
                                       .toStdString());
    ASSERT_TRUE(waitUntil([&] { return requests() == 1 && analytics->queuedEvents().empty(); }));
    const auto request = intake().requests().front();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const Json body = request.json();
    EXPECT_EQ(body["api_key"], "0123456789abcdef0123456789abcdef");
    ASSERT_EQ(body["events"].size(), 1u);
    const Json& event = body["events"][0];
    EXPECT_EQ(event["user_id"], INSTALL_ID);
    EXPECT_EQ(event["device_id"], INSTALL_ID);
    EXPECT_EQ(event["platform"], "windows");
    EXPECT_EQ(event["app_version"], "3.1.0");
    // Compared as text because the order of the properties matters here, and comparing dumps
    // checks order and values together.
    EXPECT_EQ(event["event_properties"].dump(),
              R"({"build_code":7,"ok":true,"telemetry_environment":"production","is_test_event":false})");
    EXPECT_TRUE(waitUntil([&] { return loggedStartingWith(QStringLiteral("[AMP] sent 1, general=0")); }));
}

TEST_F(AnalyticsTest, LaterEventsWaitForTwentyOrTheTickAndTheCapPushesOutTheOldest) {
    // A full queue as an earlier run left it; no install id, so nothing goes out yet.
    QStringList full;
    // 500 entries fill the queue to MAX_QUEUE. Tracking e500 makes 501, so e0 is pushed out and e1
    // to e500 remain.
    for (int i = 0; i < 500; ++i) {
        full << QStringLiteral(R"({"event_type":"e%1","insert_id":"i%1","time":5,"event_properties":{}})").arg(i);
    }
    ASSERT_TRUE(preferences().setStringList(QStringLiteral("amp_queue_v1"), full));
    start();
    analytics->track(QStringLiteral("e500"));
    EXPECT_EQ(analytics->queuedEvents().size(), Analytics::MAX_QUEUE);
    EXPECT_EQ(analytics->queuedEvents().front()["event_type"], "e1");
    EXPECT_EQ(analytics->queuedEvents().back()["event_type"], "e500");
    // The trimmed queue reaches the preferences some time after the change in memory, hence the
    // wait. Searching for e1 with its quotes keeps e10 or e100 from matching.
    EXPECT_TRUE(waitUntil([&] {
        const QStringList written = stored("amp_queue_v1");
        return written.size() == 500 && written.first().contains(QLatin1String("\"e1\""));
    }));
    EXPECT_EQ(requests(), 0);

    setInstallId();
    tick();
    // The tick sends one batch of 20, and each success the next one at once.
    ASSERT_TRUE(waitUntil([&] { return analytics->queuedEvents().empty(); }, seconds(30)));
    // 500 events in batches of 20 make 25 requests, and the last batch is full as well. A single
    // tick is enough because each success starts the next batch.
    EXPECT_EQ(requests(), 25);
    EXPECT_EQ(lastBody()["events"].size(), 20u);
}

TEST_F(AnalyticsTest, StoredEventsWithoutEnvironmentGoOutAsLegacyTestEvents) {
    ASSERT_TRUE(preferences().setStringList(
        QStringLiteral("amp_queue_v1"),
        {QStringLiteral(R"({"event_type":"old","insert_id":"i1","time":5,"event_properties":[1]})")}));
    // The id is set before start(), so init() itself triggers the delivery and no tick is needed.
    // The stored properties are an array, which is replaced by an object holding just the two
    // legacy markers.
    setInstallId();
    start();
    ASSERT_TRUE(waitUntil([&] { return requests() == 1; }));
    EXPECT_EQ(lastBody()["events"][0]["event_properties"],
              (Json{{"telemetry_environment", "legacy_unknown"}, {"is_test_event", true}}));
}

// ---- batches and statuses ----------------------------------------------------------------------

TEST_F(AnalyticsTest, StatusesDecideWhatLeavesTheQueue) {
    start();
    queueWithoutDelivery(20);
    setInstallId();

    // Scripted statuses are used up one per request in this order; once they run out the intake
    // accepts again, which the final delivery depends on.
    intake().scriptStatuses({413, 500});
    tick();  // 413 on 20 ordinary events: the 10 oldest go
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("[AMP] 413 too large, trimmed ordinary events")); }));
    // Half of the refused batch is dropped from the old end: 20 events become 10, and e10 is the
    // new front. Without the trimming the same oversized batch would be refused on every tick.
    EXPECT_EQ(analytics->queuedEvents().size(), 10u);
    EXPECT_EQ(analytics->queuedEvents().front()["event_type"], "e10");

    tick();  // 500: nothing goes
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("[AMP] http 500, retry later")); }));
    EXPECT_EQ(analytics->queuedEvents().size(), 10u);

    // A dropped connection keeps everything.
    const int drop = app.backend()->addRule(
        {.match = {.path = QByteArray(AnalyticsIntake::PATH)}, .delivery = test_backend::Delivery{.cutAfter = 0}});
    tick();
    ASSERT_TRUE(waitUntil([&] { return loggedStartingWith(QStringLiteral("[AMP] flush error (kept in outbox): ")); }));
    EXPECT_EQ(analytics->queuedEvents().size(), 10u);
    app.backend()->removeRule(drop);

    // Silence: the receive limit of 8 s ends it.
    lines.clear();
    const int hang = app.backend()->addRule(
        {.match = {.path = QByteArray(AnalyticsIntake::PATH)}, .delivery = test_backend::Delivery{.hang = true}});
    tick();
    analytics->track(QStringLiteral("more"));
    // The clock moves one second per attempt because the receive limit runs on it, and the moment
    // the request starts waiting is not known. The log was cleared beforehand, as the dropped
    // connection had already written the same message.
    ASSERT_TRUE(waitUntil([&] {
        app.clock().advance(seconds(1));
        return loggedStartingWith(QStringLiteral("[AMP] flush error (kept in outbox): "));
    }, seconds(20)));
    // The 10 events kept from before plus "more", which was tracked while the request hung.
    EXPECT_EQ(analytics->queuedEvents().size(), 11u);
    app.backend()->removeRule(hang);

    // The hung request may still be closing: the next tick finds no flush under way only once it has.
    ASSERT_TRUE(waitUntil([&] { return !analytics->flushing(); }, seconds(20)));
    tick();
    ASSERT_TRUE(waitUntil([&] { return analytics->queuedEvents().empty(); }, seconds(20)));
}

TEST_F(AnalyticsTest, A413OnARetentionBatchRemovesNothing) {
    setInstallId();
    start();
    intake().scriptStatuses({413});
    ASSERT_TRUE(runTask(analytics->trackFirstOpen()));
    // Trimming on 413 is for ordinary events alone. A retention batch is treated like other
    // failures: its entry stays with amp_sent false and goes out again on the next tick.
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("[AMP] http 413, retry later")); }));
    EXPECT_FALSE(analytics->retentionOutbox().front()["amp_sent"].get<bool>());
    tick();
    // The entry can still be read after its delivery, because it stays in the outbox until the
    // gateway has acknowledged it too.
    ASSERT_TRUE(waitUntil([&] { return analytics->retentionOutbox().front()["amp_sent"].get<bool>(); }));
}

TEST_F(AnalyticsTest, DirectThenRetentionThenOrdinary) {
    // Recorded while delivery is off, then delivered by a client that has a key.
    ASSERT_TRUE(preferences().setStringList(
        QStringLiteral("amp_queue_v1"),
        {QStringLiteral(R"({"event_type":"ordinary","insert_id":"i1","time":5,"event_properties":{}})")}));
    setInstallId();
    start([](AnalyticsSettings& s) { s.apiKey.clear(); });
    ASSERT_TRUE(runTask(analytics->trackFirstOpen()));
    ASSERT_TRUE(runTask(analytics->trackWindowsTrafficDailyDirect(Analytics::businessDayFor(app.clock().now()))));
    // The first client, which has no key, only records. Destroying it makes the next one load all
    // three lists from the preferences, so the order seen below comes from the delivery and not
    // from the order of recording.
    analytics.reset();

    start();
    // One request for each kind: direct, retention and ordinary events are not mixed in a batch,
    // so the first event of each request is enough to show the order.
    ASSERT_TRUE(waitUntil([&] { return requests() == 3 && analytics->queuedEvents().empty(); }));
    QStringList order;
    for (const auto& request : intake().requests()) {
        order << QString::fromStdString(request.json()["events"][0]["event_type"].get<std::string>());
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("windows_traffic_daily_direct_v2"), QStringLiteral("client_first_open_v1"),
                                  QStringLiteral("ordinary")}));
    // The direct entry leaves once the intake has taken it, but retention stays at 1 because the
    // gateway has not acknowledged that event.
    EXPECT_TRUE(waitUntil([&] { return logged(QStringLiteral("[AMP] sent 1, general=0, retention=1, direct=0")); }));
}

// ---- business day ------------------------------------------------------------------------------

TEST(BusinessDay, IsTheDateAtUtcPlusEight) {
    // 1709308799 is 15:59:59 UTC on 1 March, which is 23:59:59 at UTC+8; one second later the
    // business day changes. -28800 is eight hours before the epoch and so exactly midnight of
    // 1970-01-01 at UTC+8.
    const struct {
        qint64 unixSeconds;
        const char* day;
    } cases[] = {{1709308799, "2024-03-01"}, {1709308800, "2024-03-02"}, {0, "1970-01-01"}, {-28800, "1970-01-01"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Analytics::businessDayFor(WallTime{seconds{c.unixSeconds}}), QString::fromLatin1(c.day)) << c.unixSeconds;
    }
    // The start of the day is 16:00 UTC on the day before, here 29 February 2024, given in
    // milliseconds.
    EXPECT_EQ(Analytics::businessDayStartUtcMs(QStringLiteral("2024-03-01")), 1709222400000);
    // Too few parts, a part that is not a number and too many parts are all refused with the same
    // exception text.
    for (const char* bad : {"2024-03", "2024-03-x", "", "2024-03-01-02"}) {
        try {
            (void)Analytics::businessDayStartUtcMs(QString::fromLatin1(bad));
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "invalid business day");
        }
    }
}

// ---- retention events --------------------------------------------------------------------------

TEST_F(AnalyticsTest, RetentionEventsAreRecordedOncePerDayAndOnlyWithAnInstallId) {
    start([](AnalyticsSettings& s) { s.apiKey.clear(); });
    ASSERT_TRUE(runTask(analytics->trackDailyActive()));
    EXPECT_TRUE(analytics->retentionOutbox().empty());
    // Without an install id the day is not marked as done either. Were it marked, the call made
    // below after setInstallId() would record nothing for this day.
    EXPECT_FALSE(preferences().containsKey(QStringLiteral("retention_last_active_day_v2")));

    setInstallId();
    const QString day = Analytics::businessDayFor(app.clock().now());
    ASSERT_TRUE(runTask(analytics->trackDailyActive()));
    ASSERT_TRUE(runTask(analytics->trackDailyActive()));
    ASSERT_TRUE(runTask(analytics->trackFirstOpen()));
    ASSERT_TRUE(runTask(analytics->trackFirstOpen()));
    ASSERT_TRUE(runTask(analytics->trackVpnActiveDaily(day)));
    // Five calls leave three entries, as each repeat finds its marker in the preferences. The
    // daily events store the day they were recorded for, while first open stores a plain "1" and
    // therefore does not recur on a later day.
    ASSERT_EQ(analytics->retentionOutbox().size(), 3u);
    EXPECT_EQ(preferences().getString(QStringLiteral("retention_last_active_day_v2")), day);
    EXPECT_EQ(preferences().getString(QStringLiteral("retention_first_open_v1")), QStringLiteral("1"));
    EXPECT_EQ(preferences().getString(QStringLiteral("retention_last_vpn_day_v1")), day);

    const Json& entry = analytics->retentionOutbox().front();
    QStringList keys;
    for (auto it = entry["event"].begin(); it != entry["event"].end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    // Json keeps its keys in insertion order, so this fixes the layout of the event as well as its
    // set of fields.
    EXPECT_EQ(keys.join(u','), QStringLiteral("event_id,event_type,activity_date,occurred_at_ms,platform,app_version,"
                                              "install_id,build_code,telemetry_environment,is_test_event"));
    // The id depends on type, install id and business day alone, with no time of day in it, so the
    // same activity on the same day hashes to the same id.
    EXPECT_EQ(entry["event"]["event_id"],
              StringExtension::sha256Hex(("v1|client_active_daily_v2|" + QString::fromLatin1(INSTALL_ID) + u'|' + day).toUtf8())
                  .toStdString());
    EXPECT_EQ(stored("retention_outbox_v2").size(), 3);

    // The next business day records again.
    app.clock().advance(std::chrono::hours{24});
    // 24 hours always lead to the next business day whatever the starting time, so the stored day
    // no longer matches and a fourth entry is added.
    ASSERT_TRUE(runTask(analytics->trackDailyActive()));
    EXPECT_EQ(analytics->retentionOutbox().size(), 4u);
}

TEST_F(AnalyticsTest, SignedRetentionEventsCarryTheSignatureToTheGatewayAndTheIntake) {
    // setInstallId() is not called here: initialising the gateway client provides the install id.
    // It has to come first, as trackFirstOpen() records nothing without one.
    ASSERT_TRUE(runTask(app.context().gateway().init(), seconds(10)));
    start();
    ASSERT_TRUE(runTask(analytics->trackFirstOpen()));  // signed out: no signature yet
    EXPECT_FALSE(analytics->retentionOutbox().front()["event"].contains("signature"));
    ASSERT_TRUE(waitUntil([&] { return requests() == 1; }));
    EXPECT_FALSE(lastBody()["events"][0]["event_properties"].contains("signature"));
    EXPECT_EQ(lastBody()["events"][0]["event_properties"]["delivery_source"], "client_direct");

    ASSERT_TRUE(signInGateway(app.context().gateway(), 9, &app.backend()->gateway()));
    // The event was recorded unsigned and already posted to the intake that way. After sign-in it
    // is handed to the gateway with a signature, and the copy in the outbox carries it too.
    const auto pending = runTask(analytics->pendingGatewayEvents());
    ASSERT_TRUE(pending && pending->size() == 1u);
    EXPECT_EQ(pending->front()["signature_uid"], 9);
    EXPECT_EQ(pending->front()["signature_version"], 1);
    EXPECT_TRUE(pending->front().contains("signature"));
    EXPECT_TRUE(analytics->retentionOutbox().front()["event"].contains("signature"));

    ASSERT_TRUE(runTask(analytics->trackDailyActive()));  // signed in: signed at once
    // The second request holds only the daily event, because first open is already marked as sent
    // to the intake; events[0] is therefore the newly signed one.
    ASSERT_TRUE(waitUntil([&] { return requests() == 2; }));
    const Json props = lastBody()["events"][0]["event_properties"];
    EXPECT_EQ(props["signature_uid"], 9);
    EXPECT_TRUE(props.contains("signature"));
}

// ---- the gateway half --------------------------------------------------------------------------

TEST_F(AnalyticsTest, TheGatewayGetsSixtyFourAtATimeAndAcknowledgementsPrune) {
    QStringList entries;
    QStringList ids;
    // Of the 70 entries id0 and id1 start with amp_sent set, so an acknowledgement from the
    // gateway is all they need to be removed.
    for (int i = 0; i < 70; ++i) {
        const std::string id = "id" + std::to_string(i);
        ids << QString::fromStdString(id);
        entries << QString::fromStdString(Json{{"event", {{"event_id", id}}},
                                               {"gateway_sent", false},
                                               {"amp_sent", i < 2},
                                               {"created_at_ms", app.clock().nowMs()}}
                                              .dump());
    }
    ASSERT_TRUE(preferences().setStringList(QStringLiteral("retention_outbox_v2"), entries));
    start([](AnalyticsSettings& s) { s.apiKey.clear(); });
    const auto pending = runTask(analytics->pendingGatewayEvents());
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 64u);
    // One call returns at most 64 entries from the old end, id0 to id63. Fetching alone marks
    // nothing as delivered; that takes acknowledgeGateway().
    EXPECT_EQ(pending->back()["event_id"], "id63");

    ASSERT_TRUE(runTask(analytics->acknowledgeGateway(Json{"unknown"})));
    EXPECT_EQ(analytics->retentionOutbox().size(), 70u);
    // Both flags: gone; one flag: kept, then gone after 14 days.
    ASSERT_TRUE(runTask(analytics->acknowledgeGateway(Json{"id0", "id1", "id2"})));
    // 70 minus id0 and id1, which now have both flags. id2 has only the gateway flag and stays for
    // the intake, but it is not offered to the gateway again, so the next batch starts at id3.
    EXPECT_EQ(analytics->retentionOutbox().size(), 68u);
    const auto next = runTask(analytics->pendingGatewayEvents());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->front()["event_id"], "id3");
    app.clock().advance(Analytics::RETENTION_KEEP + seconds(1));
    // Expiry is applied during an acknowledgement, even one whose id matches nothing. Entries past
    // RETENTION_KEEP go whatever their flags, including those the gateway has not acknowledged.
    ASSERT_TRUE(runTask(analytics->acknowledgeGateway(Json{"unknown"})));
    EXPECT_TRUE(analytics->retentionOutbox().empty());
    EXPECT_TRUE(stored("retention_outbox_v2").isEmpty());
}

// ---- direct events -----------------------------------------------------------------------------

TEST_F(AnalyticsTest, TrafficIsMarkedOncePerBusinessDayOnceAnInstallIdExists) {
    start([](AnalyticsSettings& s) { s.apiKey.clear(); });
    const QString today = Analytics::businessDayFor(app.clock().now());
    ASSERT_TRUE(runTask(analytics->trackWindowsTrafficDailyDirect(today)));
    // A call without an install id must leave the day unmarked, so that the same day can still be
    // recorded once the id exists.
    EXPECT_FALSE(analytics->trafficMarkedToday());  // no install id yet
    setInstallId();
    ASSERT_TRUE(runTask(analytics->trackWindowsTrafficDailyDirect(today)));
    ASSERT_TRUE(runTask(analytics->trackWindowsTrafficDailyDirect(today)));
    EXPECT_TRUE(analytics->trafficMarkedToday());
    EXPECT_EQ(analytics->directOutbox().size(), 1u);
    EXPECT_EQ(preferences().getString(QStringLiteral("amp_windows_traffic_daily_direct_v2_last_day")), today);
}

TEST_F(AnalyticsTest, TheThreeHundredAndFirstDirectEntryPushesOutTheOldest) {
    QStringList full;
    // 300 entries reach MAX_DIRECT, so the new traffic event pushes out d0 and leaves d1 to d299
    // plus itself. The blank key keeps the intake from emptying the list in the meantime.
    for (int i = 0; i < 300; ++i) {
        full << QString::fromStdString(Json{{"event", {{"event_id", "d" + std::to_string(i)}}}, {"created_at_ms", 1}}.dump());
    }
    ASSERT_TRUE(preferences().setStringList(QStringLiteral("amp_direct_retention_outbox_v2"), full));
    setInstallId();
    start([](AnalyticsSettings& s) { s.apiKey.clear(); });
    ASSERT_TRUE(runTask(analytics->trackWindowsTrafficDailyDirect(Analytics::businessDayFor(app.clock().now()))));
    ASSERT_EQ(analytics->directOutbox().size(), Analytics::MAX_DIRECT);
    EXPECT_EQ(analytics->directOutbox().front()["event"]["event_id"], "d1");
    EXPECT_EQ(analytics->directOutbox().back()["event"]["event_type"], "windows_traffic_daily_direct_v2");
    EXPECT_EQ(stored("amp_direct_retention_outbox_v2").size(), 300);
}

TEST_F(AnalyticsTest, ANewInstallationIsReportedOnceTheInstallIdExists) {
    start();
    // Neither an install id nor a marker exists at start, so the installation counts as new.
    // Reporting waits for the id, and until then neither the outbox nor the marker is touched.
    EXPECT_EQ(analytics->newInstallState(), QStringLiteral("pending_new_install"));
    ASSERT_TRUE(runTask(analytics->trackWindowsNewInstallDirect()));
    EXPECT_TRUE(analytics->directOutbox().empty());
    EXPECT_EQ(app.fakes().installMarker->writes, 0);

    setInstallId();
    // Two overlapping calls record once.
    auto first = analytics->trackWindowsNewInstallDirect();
    auto second = analytics->trackWindowsNewInstallDirect();
    ASSERT_TRUE(runTask(std::move(first)));
    ASSERT_TRUE(runTask(std::move(second)));
    // A third call after the other two have finished is stopped by the recorded state, whereas the
    // overlapping pair tests calls made before that state was settled.
    ASSERT_TRUE(runTask(analytics->trackWindowsNewInstallDirect()));
    ASSERT_EQ(analytics->directOutbox().size(), 1u);
    EXPECT_EQ(analytics->newInstallState(), QStringLiteral("new_install_recorded"));
    EXPECT_TRUE(app.fakes().installMarker->present);

    ASSERT_TRUE(waitUntil([&] { return requests() == 1; }));
    const Json event = lastBody()["events"][0];
    const QString day = Analytics::businessDayFor(app.clock().now());
    // The event carries the start of the business day as its time, not the moment at which it was
    // recorded.
    EXPECT_EQ(event["time"], Analytics::businessDayStartUtcMs(day));
    // No day goes into this hash, unlike the daily events, so one installation gives the same
    // insert id on whatever day it is reported.
    EXPECT_EQ(event["insert_id"],
              StringExtension::sha256Hex(QByteArray("v2|windows_new_install_direct_v2|") + INSTALL_ID).toStdString());
    EXPECT_EQ(event["event_properties"]["schema_version"], 2);
    EXPECT_EQ(event["event_properties"]["metric_scope"], "windows_direct_retention");
    EXPECT_EQ(event["event_properties"]["identity_scope"], "stable_install_id");
}

TEST_F(AnalyticsTest, AnInstallationThatExistedBeforeIsNeverReported) {
    // Either trace alone, an install id already stored or the marker, is enough for init() to
    // class the installation as existing.
    const struct {
        bool installId;
        bool marker;
    } cases[] = {{true, false}, {false, true}};
    for (const auto& c : cases) {
        (void)preferences().remove(QStringLiteral("amp_windows_new_install_direct_v2_state"));
        (void)preferences().remove(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY));
        // Set in each round because start() writes the marker even when it was absent. Left over
        // from the first case, it would decide the outcome of a later one, just as a leftover
        // state or install id would.
        app.fakes().installMarker->present = c.marker;
        if (c.installId) {
            setInstallId();
        }
        start();
        EXPECT_EQ(analytics->newInstallState(), QStringLiteral("existing_before_v2"));
        EXPECT_TRUE(app.fakes().installMarker->present);
        // The marker-only case has no id so far. Setting one ensures that the empty outbox below
        // is due to the state and not to a missing install id.
        setInstallId();
        ASSERT_TRUE(runTask(analytics->trackWindowsNewInstallDirect()));
        EXPECT_TRUE(analytics->directOutbox().empty());
    }
}

// ---- texts -------------------------------------------------------------------------------------

TEST(TelemetryTexts, EnvironmentsAreNormalised) {
    // Spaces are trimmed and case is ignored, but there are no abbreviations: "prod" is not taken
    // for production and becomes unknown.
    EXPECT_EQ(normalizeTelemetryEnvironment(QStringLiteral(" Staging ")), QStringLiteral("staging"));
    EXPECT_EQ(normalizeTelemetryEnvironment(QStringLiteral("prod")), QStringLiteral("unknown"));
    EXPECT_EQ(normalizeTelemetryEnvironment(QStringLiteral("LEGACY_UNKNOWN")), QStringLiteral("legacy_unknown"));
}

TEST(TelemetryTexts, CrashTextLosesUserFoldersAndSecrets) {
    const QString home = QDir::cleanPath(QDir::homePath());
    // The real home folder may lie outside the usual places, so its last segment is masked by
    // path: /srv/dev becomes /srv/<user>.
    const QString maskedHome = home.left(home.lastIndexOf(u'/') + 1) + QStringLiteral("<user>");
    // Secret names match in any case and keep their spelling in the result, while the value is
    // replaced up to the next & or space. A user folder is masked both in mid-path and at the end
    // of the text.
    const struct {
        QString in;
        // The limit applies after trimming, so "  abcdef  " cut to 3 gives "abc". The cut text is
        // trimmed again: "ab cd" becomes "ab " and then "ab".
        int max;
        QString out;
    } cases[] = {
        {QStringLiteral(R"(C:\Users\alice\AppData\x.dll)"), 1024, QStringLiteral(R"(C:\Users\<user>\AppData\x.dll)")},
        {QStringLiteral("https://h/p?token=abc&x=1"), 1024, QStringLiteral("https://h/p?token=<redacted>&x=1")},
        {QStringLiteral("u?ACCESS_TOKEN=a&Auth=b&key=c&secret=d"), 1024,
         QStringLiteral("u?ACCESS_TOKEN=<redacted>&Auth=<redacted>&key=<redacted>&secret=<redacted>")},
        {QStringLiteral("u?api_key=abc&pwd=1 next"), 1024, QStringLiteral("u?api_key=<redacted>&pwd=<redacted> next")},
        {QStringLiteral("login password=hunter2 passwd=x"), 1024, QStringLiteral("login password=<redacted> passwd=<redacted>")},
        {QStringLiteral("/home/alice/.config/x"), 1024, QStringLiteral("/home/<user>/.config/x")},
        {QStringLiteral("at /home/bob"), 1024, QStringLiteral("at /home/<user>")},
        {home + QStringLiteral("/x.log"), 1024, maskedHome + QStringLiteral("/x.log")},
        {QStringLiteral("  abcdef  "), 3, QStringLiteral("abc")},
        {QStringLiteral("ab cd"), 3, QStringLiteral("ab")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Analytics::sanitizeCrashText(c.in, c.max), c.out) << c.in.toStdString();
    }
}

}  // namespace
}  // namespace analytics_test
