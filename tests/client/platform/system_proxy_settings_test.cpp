/*
 * Writes and reads the desktop's proxy settings through two backends, gsettings and a state file
 * of the client's own. The text tests cover the GVariant format that gsettings prints and takes.
 * The fixture points gsettings at a keyfile in a temporary folder through environment variables,
 * and both backends then run the same start, read and stop sequence. DesktopProxySettings chooses
 * the backend by whether the desktop schema can be found, so hiding the schema is enough to reach
 * the state file.
 */
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/linux/desktop_proxy_settings.h"
#include "platform/linux/gvariant_text.h"
#include "platform/linux/linux_process_runner.h"
#include "platform/platform_error.h"
#include "support/harness.h"

namespace {

TEST(GVariantText, StringsAndArraysSurviveTheRoundTrip) {
    // The empty list and the characters that need escaping are where writer and parser could
    // disagree.
    const QStringList values[] = {
        {},
        {"localhost", "127.*"},
        {"it's", R"(back\slash)", "\"quoted\"", "tab\there", "line\nbreak", "雪.example"},
    };
    for (const auto& list : values) {
        EXPECT_EQ(parseGVariantStringArray(gvariantStringArray(list).toUtf8()), list) << gvariantStringArray(list).toStdString();
        for (const auto& value : list) {
            EXPECT_EQ(parseGVariantString(gvariantString(value).toUtf8()), value);
        }
    }
    // what gsettings prints
    EXPECT_EQ(parseGVariantStringArray("['localhost', '127.0.0.0/8', \"it's\"]\n"),
              (QStringList{"localhost", "127.0.0.0/8", "it's"}));
    // An empty array carries its type in front, since no element shows it.
    EXPECT_EQ(parseGVariantStringArray("@as []\n"), QStringList{});
    EXPECT_EQ(parseGVariantString("'manual'\n"), QStringLiteral("manual"));
    EXPECT_EQ(parseGVariantString("'caf\\u00e9'"), QStringLiteral("café"));
    // Bare words, open quotes, missing commas, numbers and trailing text give no value at all, not
    // a partial list.
    for (const QByteArray bad : {"manual", "'open", "'a' 'b'", "['a' 'b']", "['a',", "[1, 2]", "[] x"}) {
        EXPECT_FALSE(parseGVariantString(bad).has_value() && parseGVariantStringArray(bad).has_value()) << bad.toStdString();
        EXPECT_FALSE(parseGVariantStringArray(bad).has_value()) << bad.toStdString();
    }
    // The writer keeps to single quotes and escapes the inner one, while the parser also takes the
    // double quotes gsettings uses.
    EXPECT_EQ(gvariantString("a'b"), QStringLiteral(R"('a\'b')"));
}

// Both backends must read back what the proxy manager and the exit check rely on.
class DesktopProxySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        // Saved before anything changes, in the order TearDown reads them by index.
        saved = {qgetenv("GSETTINGS_BACKEND"), qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_DATA_DIRS"), qgetenv("XDG_DATA_HOME")};
        // gsettings keeps its values in a keyfile under a config folder of the test's own
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }
    // Restores the two data folder variables too, although just one test changes them, so that
    // test needs no cleanup even when an assertion ends it early.
    void TearDown() override {
        restore("GSETTINGS_BACKEND", saved[0]);
        restore("XDG_CONFIG_HOME", saved[1]);
        restore("XDG_DATA_DIRS", saved[2]);
        restore("XDG_DATA_HOME", saved[3]);
    }
    static void restore(const char* name, const QByteArray& value) {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing, so each goes back to what it was.
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    static void expectStartAndStopReadBack(SystemProxySettings& settings) {
        const QStringList bypass{"localhost", "127.*"};
        EXPECT_EQ(runTask(settings.startProxy(7890, bypass)), true);
        EXPECT_EQ(runTask(settings.read()), (SystemProxyReading{1, "127.0.0.1:7890", bypass}));
        EXPECT_EQ(runTask(settings.stopProxy()), true);
        // After a stop only the switch is checked, which leaves a backend free to keep the old
        // address and bypass list.
        const auto stopped = runTask(settings.read());
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->enable, 0);
        // A second start must replace both values: the port goes from 7890 to 7891 and the bypass
        // list becomes empty.
        EXPECT_EQ(runTask(settings.startProxy(7891, {})), true);
        EXPECT_EQ(runTask(settings.read()), (SystemProxyReading{1, "127.0.0.1:7891", {}}));
    }

    QTemporaryDir config;
    QTemporaryDir support;
    std::array<QByteArray, 4> saved;
    LinuxProcessRunner runner;
};

TEST_F(DesktopProxySettingsTest, DesktopSchemaReadsBackWhatWasWritten) {
    GsettingsProxySettings gsettings(runner);
    ASSERT_EQ(runTask(gsettings.isAvailable()), true) << "gsettings-desktop-schemas must be installed";
    DesktopProxySettings settings(runner, support.filePath("system_proxy.json"));
    expectStartAndStopReadBack(settings);
    // With the schema present, the state file must not appear beside the desktop settings.
    EXPECT_FALSE(QFile::exists(support.filePath("system_proxy.json")));
    QFile keyfile(config.filePath("glib-2.0/settings/keyfile"));
    ASSERT_TRUE(keyfile.open(QIODevice::ReadOnly));
    const QByteArray stored = keyfile.readAll();
    EXPECT_TRUE(stored.contains("[system/proxy/https]")) << stored.toStdString();
}

TEST_F(DesktopProxySettingsTest, StateFileServesWithoutTheSchema) {
    // gsettings finds its schemas through the data folders; none of them holds any
    QTemporaryDir noSchemas;
    qputenv("XDG_DATA_DIRS", noSchemas.path().toUtf8());
    qputenv("XDG_DATA_HOME", noSchemas.path().toUtf8());
    DesktopProxySettings settings(runner, support.filePath("state/system_proxy.json"));
    // A state file that does not exist yet reads as the default settings, not as an error.
    EXPECT_EQ(runTask(settings.read()), SystemProxyReading{});
    expectStartAndStopReadBack(settings);
    // The state folder was not made beforehand, so the first write has to create it.
    EXPECT_TRUE(QFile::exists(support.filePath("state/system_proxy.json")));
    EXPECT_FALSE(QFile::exists(config.filePath("glib-2.0/settings/keyfile")));
}

TEST_F(DesktopProxySettingsTest, DamagedStateFileIsAReadFailure) {
    QFile state(support.filePath("system_proxy.json"));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    // The closing brace is missing and enable holds text, so this is no valid state.
    state.write("{\"enable\": \"yes\"");
    state.close();
    StateFileProxySettings settings(state.fileName());
    EXPECT_THROW(runTask(settings.read()), PlatformError);
    // Starting the proxy does not depend on the old content: it replaces the damaged file, and
    // reading works again.
    EXPECT_EQ(runTask(settings.startProxy(7890, {"localhost"})), true);
    EXPECT_EQ(runTask(settings.read()), (SystemProxyReading{1, "127.0.0.1:7890", {"localhost"}}));
}

}  // namespace
