/*
 * Starts GlobalState through its full init over real preference, secure store and database files
 * in a temporary folder, then checks what reached the cells, the localizations and the window. A
 * ClientRun stands for one process: ending its scope and building another over the same folder
 * plays a restart, so only what was written to disk carries over. Tests that need earlier data
 * store it in a first run and call init in a second. Init may be called once per GlobalState.
 */
#include "providers/global_state.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "storage/migration.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "database/database.h"
#include "l10n/app_localizations.h"
#include "models/config.h"
#include "models/migration_data.h"
#include "platform/fake/fake_system_appearance.h"
#include "platform/fake/fake_system_locales.h"
#include "platform/linux/linux_data_protection.h"
#include "providers/auth.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

const QString DIGEST(64, QLatin1Char('c'));

// One process of the client over the same support folder: preferences, secure store and
// database files, the platform fakes and a recorded window start.
struct ClientRun {
    // The initializers depend on member order: the log sink and protection come before the secure
    // store, which comes before the preferences that migration uses. Reordering the fields would
    // hand out references to members not yet constructed.
    explicit ClientRun(const QTemporaryDir& dir)
        : protection(dir.filePath(QStringLiteral("keys/data.key"))),
          secure(dir.filePath(QString::fromLatin1(SecureStore::FILE_NAME)), protection, storeLog),
          preferences(dir.filePath(QStringLiteral("preferences.json")), secure, storeLog),
          migration(preferences, [](const Json&) { return MigrationData{}; }),
          database([path = dir.filePath(QStringLiteral("database.sqlite"))] { return path; }) {
        EXPECT_FALSE(preferences.open());
    }
    // The state holds pointers to the other members through its services, so it goes first, while
    // they still exist.
    ~ClientRun() { state.reset(); }

    // The pointers refer to this run's own members, so the run must stay in place and outlive the
    // state that receives them.
    GlobalState::InitServices services() {
        GlobalState::InitServices s;
        s.appearance = &appearance;
        s.packageInfo = &packageInfo;
        s.preferences = &preferences;
        s.migration = &migration;
        s.database = &database;
        s.localizations = &localizations;
        // The lambda only forwards to a static coroutine, whose arguments are copied into its
        // frame. A capturing lambda that was itself a coroutine would depend on the closure
        // outliving the suspension.
        s.windowInit = [this](WindowProps props) -> QCoro::Task<void> { return recordWindow(this, props); };
        s.coreDigest = DIGEST;
        s.systemLocales = &systemLocales;
        return s;
    }
    static QCoro::Task<void> recordWindow(ClientRun* self, WindowProps props) {
        self->windowProps = props;
        co_return;
    }
    ProviderContainer* init() { return runTask(state->init(19045, services())).value_or(nullptr); }
    // Reads back through the preferences rather than the cells, so it shows what was really saved.
    // A stored configuration must exist, because the result is dereferenced unchecked.
    Config storedConfig() { return Config::realFromJson(*runTask(preferences.getConfigMap())); }

    ManualClock clock;
    LinuxDataProtection protection;
    RecordingLogSink storeLog;
    SecureStore secure;
    Preferences preferences;
    Migration migration;
    Database database;
    AppLocalizations localizations;
    FakeSystemLocales systemLocales{{QStringLiteral("de_DE")}};
    FakeSystemAppearance appearance;
    FakePackageInfoSource packageInfo;
    std::optional<WindowProps> windowProps;
    std::unique_ptr<GlobalState> state =
        std::make_unique<GlobalState>(clock, []() -> QCoro::Task<bool> { co_return true; });
};

class GlobalStateInitTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(GlobalStateInitTest, AFirstStartAppliesTheBootDefaultsOnceAndTheUserCanTurnThemOff) {
    {
        ClientRun run(dir);
        // With the palette failing and no accent set on the fake, init has to fall back to the
        // default accent color and leave the palette unset.
        run.appearance.paletteFails = true;
        ProviderContainer* cells = run.init();
        ASSERT_NE(cells, nullptr);
        EXPECT_EQ(run.state->coreSHA256(), DIGEST);
        EXPECT_TRUE(run.state->crashTestEnabled);
        EXPECT_FALSE(run.state->corePalette.has_value());
        EXPECT_EQ(run.state->accentColor, GlobalState::DEFAULT_ACCENT_COLOR);
        EXPECT_EQ(run.state->packageInfo(), run.packageInfo.info);
        EXPECT_TRUE(run.preferences.getBootDefaultsApplied());
        const AppSettingProps saved = run.storedConfig().appSettingProps;
        EXPECT_TRUE(saved.autoLaunch && saved.silentLaunch && saved.autoRun);
        EXPECT_EQ(cells->read(appSettingProvider), saved);
        EXPECT_EQ(run.localizations.locale(), QStringLiteral("de_DE"));  // none set: the platform's
        // A second init on the same state is refused with an exception instead of building another
        // container.
        EXPECT_THROW(runTask(run.state->init(19045, run.services())), std::logic_error);

        // The user's choice is saved after the boot defaults were marked as applied. The restart
        // below must honor that mark; applying the defaults again would turn all three settings
        // back on.
        Config off = run.storedConfig();
        off.appSettingProps.autoLaunch = false;
        off.appSettingProps.silentLaunch = false;
        off.appSettingProps.autoRun = false;
        ASSERT_TRUE(*runTask(run.preferences.saveConfig(off)));
    }
    ClientRun restarted(dir);
    restarted.appearance.accent = 0xFF112233u;
    ProviderContainer* cells = restarted.init();
    ASSERT_NE(cells, nullptr);
    const AppSettingProps props = cells->read(appSettingProvider);
    EXPECT_FALSE(props.autoLaunch || props.silentLaunch || props.autoRun);
    EXPECT_EQ(restarted.state->accentColor, 0xFF112233u);
}

TEST_F(GlobalStateInitTest, StoredProfilesLocaleAndWindowReachTheirPlaces) {
    {
        ClientRun setup(dir);
        Config config;
        config.appSettingProps.locale = QStringLiteral("zh_TW");
        config.windowProps = WindowProps{800, 600, 20.0, 10.0};
        ASSERT_TRUE(*runTask(setup.preferences.saveConfig(config)));
        // Marks the folder as already set up, so the next run meets it as an existing installation
        // rather than a first start.
        setup.preferences.setVersion();
        setup.preferences.setBootDefaultsApplied();
        // Stored as b, then a, with orders 5 and 3. Init must show a first because 3 is below 5,
        // whereas insertion order would give ids 2, 1.
        Profile b;
        b.id = 2;
        b.label = QStringLiteral("b");
        b.order = 5;
        Profile a;
        a.id = 1;
        a.label = QStringLiteral("a");
        a.order = 3;
        ASSERT_TRUE(runTask(setup.database.restore({b, a}, {}, {}, {})));
    }
    ClientRun run(dir);
    ProviderContainer* cells = run.init();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(run.localizations.locale(), QStringLiteral("zh_TW"));
    EXPECT_EQ(run.windowProps, (WindowProps{800, 600, 20.0, 10.0}));
    EXPECT_EQ(cells->read(windowSettingProvider), (WindowProps{800, 600, 20.0, 10.0}));
    const auto shown = cells->read(profilesProvider);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, 1);
    EXPECT_EQ(shown[1].id, 2);
    // The stored order becomes 0 and 1.
    EXPECT_TRUE(waitUntil([&] {
        auto stored = runTask(run.database.profilesDao().all().get()).value_or(std::vector<Profile>{});
        return stored.size() == 2 && stored[0].order == 0 && stored[1].order == 1;
    }));
}

TEST_F(GlobalStateInitTest, ACurrentConfigurationThatCannotBeReadFailsTheStart) {
    ClientRun run(dir);
    run.preferences.setVersion();
    // Written as a raw string because saveConfig takes a typed Config and could not produce this
    // shape: valid JSON, but a number where the settings object belongs.
    run.preferences.setString(QStringLiteral("config"), QStringLiteral(R"({"appSettingProps": 5})"));
    try {
        run.init();
        ADD_FAILURE() << "init went on";
    } catch (const GlobalState::InitError& error) {
        EXPECT_STREQ(error.what(), "Local data is damaged. A reset is required to fix this issue.");
    }
}

}  // namespace

TEST_F(GlobalStateInitTest, TheSessionTokenStartsFromTheGatewaySession) {
    for (const bool session : {false, true}) {
        // A new folder for each pass keeps the first pass's files out of the second. It is
        // declared before the run, so it is removed only after the run has closed its files.
        QTemporaryDir fresh;
        ClientRun run(fresh);
        GlobalState::InitServices services = run.services();
        services.hasGatewaySession = [session] { return session; };
        ProviderContainer* cells = runTask(run.state->init(19045, services)).value_or(nullptr);
        ASSERT_NE(cells, nullptr);
        // Without a session the token is absent rather than empty, and the login cell follows the
        // token in both cases.
        EXPECT_EQ(cells->read(authTokenProvider),
                  session ? std::optional(QString::fromLatin1(AuthToken::SESSION_TOKEN)) : std::nullopt);
        EXPECT_EQ(cells->read(isLoggedInProvider), session);
    }
}
