/*
 * Saves and loads the configuration through Preferences with real files, a real key file and a
 * real SecureStore in a temporary folder. saveConfig moves the WebDAV password out of the JSON
 * text into the secure store, together with the server and account it belongs to; getConfigMap
 * puts it back when these still match. Some tests write the "config" text directly with setString
 * to create states that a save would not leave. The rest covers unreadable texts, a store that did
 * not open and a write that breaks off.
 */
#include "storage/preferences.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "storage/secure_store.h"
#include "models/config.h"
#include "platform/linux/linux_data_protection.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray configBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The order of the members matters: secure is built from protection and storeLog, and prefs from
// secure. Destruction runs the other way, so the folder is deleted last.
class PreferencesConfigTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("preferences.json"));
    LinuxDataProtection protection{dir.filePath(QStringLiteral("keys/data.key"))};
    RecordingLogSink storeLog;
    SecureStore secure{dir.filePath(QString::fromLatin1(SecureStore::FILE_NAME)), protection, storeLog};
    Preferences prefs{path, secure, storeLog};

    void SetUp() override { ASSERT_FALSE(prefs.open()); }

    // A save syncs its file and folder to disk (the first one creates the data key too), which a
    // machine busy writing can hold up for seconds.
    static constexpr auto DISK_DEADLINE = 60s;

    // The value of a store operation that must end. One that does not is a failure here, not a
    // value read from an empty result.
    template <typename T>
    static T finished(QCoro::Task<T> task) {
        auto value = runTask(std::move(task), DISK_DEADLINE);
        if (!value) {
            // ASSERT macros need a function that returns void. This one records the failure and
            // returns a default value, so the test goes on and is still marked as failed.
            ADD_FAILURE() << "the store operation did not end within " << DISK_DEADLINE.count() << " s";
            return T{};
        }
        // Moves the value out of the optional, so a result is not copied.
        return *std::move(value);
    }

    // Account, server and profile are fixed and the password alone varies, so two results compare
    // equal exactly when their passwords do.
    static Config withDav(const char* password) {
        Config config;
        config.currentProfileId = 42;
        config.davProps = DAVProps{QStringLiteral("https://dav.example"), QStringLiteral("me"), QString::fromLatin1(password),
                                   QStringLiteral("backup.zip")};
        return config;
    }
    // Reads the secret past Preferences, straight from the secure store. An absent entry gives no
    // value.
    std::optional<QString> storedSecret() {
        return finished(secure.read(QString::fromLatin1(Preferences::DAV_PASSWORD_KEY))).value;
    }
    Config load() { return Config::realFromJson(finished(prefs.getConfigMap())); }
};

TEST_F(PreferencesConfigTest, TheWebDavPasswordLivesInTheSecureStore) {
    ASSERT_TRUE(finished(prefs.saveConfig(withDav("hunter2"))));
    EXPECT_FALSE(configBytes(path).contains("hunter2"));
    // The field name must be missing too, not just its value: a save leaves no password key in the
    // file.
    EXPECT_FALSE(configBytes(path).contains("password"));
    EXPECT_EQ(storedSecret(), QStringLiteral("hunter2"));
    EXPECT_EQ(load(), withDav("hunter2"));

    // Nothing in the secure store any more: the configuration still loads, without a password.
    ASSERT_TRUE(finished(secure.deleteKey(QString::fromLatin1(Preferences::DAV_PASSWORD_KEY))).ok());
    EXPECT_EQ(load(), withDav(""));

    // No WebDAV account: the entry goes.
    ASSERT_TRUE(finished(prefs.saveConfig(withDav("again"))));
    ASSERT_TRUE(finished(prefs.saveConfig(Config{})));
    EXPECT_FALSE(storedSecret());
    EXPECT_EQ(load(), Config{});
}

TEST_F(PreferencesConfigTest, ThePasswordIsPutBackOnlyForTheServerItWasSavedFor) {
    ASSERT_TRUE(finished(prefs.saveConfig(withDav("hunter2"))));
    EXPECT_EQ(finished(secure.read(QString::fromLatin1(Preferences::DAV_SERVER_KEY))).value, QStringLiteral("https://dav.example:443 me"));

    // The stored settings now name another server (or another account): no password for them.
    for (const char* uri : {"https://other.example", "http://dav.example", "https://dav.example:8443"}) {
        Config moved = withDav("");
        moved.davProps->uri = QString::fromLatin1(uri);
        Json stored = moved.toJson();
        // toJson writes the password field, which a saved file does not have. Erasing it gives the
        // text the form that saveConfig leaves.
        stored["davProps"].erase("password");
        ASSERT_TRUE(prefs.setString(QStringLiteral("config"), QString::fromStdString(stored.dump())));
        EXPECT_EQ(load().davProps->password, QString()) << uri;
    }
    // The same server written otherwise keeps it.
    Config same = withDav("");
    same.davProps->uri = QStringLiteral("https://dav.example:443/dav");
    // The written-out port 443 is the https default, and the path is not part of the comparison.
    // Server and account therefore still match the saved entry.
    Json stored = same.toJson();
    stored["davProps"].erase("password");
    ASSERT_TRUE(prefs.setString(QStringLiteral("config"), QString::fromStdString(stored.dump())));
    EXPECT_EQ(load().davProps->password, QStringLiteral("hunter2"));
}

TEST_F(PreferencesConfigTest, APasswordStillInTheFileLoadsAndMovesAtTheNextSave) {
    // An older secret is already in the secure store. The password in the file must win over it
    // when loading, and the next save must replace it.
    ASSERT_TRUE(finished(secure.write(QString::fromLatin1(Preferences::DAV_PASSWORD_KEY), QStringLiteral("stale"))).ok());
    Json stored = withDav("in-file").toJson();
    ASSERT_TRUE(prefs.setString(QStringLiteral("config"), QString::fromStdString(stored.dump())));
    const Config loaded = load();
    EXPECT_EQ(loaded.davProps->password, QStringLiteral("in-file"));

    ASSERT_TRUE(finished(prefs.saveConfig(loaded)));
    EXPECT_FALSE(configBytes(path).contains("in-file"));
    EXPECT_EQ(storedSecret(), QStringLiteral("in-file"));
}

TEST_F(PreferencesConfigTest, UnreadableConfigurationTextsCountAsNoneAndStoreBookkeeping) {
    // The first text is not JSON at all. The other two are valid JSON, an array and a string, but
    // a configuration has to be an object.
    for (const char* text : {"not json", "[1]", "\"x\""}) {
        ASSERT_TRUE(prefs.setString(QStringLiteral("config"), QString::fromLatin1(text)));
        EXPECT_EQ(finished(prefs.getConfigMap()), std::nullopt) << text;
    }
    ASSERT_TRUE(prefs.remove(QStringLiteral("config")));
    EXPECT_EQ(finished(prefs.getConfigMap()), std::nullopt);

    // A version that was never stored reads as 0, and setVersion writes 1.
    EXPECT_EQ(prefs.getVersion(), 0);
    prefs.setVersion();
    EXPECT_EQ(prefs.getVersion(), 1);
    EXPECT_FALSE(prefs.getBootDefaultsApplied());
    prefs.setBootDefaultsApplied();
    EXPECT_TRUE(prefs.getBootDefaultsApplied());
    ASSERT_TRUE(prefs.setString(QStringLiteral("clash_config"), QStringLiteral(R"({"mode": "direct"})")));
    EXPECT_EQ(prefs.getClashConfigMap(), Json::parse(R"({"mode": "direct"})"));
    prefs.clearClashConfig();
    EXPECT_FALSE(prefs.getClashConfigMap());
    // The whole file is compared, so a leftover config or clash_config entry would fail. Parsing
    // and dumping again removes differences in spacing, while the order of the keys still counts.
    EXPECT_EQ(Json::parse(configBytes(path).toStdString()).dump(), R"({"plimmer.version":1,"plimmer.boot_defaults_applied_v2":true})");
}

TEST_F(PreferencesConfigTest, WithoutAStoreSaveAnswersFalseAndTouchesNothing) {
    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A lone brace is incomplete JSON, so open() reports an error and the object stays without a
    // store.
    file.write("{");
    file.close();
    Preferences unopened(broken, secure, storeLog);
    EXPECT_TRUE(unopened.open());
    EXPECT_FALSE(unopened.isInit());
    // The save must give up before its first write. Otherwise the password would reach the secure
    // store with no configuration to go with it.
    EXPECT_FALSE(finished(unopened.saveConfig(withDav("pw"))));
    EXPECT_FALSE(storedSecret());
    EXPECT_EQ(configBytes(broken), QByteArray("{"));
    EXPECT_EQ(finished(unopened.getConfigMap()), std::nullopt);
    EXPECT_EQ(unopened.getVersion(), 0);
}

TEST_F(PreferencesConfigTest, AWriteThatFailsBeforeItsRenameLeavesTheOldFileWhole) {
    ASSERT_TRUE(finished(prefs.saveConfig(withDav("pw"))));
    ASSERT_TRUE(prefs.setString(QStringLiteral("other"), QStringLiteral("kept")));
    const QByteArray before = configBytes(path);

    // Exceeding the file size limit raises this signal, which ends the process by default. When it
    // is ignored, the write call returns an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // 16 bytes above the present size is far too little for the 4096 added characters, so the
    // write breaks off partway. Just the soft limit is lowered, which lets the process raise it
    // again without extra rights.
    limited.rlim_cur = static_cast<rlim_t>(before.size() + 16);
    setrlimit(RLIMIT_FSIZE, &limited);
    const bool written = prefs.setString(QStringLiteral("big"), QString(4096, u'b'));
    // The limit applies to the whole process, so it is lifted before other code writes files.
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(written);
    EXPECT_EQ(configBytes(path), before);
    // A second object has to read the file from disk, so the check does not rest on values the
    // first one holds in memory.
    Preferences reopened(path, secure, storeLog);
    ASSERT_FALSE(reopened.open());
    EXPECT_EQ(reopened.getString(QStringLiteral("other")), QStringLiteral("kept"));
    EXPECT_EQ(Config::realFromJson(finished(reopened.getConfigMap())), withDav("pw"));
}

}  // namespace
