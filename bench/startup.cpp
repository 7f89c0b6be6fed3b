// Cost of the client's start-up before its first screen: the process entry's steps 2 to 14 (the
// log file, the crash handlers, the preferences guard, the boot analytics, the crash-marker pass,
// the global state with its stored configuration and 50 profiles, the controller, and the
// wiring of node selection and the speed-up), with the window faked, over a full preferences
// file; against reading the same preferences file and profiles table directly in the same run.
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "app/app_context.h"
#include "app/process_entry.h"
#include "common/clock.h"
#include "common/json_parse.h"
#include "common/random.h"
#include "common/snowflake.h"
#include "database/database.h"
#include "models/config.h"
#include "models/profile.h"
#include "storage/app_path.h"
#include "storage/preferences.h"
#include "support/bench_main.h"
#include "support/run_to_end.h"
#include "support/fake_dialog_service.h"
#include "support/fake_platform_backends.h"
#include "telemetry/analytics.h"
#include "telemetry/crash_reporter.h"
#include "telemetry/native_crash_marker_reporter.h"

namespace {

constexpr int STARTUP_PROFILES = 50;
constexpr int STARTUP_PREFERENCE_KEYS = 200;

// The window is faked: no QML engine, no main window.
class NoScreens final : public EntryScreens {
public:
    QQuickWindow* load(ErrorHandler /*errors*/) override { return nullptr; }
    void showApplication(ApplicationState& /*state*/) override {}
    void showInitError(const QString& /*error*/, const QString& /*stack*/) override {}
};

// One client process over the home: its context, the entry and the fakes around it.
struct ClientProcess {
    explicit ClientProcess(const QString& root)
        : fakes(root),
          context(std::move(fakes.backends), Deployment{}, std::make_unique<SystemClock>(), std::make_unique<SystemRandom>(),
                  {QStringLiteral("VemraClient")}, [](const QString&, LogLevel) {}) {}

    FakePlatformBackends fakes;
    AppContext context;
    NoScreens screens;
    FakeDialogService dialogs;
};

// The home of a long-time user: a full preferences file and 50 stored profiles.
struct StartupHome {
    QTemporaryDir root;
    QString preferencesPath;
    QString databasePath;

    StartupHome() {
        ClientProcess process(root.path());
        Preferences& preferences = process.context.preferences();
        preferences.open();
        preferences.setVersion();
        preferences.setBootDefaultsApplied();
        for (int i = 0; i < STARTUP_PREFERENCE_KEYS; ++i) {
            preferences.setString(QStringLiteral("subsystem.key%1").arg(i), QStringLiteral("a value of some length %1").arg(i));
        }
        Config config;
        for (int i = 0; i < 30; ++i) {
            config.patchClashConfig.rule.push_back(QStringLiteral("DOMAIN-SUFFIX,example%1.com,DIRECT").arg(i));
        }
        std::vector<Profile> profiles;
        for (int i = 0; i < STARTUP_PROFILES; ++i) {
            profiles.push_back(Profile::normal(process.context.ids(), QStringLiteral("Profile %1").arg(i),
                                               QStringLiteral("https://sub.example.org/%1").arg(i)));
        }
        config.currentProfileId = profiles.front().id;
        runToEnd(preferences.saveConfig(config));
        runToEnd(process.context.database().profilesDao().setAll(profiles));
        preferencesPath = process.context.paths().sharedPreferencesPath();
        databasePath = process.context.paths().databasePath();
    }
};

StartupHome& home() {
    static StartupHome shared;
    return shared;
}

// Reading the same files directly: the preferences file parsed, the profiles table selected.
void readFilesDirectly(benchmark::State& state) {
    StartupHome& files = home();
    for (auto _ : state) {
        QFile preferences(files.preferencesPath);
        preferences.open(QIODevice::ReadOnly);
        const Json parsed = parseJson(preferences.readAll().toStdString());
        benchmark::DoNotOptimize(parsed.size());
        SQLite::Database database(files.databasePath.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement rows(database, R"(SELECT * FROM "profiles" ORDER BY "order" ASC NULLS LAST, "id" ASC;)");
        int count = 0;
        while (rows.executeStep()) {
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
}

// The entry's steps 2 to 14 in a fresh client process over the same home.
void entrySteps(benchmark::State& state) {
    StartupHome& files = home();
    for (auto _ : state) {
        auto process = std::make_unique<ClientProcess>(files.root.path());
        ProcessEntry entry(process->context.entryServices(process->screens, process->context.analytics(),
                                                          process->context.crashReporter(),
                                                          process->context.crashMarkers(), process->dialogs));
        ProviderContainer* cells = runToEnd(entry.prepare({QStringLiteral("VemraClient")}));
        if (cells == nullptr) {
            state.SkipWithError("the entry stopped early");
            break;
        }
        state.PauseTiming();
        process.reset();
        state.ResumeTiming();
    }
}

}  // namespace

// The entry's steps wait on the disk and on the database's worker, whose latency under other work
// swings wall times several-fold between runs: the figures are the process's CPU time.
BENCHMARK(readFilesDirectly)->Name("startup/baseline_read_files")->MeasureProcessCPUTime();
BENCHMARK(entrySteps)->Name("startup/entry_steps_2_to_14")->Apply(slowBenchmark)->MeasureProcessCPUTime();

VEMRA_BENCH_MAIN()
