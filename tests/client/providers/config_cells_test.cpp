/*
 * Checks how the setting cells and the whole Config convert into each other. buildConfigOverrides
 * splits a Config into one seeded override per cell, and configProvider assembles the cells back
 * into a record. The tests cover the order of the overrides, the round trip, when the assembled
 * config notifies, and how an optional setting is cleared. The last one follows the path through
 * Preferences and SecureStore to disk and back into a new container.
 */
#include "providers/config_cells.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "platform/linux/linux_data_protection.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

// Differs from a default Config in several kinds of field, so a cell that is not seeded or not
// read back shows up as an inequality.
Config storedConfig() {
    Config config;
    // This is 2^53 + 1, which a double cannot hold: passed through one it would become
    // 9007199254740992 and the saved config would no longer compare equal.
    config.currentProfileId = 9007199254740993;
    config.overrideDns = true;
    config.appSettingProps.autoRun = true;
    config.davProps = DAVProps{QStringLiteral("https://dav.test"), QStringLiteral("me"), QStringLiteral("s3cret"),
                               QStringLiteral("backup.zip")};
    config.windowProps = WindowProps{900.0, 640.0, 12.0, 34.0};
    config.hotKeyActions.push_back(HotKeyAction{});
    return config;
}

TEST(ConfigCells, overridesComeInTheCellsOrder) {
    std::vector<QString> names;
    for (const auto& entry : buildConfigOverrides(Config{})) {
        names.push_back(entry.name);
    }
    // The comparison is by position, so adding, dropping or moving a cell in buildConfigOverrides
    // has to be matched here.
    const std::vector<QString> expected{
        QStringLiteral("appSettingProvider"),       QStringLiteral("windowSettingProvider"),
        QStringLiteral("vpnSettingProvider"),       QStringLiteral("networkSettingProvider"),
        QStringLiteral("themeSettingProvider"),     QStringLiteral("currentProfileIdProvider"),
        QStringLiteral("davSettingProvider"),       QStringLiteral("overrideDnsProvider"),
        QStringLiteral("hotKeyActionsProvider"),    QStringLiteral("proxiesStyleSettingProvider"),
        QStringLiteral("patchClashConfigProvider"),
    };
    EXPECT_EQ(names, expected);
}

TEST(ConfigCells, seededCellsAssembleTheStoredConfig) {
    ProviderContainer container(buildConfigOverrides(storedConfig()));
    EXPECT_EQ(container.read(configProvider), storedConfig());
    // Without overrides the cells start from their own defaults, which must agree with those of
    // Config.
    ProviderContainer unseeded;
    EXPECT_EQ(unseeded.read(configProvider), Config{});
}

TEST(ConfigCells, configChangesOncePerDifferingConfig) {
    ProviderContainer container(buildConfigOverrides(storedConfig()));
    std::vector<Config> seen;
    auto subscription = container.listen(configProvider, [&](const Config&, const Config& next) { seen.push_back(next); });

    container.notifier(appSettingProvider).setValue(storedConfig().appSettingProps);  // equal record
    container.notifier(hotKeyActionsProvider).setValue(storedConfig().hotKeyActions);  // new, equal list
    // Equality is judged by content: assigning a separately built but equal record or list does
    // not reach the listener.
    EXPECT_TRUE(seen.empty());

    container.notifier(windowSettingProvider).update([](WindowProps w) {
        w.width = 1000.0;
        return w;
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back().windowProps.width, 1000.0);
    EXPECT_EQ(seen.back().davProps, storedConfig().davProps);
}

TEST(ConfigCells, davUpdateToNoneKeepsAndAssigningNoneDeletes) {
    ProviderContainer container(buildConfigOverrides(storedConfig()));
    auto subscription = container.watch(configProvider, [] {});
    auto& dav = container.notifier(davSettingProvider);
    // A null result from update means no change here, so the old value stays; clearing the setting
    // takes setValue with an empty optional.
    dav.update([](const std::optional<DAVProps>&) -> std::optional<DAVProps> { return std::nullopt; });
    EXPECT_EQ(container.read(configProvider).davProps, storedConfig().davProps);
    dav.setValue(std::nullopt);
    EXPECT_FALSE(container.read(configProvider).davProps.has_value());
}

TEST(ConfigCells, savedConfigKeepsTheWebDavPasswordOutOfThePreferencesFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // The key lives in a subfolder that the test itself does not create.
    LinuxDataProtection protection{dir.filePath(QStringLiteral("keys/data.key"))};
    RecordingLogSink storeLog;
    SecureStore secure{dir.filePath(QString::fromLatin1(SecureStore::FILE_NAME)), protection, storeLog};
    Preferences prefs{path, secure, storeLog};
    ASSERT_FALSE(prefs.open());

    ProviderContainer container(buildConfigOverrides(storedConfig()));
    ASSERT_EQ(runTask(prefs.saveConfig(container.read(configProvider))), true);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret"));

    auto map = runTask(prefs.getConfigMap());
    // Two levels are checked: that the task gave a result, and that this result holds a map.
    ASSERT_TRUE(map && *map);
    ProviderContainer restarted(buildConfigOverrides(Config::realFromJson(**map)));
    // The comparison includes davProps, so the password has to come back although its plain text
    // is absent from the preferences file.
    EXPECT_EQ(restarted.read(configProvider), storedConfig());
}

}  // namespace
