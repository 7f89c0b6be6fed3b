/*
 * Backs up a world of database rows, settings and files, restores the archive into another world
 * and compares the two. Archives come either from a real backup, carried across by copying the
 * file, or from hand-written zip entries where a test needs an old layout, a broken archive or
 * unusual paths. Restores are checked for what they bring in, what they leave alone, and whether
 * the "restore" working folder is gone afterwards. The last test covers the removal of files that
 * no row owns, which goes through the running core.
 */
#include <QtCore/QDirIterator>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "backup_world.h"
#include "client/core/core_controller_fixture.h"
#include "storage/backup_tasks.h"
#include "storage/zip_archive.h"
#include "support/fixtures.h"

namespace {

// Gives a value to each of the eleven settings keys that the archive test expects beside
// "version", so comparing whole configurations after a restore covers every one of them.
Config originalConfig() {
    Config config;
    config.currentProfileId = 42;
    config.overrideDns = true;
    config.davProps = DAVProps{QStringLiteral("https://dav.example.com"), QStringLiteral("alice"), QStringLiteral("first-secret"),
                               QStringLiteral("mine.zip")};
    config.appSettingProps.autoLaunch = true;
    config.networkProps.appendSystemDns = true;
    config.vpnProps.systemProxy = false;
    config.proxiesStyleProps.type = ProxiesType::list;
    config.windowProps.width = 1111;
    config.themeProps.pureBlack = true;
    config.patchClashConfig.mixedPort = 7999;
    config.patchClashConfig.mode = Mode::rule;
    config.hotKeyActions.push_back(HotKeyAction{HotAction::mode, 4, {}});
    return config;
}

Profile profile(qint64 id, const char* label) {
    Profile p;
    p.id = id;
    p.label = QString::fromLatin1(label);
    p.url = QStringLiteral("https://sub.example.com/") + p.label;
    // 86400000000 microseconds are 24 hours.
    p.autoUpdateDuration = Micros{86400000000};
    return p;
}

// Profiles 42 and 43 with their files, script 7 with its file, a global rule, an added one and
// a provider cache of profile 42.
void seed(BackupWorld& world) {
    std::vector<Profile> profiles{profile(42, "first"), profile(43, "second")};
    profiles[1].scriptId = 7;
    std::vector<Script> scripts{Script{7, QStringLiteral("script"), WallTime{std::chrono::seconds{1735689600}}}};
    std::vector<Rule> rules{{100, QStringLiteral("DOMAIN,global.example,DIRECT"), std::nullopt},
                            {101, QStringLiteral("DOMAIN-KEYWORD,foo,MATCH"), std::nullopt}};
    // The first link names no profile and so makes rule 100 global; the second ties rule 101 to
    // profile 42.
    std::vector<ProfileRuleLink> links{{std::nullopt, 100, std::nullopt, std::nullopt}, {42, 101, RuleScene::added, QStringLiteral("a")}};
    // On failure this leaves just the helper, and the calling test goes on with an unseeded world.
    ASSERT_TRUE(runTask(world.database.restore(profiles, scripts, rules, links, true)));
    world.writeFile(QStringLiteral("profiles/42.yaml"), "proxies: [42]\n");
    world.writeFile(QStringLiteral("profiles/43.yaml"), "proxies: [43]\n");
    world.writeFile(QStringLiteral("scripts/7.js"), "function main(c) { return c; }");
    world.writeFile(QStringLiteral("profiles/providers/42/proxies/0123abcd"), "cache");
}

// Keeps the archive's own order, so comparing with a list also pins the order in which entries
// were written.
std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<std::string> out;
    for (const auto& [name, content] : entries) {
        out.push_back(name);
    }
    return out;
}

// The system and hidden filters matter: without them a link whose target does not exist, or a dot
// file, would be passed over and a leftover would go unnoticed.
std::vector<QString> allFilesUnder(const QString& folder) {
    std::vector<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.push_back(QDir(folder).relativeFilePath(it.next()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// The worlds of one test share the base fixture's clock and core controller, but each has its own
// rows, settings and files, so one can act as the device backed up and another as the device
// restored.
class BackupControllerTest : public CoreControllerTest {
protected:
    std::unique_ptr<BackupWorld> world(const Config& config = originalConfig()) {
        return std::make_unique<BackupWorld>(clock, *controller, config);
    }

    // Backs `from` up and puts the archive where `to` restores from.
    static void carry(BackupWorld& from, BackupWorld& to) {
        const auto archive = runTask(from.app.backup());
        ASSERT_TRUE(archive);
        // The copy does not overwrite, so it fails if `to` already has a backup file.
        ASSERT_TRUE(QFile::copy(*archive, to.paths.backupFilePath()));
    }

    // Gives the message of the exception that ended the task. The task's value is dropped, so one
    // that ends with false still counts as "no failure".
    template <typename T>
    static std::string failureOf(QCoro::Task<T> task) {
        try {
            runTask(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }
};

TEST_F(BackupControllerTest, ArchiveHoldsTheDatabaseSettingsAndKnownFilesOnly) {
    auto one = world();
    seed(*one);
    const auto archive = runTask(one->app.backup());
    ASSERT_TRUE(archive);
    const auto entries = readTestZip(*archive);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"database.sqlite", "config.json", "profiles/42.yaml", "profiles/43.yaml",
                                                        "scripts/7.js"}));
    EXPECT_EQ(entries[2].second, "proxies: [42]\n");

    const Json config = Json::parse(entries[1].second);
    // The expected keys are not in alphabetical order, so this also checks that the text keeps the
    // order in which the fields were written.
    std::vector<std::string> keys;
    for (const auto& [key, value] : config.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"currentProfileId", "overrideDns", "hotKeyActions", "appSettingProps", "davProps",
                                              "networkProps", "vpnProps", "themeProps", "proxiesStyleProps", "windowProps",
                                              "patchClashConfig", "version"}));
    // A restore tells the layouts apart by this number: an archive with version 0 or none is
    // converted from the old layout.
    EXPECT_EQ(config["version"], 1);
    EXPECT_EQ(config["davProps"]["user"], "alice");
    EXPECT_FALSE(config["davProps"].contains("password"));
    EXPECT_EQ(config["currentProfileId"], 42);

    // The archive is the one file left in the temporary folder: the database copy and the
    // configuration text are gone.
    EXPECT_EQ(allFilesUnder(QFileInfo(*archive).path()), std::vector<QString>{QFileInfo(*archive).fileName()});

    // A world without profiles and scripts still yields the two fixed entries.
    auto empty = world();
    const auto bare = runTask(empty->app.backup());
    ASSERT_TRUE(bare);
    EXPECT_EQ(names(readTestZip(*bare)), (std::vector<std::string>{"database.sqlite", "config.json"}));
}

TEST_F(BackupControllerTest, RestoreAllIntoAFreshFolderGivesBackEverything) {
    auto one = world();
    seed(*one);
    Config other;
    // Server, user and password all differ from the archive's, so a password kept by mistake would
    // end up beside another account's server and user.
    other.davProps = DAVProps{QStringLiteral("https://old.example.com"), QStringLiteral("bob"), QStringLiteral("kept-secret"),
                              QStringLiteral("backup.zip")};
    auto two = world(other);
    carry(*one, *two);

    ASSERT_TRUE(runTask(two->app.restore(RestoreOption::all)));
    EXPECT_EQ(two->rows(), one->rows());
    for (const char* file : {"profiles/42.yaml", "profiles/43.yaml", "scripts/7.js"}) {
        EXPECT_EQ(two->readFile(QString::fromLatin1(file)), one->readFile(QString::fromLatin1(file))) << file;
    }
    EXPECT_FALSE(two->exists(QStringLiteral("profiles/providers"))) << "caches are not carried";
    Config expected = originalConfig();
    // The archive carries no password, and the held one was saved for another server.
    expected.davProps->password.clear();
    EXPECT_EQ(two->config(), expected);
    EXPECT_FALSE(two->exists(QStringLiteral("restore")));
}

TEST_F(BackupControllerTest, OnlyProfilesLeavesSettingsAndTheStrategyDecidesAboutLocalProfiles) {
    for (const auto strategy : {RestoreStrategy::compatible, RestoreStrategy::override}) {
        auto one = world();
        seed(*one);
        Config local;
        // The strategy is set in the restoring world, because its own setting decides; the
        // archive's settings are not applied with onlyProfiles.
        local.appSettingProps.restoreStrategy = strategy;
        local.windowProps.width = 777;
        auto two = world(local);
        ASSERT_TRUE(runTask(two->database.restore({profile(5, "local")}, {Script{8, QStringLiteral("gone"), WallTime{}}},
                                                  {{200, QStringLiteral("DOMAIN,gone.example,DIRECT"), std::nullopt}},
                                                  {{std::nullopt, 200, std::nullopt, std::nullopt}}, true)));
        carry(*one, *two);

        ASSERT_TRUE(runTask(two->app.restore(RestoreOption::onlyProfiles)));
        const auto rows = two->rows();
        const auto original = one->rows();
        std::vector<qint64> ids;
        for (const auto& p : rows.profiles) {
            ids.push_back(p.id);
        }
        std::sort(ids.begin(), ids.end());
        // Compatible keeps local profile 5 beside the restored 42 and 43, while override removes
        // it. Scripts, rules and links are replaced under both strategies, so script 8 and rule
        // 200 are gone either way.
        const std::vector<qint64> expected =
            strategy == RestoreStrategy::compatible ? std::vector<qint64>{5, 42, 43} : std::vector<qint64>{42, 43};
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(rows.scripts, original.scripts);
        EXPECT_EQ(rows.rules, original.rules);
        EXPECT_EQ(rows.links, original.links);
        EXPECT_EQ(two->config(), local) << "no setting changes with onlyProfiles";
    }
}

TEST_F(BackupControllerTest, SettingsOnlyAndOldLayoutArchives) {
    auto two = world();
    Json settings = originalConfig().toJson();
    // Marks the hand-written settings as the present layout; without it they would go through the
    // old-layout conversion.
    settings["version"] = 1;
    settings["windowProps"]["width"] = 1234;
    // With no database entry the settings are still restored, and no profile rows appear. Width
    // 1234 differs from the 1111 this world started with, so it must come from the archive.
    writeTestZip(two->paths.backupFilePath(), {{"config.json", settings.dump(), {}, {}}});
    ASSERT_TRUE(runTask(two->app.restore(RestoreOption::all)));
    EXPECT_EQ(two->config().windowProps.width, 1234);
    EXPECT_TRUE(two->rows().profiles.empty());

    for (const bool withVersionZero : {false, true}) {
        auto three = world(Config{});
        Json old = Json::parse(readFixture("old_layout_config.json"));
        if (withVersionZero) {
            old["version"] = 0;
        }
        writeTestZip(three->paths.backupFilePath(), {{"config.json", old.dump(), {}, {}}, {"profiles/p-one.yaml", "old: one\n", {}, {}}});
        ASSERT_TRUE(runTask(three->app.restore(RestoreOption::all)));
        const auto rows = three->rows();
        ASSERT_EQ(rows.profiles.size(), 2u);
        EXPECT_EQ(rows.profiles[0].label, QStringLiteral("With file"));
        // The file was packed under its old text id and is found under the profile's new number.
        // The second profile had no file in the archive, and none is invented for it.
        EXPECT_EQ(three->readFile(QStringLiteral("profiles/%1.yaml").arg(rows.profiles[0].id)), "old: one\n");
        EXPECT_FALSE(three->exists(QStringLiteral("profiles/%1.yaml").arg(rows.profiles[1].id)));
        EXPECT_EQ(three->config().currentProfileId, rows.profiles[1].id);
        EXPECT_EQ(three->config().appSettingProps.restoreStrategy, RestoreStrategy::override);
        EXPECT_FALSE(three->exists(QStringLiteral("restore")));
    }
}

// Every attempt runs against the same seeded world, so the comparisons at the end cover all of
// them together.
TEST_F(BackupControllerTest, FailuresChangeNothingAndLeaveNoRestoreFolder) {
    auto two = world();
    seed(*two);
    const auto before = two->rows();
    const Config settings = two->config();

    EXPECT_NE(failureOf(two->app.restore(RestoreOption::all)).find("backup.zip"), std::string::npos) << "no archive";

    two->writeFile(QStringLiteral("backup.zip"), "not a zip at all");
    EXPECT_NE(failureOf(two->app.restore(RestoreOption::all)), "no failure");

    writeTestZip(two->paths.backupFilePath(), {{"profiles/42.yaml", "x", {}, {}}});
    EXPECT_EQ(failureOf(two->app.restore(RestoreOption::all)), "Invalid backup file");

    // The first text is valid JSON but not an object, the second does not parse. Both must fail
    // with a message other than the one for an archive that has no configuration.
    for (const char* text : {"[1, 2]", "{not json"}) {
        writeTestZip(two->paths.backupFilePath(), {{"config.json", text, {}, {}}});
        const std::string failure = failureOf(two->app.restore(RestoreOption::all));
        EXPECT_NE(failure, "no failure") << text;
        EXPECT_NE(failure, "Invalid backup file") << text;
    }

    EXPECT_EQ(two->rows(), before);
    EXPECT_EQ(two->config(), settings);
    EXPECT_EQ(two->readFile(QStringLiteral("profiles/42.yaml")), "proxies: [42]\n");
    EXPECT_FALSE(two->exists(QStringLiteral("restore")));
}

TEST_F(BackupControllerTest, HostileEntriesWriteNothingOutsideTheRestoreFolder) {
    QTemporaryDir outside;
    auto two = world();
    const QString climbing = two->home(QStringLiteral("x"));  // what "../x" from "restore" reaches
    // Paths are judged by where they lead once the dots are resolved: "a/../../x" climbs out like
    // "../x", while "a/../b" becomes "b" and "./c/./d" becomes "c/d", both inside. The "link"
    // entry is a symbolic link whose target lies outside.
    const std::vector<TestZipEntry> hostile{
        {"../../x", "climb", {}, {}},
        {"../x", "climb", {}, {}},
        {QDir(outside.path()).filePath(QStringLiteral("abs")).toStdString(), "absolute", {}, {}},
        {"a/../../x", "climb", {}, {}},
        {"link", "", QDir(outside.path()).filePath(QStringLiteral("target")).toStdString(), {}},
        {"a/../b", "landed", {}, {}},
        {"./c/./d", "nested", {}, {}},
    };
    const QString archive = two->home(QStringLiteral("hostile.zip"));
    writeTestZip(archive, hostile);

    const QString unpacked = two->home(QStringLiteral("restore"));
    // Refused entries are skipped rather than ending the extraction, so the two good entries
    // listed after them still land.
    ZipArchive::extract(archive, unpacked);
    EXPECT_EQ(allFilesUnder(unpacked), (std::vector<QString>{QStringLiteral("b"), QStringLiteral("c/d")}));
    EXPECT_EQ(two->readFile(QStringLiteral("restore/b")), "landed");
    EXPECT_FALSE(QFileInfo::exists(climbing));
    EXPECT_EQ(allFilesUnder(outside.path()), std::vector<QString>{});

    // Through a whole restore, with an old-layout profile whose id climbs out.
    two->writeFile(QStringLiteral("x.yaml"), "must not be read");  // "restore/profiles/../../x.yaml"
    std::vector<TestZipEntry> withConfig = hostile;
    Json old{{"profiles", {{{"id", "../../x"}, {"label", "climber"}, {"autoUpdateDuration", 1}}}}};
    withConfig.push_back({"config.json", old.dump(), {}, {}});
    writeTestZip(two->paths.backupFilePath(), withConfig);
    ASSERT_TRUE(runTask(two->app.restore(RestoreOption::onlyProfiles)));
    const auto rows = two->rows();
    ASSERT_EQ(rows.profiles.size(), 1u);
    EXPECT_EQ(rows.profiles[0].label, QStringLiteral("climber"));
    // The profile's row is restored, but its id leads to no file that may be copied, so the folder
    // is not even made.
    EXPECT_FALSE(two->exists(QStringLiteral("profiles")));
    EXPECT_FALSE(QFileInfo::exists(climbing));
    EXPECT_EQ(allFilesUnder(outside.path()), std::vector<QString>{});
}

TEST_F(BackupControllerTest, ShakingStoreDeletesUnownedFilesThroughTheCore) {
    // Deletions are sent to the core as requests, so it has to be attached before the cleanup
    // starts.
    ASSERT_TRUE(startCoreAndWaitAttached());
    auto one = world();
    ASSERT_TRUE(runTask(one->database.restore({profile(42, "kept")}, {Script{7, QStringLiteral("kept"), WallTime{}}}, {}, {}, true)));
    // Four of the eight have no owner: "notes.txt", both files named 13, and "9.js". Those under
    // "providers" belong to the profile whose id names the file or folder, so all that carry 42
    // stay.
    for (const char* file : {"profiles/42.yaml", "profiles/notes.txt", "profiles/13.yaml", "profiles/providers/42.yaml",
                             "profiles/providers/13.yaml", "profiles/providers/42/proxies/abc", "scripts/7.js", "scripts/9.js"}) {
        one->writeFile(QString::fromLatin1(file), "x");
    }
    ASSERT_TRUE(runTask(one->app.shakingStore(), 10s));
    EXPECT_EQ(allFilesUnder(one->home(QStringLiteral("profiles"))),
              (std::vector<QString>{QStringLiteral("42.yaml"), QStringLiteral("providers/42.yaml"),
                                    QStringLiteral("providers/42/proxies/abc")}));
    EXPECT_EQ(allFilesUnder(one->home(QStringLiteral("scripts"))), std::vector<QString>{QStringLiteral("7.js")});
    // One request for each unowned file; the kept ones cause none.
    EXPECT_EQ(core.requests("deleteFile").size(), 4u);

    // With the earlier strays gone, a new one is needed for the core to be asked at all and its
    // refusal to be met. The text in the answer becomes the failure's message.
    one->writeFile(QStringLiteral("profiles/stray.txt"), "x");
    core.setAnswer("deleteFile", {{"data", "remove refused"}});
    EXPECT_EQ(failureOf(one->app.shakingStore()), "remove refused");
}
