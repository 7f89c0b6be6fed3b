// The process entry over the test application: its order, the command line, the preferences
// guard, the start-up failure and what it wires before the root application is shown.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "boot_fixture.h"
#include "support/stored_reports.h"
#include "telemetry/client_report_outbox.h"
#include "common/print.h"
#include "controller/app_controller.h"
#include "gateway/gw_log.h"
#include "providers/global_state.h"
#include "selection/probe_confirm.h"
#include "selection/smart_select_engine.h"
#include "storage/app_path.h"

namespace boot_test {
namespace {

// One analytics event as recorded: its type and the properties its caller gave.
struct SeenEvent {
    QString name;
    Json properties;
};

// The caller's properties of an ordinary event, without those the client adds to every one.
Json callerProperties(const Json& event) {
    Json properties = event.value("event_properties", Json::object());
    for (const char* added : {"build_code", "telemetry_environment", "is_test_event"}) {
        properties.erase(added);
    }
    return properties;
}

// Every event the client recorded: those the intake took and those still stored, once each.
std::vector<SeenEvent> seenEvents(TestApp& app, const Analytics& analytics) {
    std::vector<SeenEvent> seen;
    QSet<QString> ids;
    const auto add = [&](const Json& event, const char* idKey) {
        const QString id = QString::fromStdString(event.value(idKey, std::string()));
        if (!ids.contains(id)) {
            ids.insert(id);
            seen.push_back({QString::fromStdString(event.value("event_type", std::string())), callerProperties(event)});
        }
    };
    for (const auto& request : app.backend()->analytics().requests()) {
        for (const Json& event : request.json().value("events", Json::array())) {
            add(event, "insert_id");
        }
    }
    for (const Json& event : analytics.queuedEvents()) {
        add(event, "insert_id");
    }
    for (const auto* outbox : {&analytics.retentionOutbox(), &analytics.directOutbox()}) {
        for (const Json& entry : *outbox) {
            add(entry.value("event", Json::object()), "event_id");
        }
    }
    return seen;
}

std::optional<SeenEvent> findEvent(TestApp& app, const Analytics& analytics, const QString& name) {
    for (const SeenEvent& event : seenEvents(app, analytics)) {
        if (event.name == name) {
            return event;
        }
    }
    return std::nullopt;
}

int countEvents(TestApp& app, const Analytics& analytics, const QString& name) {
    int count = 0;
    for (const SeenEvent& event : seenEvents(app, analytics)) {
        count += event.name == name ? 1 : 0;
    }
    return count;
}

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class ProcessEntryTest : public BootTest {};

class AutoStartEntryTest : public BootTest {
protected:
    AutoStartEntryTest() : BootTest({QStringLiteral("VemraClient"), QStringLiteral("--auto-start")}) {}
};

TEST_F(ProcessEntryTest, TheEntryRunsItsStepsAndShowsTheRootOnce) {
    // A gateway line before the entry's sink reaches the console only.
    app.context().gatewayLog()(QStringLiteral("line before the sink"));
    ASSERT_NO_FATAL_FAILURE(runEntry());
    app.context().gatewayLog()(QStringLiteral("line after the sink"));
    app.context().print().flush();

    EXPECT_EQ(screens.loads, 1);
    EXPECT_EQ(screens.shown, entry->application());
    EXPECT_EQ(screens.initErrors, 0);
    EXPECT_FALSE(entry->failed());
    EXPECT_TRUE(crashes.installed());
    ASSERT_NE(app.context().controller(), nullptr);
    // The controller exists, nothing the entered client has does yet.
    EXPECT_EQ(app.context().tray(), nullptr);
    EXPECT_EQ(app.context().coreContainer(), nullptr);
    EXPECT_EQ(app.context().trayManager(), nullptr);

    const QString file = app.context().print().filePath().value_or(QString());
    EXPECT_TRUE(file.endsWith(QStringLiteral("/logs/app-2025-01-01.log"))) << file.toStdString();
    const QString written = readAll(file);
    EXPECT_TRUE(written.contains(QStringLiteral("[GW] line after the sink"))) << written.toStdString();
    EXPECT_FALSE(written.contains(QStringLiteral("line before the sink")));
    EXPECT_FALSE(app.logLines().join(u'\n').contains(QStringLiteral("line before the sink")));

    // The entry's analytics: a fresh installation has no install id before the boot step, so
    // its retention events wait for that (the launch at log-on below shows them recorded).
    QStringList names;
    for (const SeenEvent& event : seenEvents(app, analytics)) {
        names << event.name;
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("app_start")}));
    EXPECT_EQ(findEvent(app, analytics, QStringLiteral("app_start"))->properties, (Json{{"auto_start", false}}));

    // The crash-marker pass of the start: 300 ms, 4 markers, a 400 ms deadline.
    EXPECT_EQ(markers.lastBudget, std::chrono::milliseconds(300));
    EXPECT_EQ(markers.lastMax, 4);
    EXPECT_EQ(markers.lastDeadline, std::chrono::milliseconds(400));

    // The toolkit's errors are logged with their place.
    screens.toolkitErrors(QStringLiteral("Type error"), QStringLiteral("qrc:/qml/Main.qml:12:5"), false);
    EXPECT_TRUE(logged(QStringLiteral("exception: Type error stack: qrc:/qml/Main.qml:12:5")));
    // A QML message of debug or info level is only passed on.
    screens.toolkitErrors(QStringLiteral("a note"), QStringLiteral("qrc:/qml/Main.qml:13:5"), true);
    EXPECT_TRUE(logged(QStringLiteral("exception: a note stack: qrc:/qml/Main.qml:13:5")));

    // Node selection's events go to the heartbeat's telemetry queue.
    app.context().global().drainTelemetryEvents();
    app.context().smartSelect().recordSession(QStringLiteral("Node A"), 16384, 120, true, QStringLiteral("boot"),
                                          NodeTransport{}, QString(), GwLayer::none);
    EXPECT_EQ(app.context().global().drainTelemetryEvents().size(), 1u);
}

TEST_F(ProcessEntryTest, AConfigurationReplyReachesProbeConfirmationAndTheSpeedUp) {
    ASSERT_NO_FATAL_FAILURE(runEntry());
    const Json data{{"guest_mode", false},
                    {"configs",
                     {{"probe_confirm", {{"enabled", true}, {"rollout", 100}}},
                      {"win_connect_speedup", {{"enabled", true}, {"core_retry", false}, {"sub_stale_h", 500}}}}}};
    backendGateway().setAnswer("/config", {QByteArray::fromStdString(Json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump())});
    const WinConnectSpeedup& speedup = app.context().speedup();
    ASSERT_EQ(speedup.ingested(), 0);

    const auto reply = runTask(app.context().gateway().fetchConfig(), 10s);
    ASSERT_TRUE(reply && reply->code == 0);
    EXPECT_EQ(app.context().probeConfirm().config().enabled(), true);
    EXPECT_EQ(speedup.ingested(), 1);
    EXPECT_TRUE(speedup.currentConfig().enabled);
    EXPECT_FALSE(speedup.currentConfig().coreRetry);
    EXPECT_EQ(speedup.currentConfig().subStaleH, 168);
    EXPECT_EQ(app.context().preferences().getString(QStringLiteral("win_connect_speedup_cfg")),
              R"({"enabled":true,"core_retry":false,"sub_stale_h":500})");
    // Both read the install id once the gateway has started.
    EXPECT_TRUE(speedup.installId().isEmpty());
    ASSERT_TRUE(runTask(app.context().gateway().init(), 10s));
    EXPECT_FALSE(speedup.installId().isEmpty());
    EXPECT_EQ(speedup.installId(), app.context().gateway().installId());
}

TEST_F(AutoStartEntryTest, ALaunchAtLogOnRecordsNoDailyActivity) {
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_TRUE(app.context().global().isAutoStart);
    EXPECT_EQ(findEvent(app, analytics, QStringLiteral("app_start"))->properties, (Json{{"auto_start", true}}));
    // Neither the entry nor the boot step counts it.
    EXPECT_EQ(countEvents(app, analytics, QStringLiteral("client_active_daily_v2")), 0);
    EXPECT_EQ(countEvents(app, analytics, QStringLiteral("client_first_open_v1")), 1);
}

TEST_F(ProcessEntryTest, AnalyticsThatCannotStartLeaveTheStartComplete) {
    analytics.initFails = true;
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_FALSE(entry->failed());
    EXPECT_TRUE(seenEvents(app, analytics).empty());
    EXPECT_EQ(state().screen(), QStringLiteral("signIn"));
}

TEST_F(ProcessEntryTest, ACorruptPreferencesFileIsSetAsideReportedOnceAndTheStartGoesOn) {
    const QString file = app.context().paths().sharedPreferencesPath();
    QDir().mkpath(QFileInfo(file).path());
    {
        QFile corrupt(file);
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        corrupt.write("{ not json");
    }
    ASSERT_NO_FATAL_FAILURE(runEntry());
    EXPECT_FALSE(entry->failed());

    const QStringList backups =
        QFileInfo(file).dir().entryList({QFileInfo(file).fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
    ASSERT_EQ(backups.size(), 1);
    const QString backup = QFileInfo(file).dir().filePath(backups.first());
    QStringList warnings;
    for (const QString& line : app.logLines()) {
        if (line.startsWith(QLatin1String("prefs store "))) {
            warnings << line;
        }
    }
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("prefs store repaired: "))) << warnings.first().toStdString();
    EXPECT_TRUE(warnings.first().endsWith(QStringLiteral(" (backup: ") + backup + u')')) << warnings.first().toStdString();

    ASSERT_EQ(countEvents(app, analytics, QStringLiteral("prefs_store_repaired")), 1);
    const Json properties = findEvent(app, analytics, QStringLiteral("prefs_store_repaired"))->properties;
    EXPECT_TRUE(properties.value("has_backup", false));
    EXPECT_FALSE(properties.value("detail", std::string()).empty());
}

TEST_F(ProcessEntryTest, AHealthyPreferencesStoreIsNotReported) {
    ASSERT_NO_FATAL_FAILURE(runEntry());
    EXPECT_FALSE(loggedStartingWith(QStringLiteral("prefs store ")));
    for (const SeenEvent& event : seenEvents(app, analytics)) {
        EXPECT_FALSE(event.name.startsWith(QLatin1String("prefs_store_"))) << event.name.toStdString();
    }
}

TEST_F(ProcessEntryTest, ASlowCrashMarkerPassHoldsTheStartForItsDeadlineOnly) {
    markers.passTakes = std::chrono::seconds(2);
    entry = makeEntry(seams());
    auto running = launchTask(entry->main(arguments));
    ASSERT_TRUE(waitUntil([&] { return markers.passes == 1; }));
    clock().advance(std::chrono::milliseconds(399));
    // The start still waits for the pass's deadline, its last millisecond to come.
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(std::chrono::milliseconds(1)); }, 30s));
    EXPECT_FALSE(running.finished());
    EXPECT_EQ(screens.shown, nullptr);

    clock().advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }, 20s));
    EXPECT_NE(screens.shown, nullptr);
    // The pass goes on in the background.
    EXPECT_EQ(markers.passesDone, 0);
    clock().advance(std::chrono::milliseconds(1600));
    EXPECT_TRUE(waitUntil([&] { return markers.passesDone == 1; }));
}

TEST_F(ProcessEntryTest, DamagedLocalDataShowsTheFailureScreenAloneAndIsReportedOnce) {
    Preferences& preferences = app.context().preferences();
    ASSERT_FALSE(preferences.open());
    preferences.setVersion();
    // A stored configuration of the current version that does not read, and not the old layout.
    ASSERT_TRUE(preferences.setString(QStringLiteral("config"), QStringLiteral(R"({"appSettingProps": 5})")));

    ASSERT_NO_FATAL_FAILURE(runEntry());
    EXPECT_TRUE(entry->failed());
    EXPECT_EQ(screens.initErrors, 1);
    EXPECT_EQ(screens.error, QStringLiteral("Local data is damaged. A reset is required to fix this issue."));
    EXPECT_EQ(screens.shown, nullptr);
    EXPECT_EQ(entry->application(), nullptr);
    EXPECT_EQ(app.context().controller(), nullptr);  // so no core either

    ASSERT_EQ(countEvents(app, analytics, QStringLiteral("app_init_failed")), 1);
    const Json properties = findEvent(app, analytics, QStringLiteral("app_init_failed"))->properties;
    EXPECT_EQ(properties, (Json{{"error", "Local data is damaged. A reset is required to fix this issue."},
                                {"error_type", "GlobalState::InitError"},
                                {"auto_start", false}}));
    ASSERT_TRUE(runTask(app.context().outbox().idle()).has_value());
    const QList<Json> reports = storedReports(app.context().preferences(), ClientReportOutbox::CRASHES_KEY);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first()["kind"], "init_failed");
    EXPECT_EQ(reports.first()["name"], "GlobalState::InitError");
    // The failure carries the stack of where the global state's init raised it, on the screen
    // and in the report alike (as the cleaner leaves it).
    EXPECT_TRUE(screens.errorStack.contains(QStringLiteral("GlobalState::initData"))) << screens.errorStack.toStdString();
    EXPECT_EQ(QString::fromStdString(reports.first()["stack"].get<std::string>()),
              Analytics::sanitizeCrashText(screens.errorStack, int(ClientReportOutbox::CRASH_STACK_LIMIT)));
    // Fatal: its runtime marker is on disk for the next start.
    const QStringList left = QDir(markers.folder()).entryList({QStringLiteral("windows_zarn_crash_v1_*.txt")}, QDir::Files);
    ASSERT_EQ(left.size(), 1);
}

}  // namespace
}  // namespace boot_test
