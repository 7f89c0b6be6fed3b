/*
 * Covers the choices of Migration::migrationIfNeeded, where the stored version and the shape of
 * the configuration map decide whether the map is read directly, converted first or given to the
 * handler as it is. The handler used here records what it receives and returns a Config that
 * carries the number of profiles, so the outcome shows what was handed over. A successful
 * migration leaves version 1 in the preferences, a failed one leaves the version as it was.
 * lastVersion() gives the version the run started from.
 */
#include "storage/migration.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <atomic>

#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "platform/fake/fake_data_protection.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"
#include "support/temp_stores.h"

namespace {

// With fail set the handler throws after recording, so a failed call is still counted.
struct Recorder {
    std::vector<MigrationData> calls;
    bool fail = false;
};

// The data is taken by value because a coroutine keeps its own copy of such parameters, while a
// reference could outlive its source. The recorder is a plain pointer and must outlive the task.
QCoro::Task<Config> recordingHandler(Recorder* recorder, MigrationData data) {
    recorder->calls.push_back(data);
    if (recorder->fail) {
        throw std::runtime_error("restore failed");
    }
    Config config;
    // One profile handed over gives id 1, none gives 0.
    config.currentProfileId = static_cast<qint64>(data.profiles.size());
    co_return config;
}

class MigrationTest : public ::testing::Test, protected TempStores {
protected:
    Recorder recorder;
    // The conversion runs on another thread than the test, hence the atomics. The plain
    // seenByConversion is read after the task has ended.
    std::atomic<int> conversions{0};
    std::atomic<bool> convertedOffTheLoop{false};
    Json seenByConversion;

    Migration migration{prefs, [this](Json map) {
                            ++conversions;
                            convertedOffTheLoop = QThread::currentThread() != qApp->thread();
                            seenByConversion = map;
                            MigrationData data;
                            map.erase("proxiesStyle");
                            data.configMap = JsonValue{map};
                            Profile profile;
                            profile.id = 99;
                            data.profiles = {profile};
                            return data;
                        }};

    // open() answers with an error when it fails, so a false value means success.
    void SetUp() override { ASSERT_FALSE(prefs.open()); }
    Migration::Outcome migrate(std::optional<Json> configMap) {
        return *runTask(migration.migrationIfNeeded(std::move(configMap), [this](MigrationData data) {
            return recordingHandler(&recorder, std::move(data));
        }));
    }
};

TEST_F(MigrationTest, AFreshInstallationHandsOverNothingAndStoresTheVersion) {
    const auto outcome = migrate(std::nullopt);
    ASSERT_TRUE(outcome.ok()) << outcome.error.toStdString();
    ASSERT_EQ(recorder.calls.size(), 1u);
    // Without a configuration the handler is still called, with empty data and no conversion. A
    // missing version counts as 0.
    EXPECT_EQ(recorder.calls[0], MigrationData{});
    EXPECT_EQ(conversions, 0);
    EXPECT_EQ(prefs.getVersion(), 1);
    EXPECT_EQ(migration.lastVersion(), 0);
}

TEST_F(MigrationTest, TheCurrentLayoutIsReadWithoutTheHandler) {
    // Stores version 1, the current one, so a readable map needs neither the conversion nor the
    // handler.
    prefs.setVersion();
    const auto outcome = migrate(Json::parse(R"({"currentProfileId": 5})"));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.config->currentProfileId, 5);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(migration.lastVersion(), 1);
}

TEST_F(MigrationTest, AnUnreadableCurrentConfigurationIsOldWhenMarkedAndDamagedOtherwise) {
    prefs.setVersion();
    // A text in overrideDns makes the map unreadable as a Config. Without the proxiesStyle key
    // nothing marks it as old, so it is reported as damaged and the handler is not called.
    const auto damaged = migrate(Json::parse(R"({"overrideDns": "yes"})"));
    EXPECT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error, QString::fromLatin1(Migration::DAMAGED_DATA));
    EXPECT_TRUE(recorder.calls.empty());

    // The same bad value with the marker is treated as version 0 although 1 is stored. It is
    // converted away from the main thread, handed over with one profile and read back as id 1.
    const auto old = migrate(Json::parse(R"({"overrideDns": "yes", "proxiesStyle": {}})"));
    ASSERT_TRUE(old.ok()) << old.error.toStdString();
    EXPECT_EQ(conversions, 1);
    EXPECT_TRUE(convertedOffTheLoop);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].profiles.size(), 1u);
    EXPECT_EQ(old.config->currentProfileId, 1);
    EXPECT_EQ(migration.lastVersion(), 0);
    EXPECT_EQ(prefs.getVersion(), 1);
}

TEST_F(MigrationTest, AnotherVersionHandsTheUnconvertedMapOver) {
    // 7 is neither the old version 0 nor the current 1. In that case even the proxiesStyle marker
    // does not start a conversion, and the handler gets the original map.
    ASSERT_TRUE(prefs.setInt(QStringLiteral("version"), 7));
    const Json map = Json::parse(R"({"currentProfileId": "old-text-id", "proxiesStyle": {}})");
    const auto outcome = migrate(map);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(conversions, 0);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].configMap, JsonValue{map});
    EXPECT_TRUE(recorder.calls[0].profiles.empty());
    EXPECT_EQ(prefs.getVersion(), 1);
    EXPECT_EQ(migration.lastVersion(), 7);
}

TEST_F(MigrationTest, VersionZeroMovesTheSeparateCorePatchInBeforeConverting) {
    // The patch used to be an entry of its own. It must be in the map under patchClashConfig
    // before the conversion sees it, and the separate entry is removed.
    ASSERT_TRUE(prefs.setString(QStringLiteral("clash_config"), QStringLiteral(R"({"mode": "direct"})")));
    const auto outcome = migrate(Json::parse(R"({"proxiesStyle": {}})"));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(seenByConversion["patchClashConfig"], Json::parse(R"({"mode": "direct"})"));
    EXPECT_FALSE(prefs.containsKey(QStringLiteral("clash_config")));
    EXPECT_EQ(prefs.getVersion(), 1);
}

TEST_F(MigrationTest, AFailingHandlerOrConversionFailsTheMigrationAndKeepsTheVersion) {
    recorder.fail = true;
    const auto outcome = migrate(std::nullopt);
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error, QStringLiteral("restore failed"));
    // The version stays 0, so a later run begins the migration again instead of taking the data as
    // current.
    EXPECT_EQ(prefs.getVersion(), 0);

    // The return type is written out because a body that just throws would be deduced as returning
    // void.
    Migration broken(prefs, [](Json) -> MigrationData { throw std::runtime_error("bad old data"); });
    recorder.fail = false;
    const auto failed = *runTask(broken.migrationIfNeeded(Json::parse(R"({"proxiesStyle": {}})"), [this](MigrationData data) {
        return recordingHandler(&recorder, std::move(data));
    }));
    EXPECT_EQ(failed.error, QStringLiteral("bad old data"));
    // The one call is from the first half: when the conversion fails, the handler is not reached.
    EXPECT_EQ(recorder.calls.size(), 1u);
}

}  // namespace
