/*
 * Runs the download, validation and saving of profile files against a local HTTP or HTTPS test
 * server and a temporary folder. A test registers a response with `serve`, builds a profile
 * pointing at it, and passes `services()` to the operation, which returns a coroutine task for
 * `runTask` to finish. Success gives back an updated copy of the profile and leaves new bytes on
 * disk; failure arrives as an exception whose text `failureOf` collects. The manual clock stands
 * still, so update times can be compared for equality. A last test covers reading script files
 * from the same path layout.
 */
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "storage/app_path.h"
#include "common/clock.h"
#include "system/connectivity.h"
#include "models/profile_downloader.h"
#include "support/request_rig.h"
#include "storage/profile_files.h"
#include "models/script.h"
#include "platform/fake/fake_folders.h"
#include "support/test_backend/test_backend.h"
#include "support/harness.h"
#include "support/test_ca.h"
#include "support/yaml_config_validator.h"

namespace {

const QString USER_AGENT = PackageInfoExtension::ua(QStringLiteral("1.2.3"));
const QByteArray CONFIG = "mixed-port: 7890\nproxies: []\n";

class ProfileFilesTest : public testing::Test {
protected:
    // The id source given to `paths` counts through this fixture and yields "1", "2" and so on, so
    // generated ids are distinct within a test and the same on each run.
    ProfileFilesTest() : folders(dir.path()), paths(folders, [this] { return QString::number(++_nextId); }) {}

    ProfileServices services() { return ProfileServices{paths, downloader, validator, clock}; }

    // The id is 2^53 + 1, which would turn into ...992 if it ever passed through a double, and it
    // shows up in the file name and in the fallback label. The other fields get values of their
    // own so that a whole-profile comparison notices when an update drops one.
    Profile profile(const QString& label, const QUrl& url) {
        Profile p;
        p.id = 9007199254740993LL;
        p.label = label;
        p.url = url.toString();
        p.autoUpdateDuration = std::chrono::days{1};
        p.selectedMap = {{QStringLiteral("g"), QStringLiteral("n")}};
        p.scriptId = 3;
        return p;
    }

    QString filePath(const Profile& p) const { return paths.getProfilePath(QString::number(p.id)); }
    // A file that cannot be opened answers "(missing)" and not empty bytes, because an existing
    // empty file is a valid outcome that has to be told apart.
    QByteArray fileBytes(const Profile& p) const {
        QFile file(filePath(p));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    void writeFile(const Profile& p, const QByteArray& bytes) const {
        // `QFile` does not create folders, and the profiles folder does not exist until something
        // is saved there.
        QDir().mkpath(QFileInfo(filePath(p)).path());
        QFile file(filePath(p));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // What a task failed with; "(no error)" when it did not.
    template <typename T>
    std::string failureOf(QCoro::Task<T> task) {
        // The text is copied into the returned string before the exception object goes away. A
        // task that finishes normally reaches the last line, so "(no error)" cannot be taken for a
        // failure.
        try {
            runTask(std::move(task));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    // Registers a 200 answer for one path. A path that was never registered, such as "/missing"
    // below, is how a test gets a failed download.
    void serve(const QByteArray& path, QList<QPair<QByteArray, QByteArray>> headers, const QByteArray& body = CONFIG) {
        server.files().setResponse(path, {200, std::move(headers), body, {}});
    }

    QTemporaryDir dir;
    FakeFolders folders;
    AppPath paths;
    ManualClock clock{WallTime{std::chrono::seconds{1741064767}} + Micros{123456}};
    YamlConfigValidator validator;
    TestBackend server{TestBackend::http()};
    RequestRig downloads{USER_AGENT};
    // Bound to a member of `downloads`, so it has to be declared after it.
    Request& downloader = downloads.request;

private:
    int _nextId = 0;
};

TEST_F(ProfileFilesTest, UpdateSavesTheServedFileWithItsLabelAndFigures) {
    // The extended header form carries percent-encoded UTF-8 after the two quotes, so
    // `my%20file.yaml` stands for "my file.yaml".
    const QByteArray disposition = "attachment; filename*=UTF-8''my%20file.yaml";
    serve("/sub", {{"Content-Disposition", disposition}, {"Subscription-Userinfo", "upload=1; download=2; total=3; expire=4"}});

    const Profile mine = profile(QStringLiteral("My sub"), server.url("/sub"));
    const auto updated = runTask(ProfileExtension::update(mine, services()));
    ASSERT_TRUE(updated);
    // Starting from the input and changing just two fields states the rule: an update sets the
    // figures and the date and keeps the rest, including a label that is not blank.
    Profile expected = mine;
    expected.subscriptionInfo = SubscriptionInfo{1, 2, 3, 4};
    expected.lastUpdateDate = clock.now();
    EXPECT_EQ(*updated, expected);
    EXPECT_EQ(fileBytes(mine), CONFIG);
    ASSERT_EQ(server.files().requests().size(), 1);
    EXPECT_EQ(server.files().requests()[0].method, "GET");
    EXPECT_EQ(server.files().requests()[0].header("user-agent"), USER_AGENT.toUtf8());

    // A blank label takes the served file name; without one, the decimal id. No figures: zeros.
    EXPECT_EQ(runTask(ProfileExtension::update(profile(QStringLiteral("  "), server.url("/sub")), services()))->label,
              QStringLiteral("my file.yaml"));
    serve("/plain", {});
    const auto plain = runTask(ProfileExtension::update(profile(QString(), server.url("/plain")), services()));
    EXPECT_EQ(plain->label, QStringLiteral("9007199254740993"));
    EXPECT_EQ(plain->subscriptionInfo, SubscriptionInfo{});

    // A negative figure is no figure.
    serve("/negative", {{"Subscription-Userinfo", "upload=-536870912; download=2; total=3; expire=-1"}});
    // An upload of -536870912 and an expiry of -1 both become 0, while 2 and 3 in the same header
    // are still taken; one bad figure does not void the others.
    const auto negative = runTask(ProfileExtension::update(profile(QString(), server.url("/negative")), services()));
    EXPECT_EQ(negative->subscriptionInfo, (SubscriptionInfo{0, 2, 3, 0}));
}

TEST_F(ProfileFilesTest, UpdateOverTlsTrustsOnlyWhatItIsTold) {
    TestBackend tls{TestBackend::https({QStringLiteral("127.0.0.1")})};
    tls.files().setResponse("/sub", {200, {}, CONFIG, {}});
    // A second downloader that is given the test CA. The fixture's own one stays without it, so
    // the same server and profile can be tried both ways.
    RequestRig trusting(USER_AGENT, {TestCa::instance().caCertificate()});
    const Profile p = profile(QStringLiteral("tls"), tls.url("/sub"));
    ProfileServices withCa{paths, trusting.request, validator, clock};
    ASSERT_TRUE(runTask(ProfileExtension::update(p, withCa)));
    EXPECT_EQ(fileBytes(p), CONFIG);

    // The default downloader does not know the test CA: the handshake fails as it is.
    try {
        runTask(ProfileExtension::update(p, services()));
        // Reached only when the update did not throw; without this line an accepted certificate
        // would let the test pass.
        ADD_FAILURE() << "an unknown issuer was accepted";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::connection);
    }
}

TEST_F(ProfileFilesTest, FailuresLeaveTheFileAsItWas) {
    const Profile p = profile(QStringLiteral("keep"), server.url("/missing"));
    writeFile(p, "old");

    // Opens the series: after each failure below the file must still hold "old", written above.
    EXPECT_EQ(failureOf(ProfileExtension::update(p, services())), "Network exception, please check your connection and try again");

    Profile gateway = p;
    gateway.url = QStringLiteral("gateway://subscription");
    // The failed download above has already been counted, so the number is taken here and compared
    // afterwards. It stays equal because the gateway address leads to no HTTP request.
    const auto requests = server.files().requests().size();
    EXPECT_EQ(failureOf(ProfileExtension::update(gateway, services())), "Unknown network error");
    EXPECT_EQ(server.files().requests().size(), requests);

    // A set answer makes the validator refuse whatever it is asked about; resetting it further
    // down lets the YAML itself decide.
    validator.answer = QStringLiteral("bad yaml");
    EXPECT_EQ(failureOf(ProfileExtension::saveFile(p, "new", services())), "bad yaml");
    // One question in total shows that the two failed updates never reached validation. The path
    // asked about is a temporary file, which must be gone after a refusal just as after the
    // successful save at the end.
    ASSERT_EQ(validator.askedPaths.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(validator.askedPaths[0]));
    EXPECT_EQ(fileBytes(p), "old");

    // What the core itself would say of a broken file.
    validator.answer.reset();
    // Only the presence of an error is checked, since its wording comes from the YAML check and
    // not from this code.
    EXPECT_NE(failureOf(ProfileExtension::saveFile(p, "key: [unclosed", services())), "(no error)");
    EXPECT_EQ(fileBytes(p), "old");

    const auto saved = runTask(ProfileExtension::saveFile(p, CONFIG, services()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lastUpdateDate, clock.now());
    EXPECT_EQ(fileBytes(p), CONFIG);
    EXPECT_FALSE(QFileInfo::exists(validator.askedPaths.last()));
}

TEST_F(ProfileFilesTest, DirectSaveSkipsValidationAndMakesFolders) {
    // Two things would stop a validated save here: this answer and the unclosed bracket in the
    // text. The save succeeds because the validator is not consulted at all.
    validator.answer = QStringLiteral("would refuse");
    const Profile p = profile(QStringLiteral("direct"), QUrl(QStringLiteral("gateway://subscription")));
    ASSERT_FALSE(QFileInfo::exists(paths.profilesPath()));
    const auto saved = runTask(ProfileExtension::saveFileDirect(p, "anything: [", services()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lastUpdateDate, clock.now());
    EXPECT_EQ(fileBytes(p), "anything: [");
    EXPECT_TRUE(validator.askedPaths.isEmpty());
}

TEST_F(ProfileFilesTest, CheckAndUpdateDownloadsOnlyAMissingFileWithAUrl) {
    serve("/sub", {});
    const Profile present = profile(QStringLiteral("a"), server.url("/sub"));
    writeFile(present, "old");
    const auto kept = runTask(ProfileExtension::checkAndUpdateAndCopy(present, services()));
    // There are two layers of optional: the outer one says that the task finished, the inner one
    // holds the updated profile or nothing when no download was needed.
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::nullopt);
    EXPECT_TRUE(server.files().requests().isEmpty());

    Profile imported = profile(QStringLiteral("b"), QUrl());
    // A different id gives a different file name, so the file written for `present` does not count
    // as this profile's.
    imported.id = 5;
    const auto skipped = runTask(ProfileExtension::checkAndUpdateAndCopy(imported, services()));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(*skipped, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(filePath(imported)));

    Profile missing = profile(QStringLiteral("c"), server.url("/sub"));
    missing.id = 6;
    const auto updated = runTask(ProfileExtension::checkAndUpdateAndCopy(missing, services()));
    ASSERT_TRUE(updated && *updated);
    EXPECT_EQ((*updated)->lastUpdateDate, clock.now());
    EXPECT_EQ(fileBytes(missing), CONFIG);
}

TEST_F(ProfileFilesTest, TheFileHandleCreatesAnEmptyFile) {
    Profile p = profile(QString(), QUrl());
    p.id = 11;
    const QString path = ProfileExtension::file(p, paths);
    EXPECT_EQ(path, filePath(p));
    EXPECT_EQ(fileBytes(p), QByteArray());
    writeFile(p, "kept");
    // The second call must find the file and leave its contents alone; opening it for plain
    // writing would truncate it.
    ProfileExtension::file(p, paths);
    EXPECT_EQ(fileBytes(p), "kept");
}

TEST(ScriptFiles, ContentOfADeletedFileIsNone) {
    QTemporaryDir dir;
    FakeFolders folders(dir.path());
    AppPath paths(folders, [] { return QStringLiteral("x"); });
    const Script script{42, QStringLiteral("s"), WallTime{}};
    EXPECT_TRUE(ScriptExt::path(script, paths).endsWith(QStringLiteral("scripts/42.js")));
    // The folder has to be made by hand, since opening a file for writing does not create its
    // parents.
    QDir().mkpath(paths.scriptsDirPath());
    QFile file(ScriptExt::path(script, paths));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("function main(c) { return c; } // é");
    // Closing flushes the buffered text; reading through another handle before that could find the
    // file empty. The é in the text takes two bytes and shows that the content is decoded as
    // UTF-8.
    file.close();
    EXPECT_EQ(ScriptExt::content(script, paths), QStringLiteral("function main(c) { return c; } // é"));
    ASSERT_TRUE(QFile::remove(ScriptExt::path(script, paths)));
    // A missing script answers no value, which is distinct from the empty string of an empty
    // script.
    EXPECT_EQ(ScriptExt::content(script, paths), std::nullopt);
}

}  // namespace
