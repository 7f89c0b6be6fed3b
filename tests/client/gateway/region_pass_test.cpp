/*
 * Checks the region pass record and the vault that keeps it. A pass is read from a reply, turned
 * to text and back, and handed out for a matching identity until its end; the vault splits its
 * state between a secure store entry and a flag in the preferences. The record tests are tables
 * around the fixed instant NOW_S. The vault tests share a fixture with a manual clock, and a save
 * carries the generation read when it was started, because a clear raises that number and so turns
 * away saves begun earlier. Tasks started with launchTask overlap, which is how overtaking and
 * queueing are tested.
 */
#include "gateway/region_pass.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "support/harness.h"
#include "support/temp_stores.h"

namespace region_pass_test {

constexpr qint64 NOW_S = 1735689600;  // the manual clock's start
// Both texts are 64 lower-case hex digits: one digit 64 times here, sixteen digits four times in
// PASS_B. The first table below refuses 63 digits and upper case.
const QString PASS_A = QString(64, u'a');
const QString PASS_B = QStringLiteral("0123456789abcdef").repeated(4);
const QString INSTALL = QStringLiteral("cbc2f493411cf995e43171232a2e5879");

// The expiry is a Json value so that a case can hand in an integer, a float or text. A null scope
// leaves the key out altogether instead of writing a null.
Json replyData(const QString& pass, Json expiresAt, const char* scope) {
    Json data = Json::object();
    data["access_pass"] = pass.toStdString();
    data["expires_at"] = std::move(expiresAt);
    if (scope) {
        data["scope"] = scope;
    }
    return data;
}

// The record's fields are text, end, installation, uid, an order that differs from these
// parameters. By default the pass belongs to no account and ends one hour after NOW_S.
RegionPass passOf(const QString& text, qint64 uid = 0, qint64 expiresAt = NOW_S + 3600) {
    return RegionPass{text, expiresAt, INSTALL, uid};
}

// A vault over a real preferences file and secure store in a temporary folder.
class RegionPassVaultTest : public ::testing::Test, protected TempStores {
protected:
    // Declared before the vault that is given it: members are constructed in order and destroyed
    // in reverse, so the clock exists for the vault's whole life.
    ManualClock clock;
    RegionPassVault vault{prefs, secure, clock};

    void SetUp() override { ASSERT_FALSE(prefs.open()); }

    // Reads the secure store past the vault, so a test can tell what is stored from what current()
    // has in memory.
    std::optional<QString> storedEntry() {
        return runTask(secure.read(QString::fromLatin1(RegionPass::STORE_KEY)))->value;
    }
    // The optional keeps a missing flag apart from a lowered one. A first save that fails must
    // leave false here, not nothing.
    std::optional<bool> enabledFlag() { return prefs.getBool(QString::fromLatin1(RegionPass::ENABLED_KEY)); }
    // A later run of the client: a fresh preferences store and vault over the same files.
    std::optional<RegionPass> loadedAfresh() {
        Preferences again{prefsPath, secure, storeLog};
        EXPECT_FALSE(again.open());
        RegionPassVault fresh{again, secure, clock};
        // Runs to its end before current() is read, so the answer shows what load() accepted from
        // the files.
        runTask(fresh.load());
        return fresh.current();
    }
    // A non-empty folder where the preferences file goes: every later write of it fails.
    void blockPreferencesFile() {
        // The file has to go first, because no folder can be made beneath a path that is a file. A
        // missing file fails the assertion, so call this after something was saved.
        ASSERT_TRUE(QFile::remove(prefsPath));
        ASSERT_TRUE(QDir().mkpath(prefsPath + QStringLiteral("/inside")));
    }
};

TEST(RegionPassRecord, FromResponseKeepsOnlyAPassThatKeepsEveryRule) {
    struct Case {
        const char* name;
        Json data;
        QString installId;
        qint64 uid;
        bool valid;
    };
    // A refused row departs from a valid reply in one respect. The end must lie after now: NOW_S +
    // 1 passes, NOW_S does not. A float or text is refused even ten seconds ahead, so the type
    // counts as well as the value. The line feed row guards against a pattern ending in $, which
    // in many regex engines also matches before a final line feed.
    const std::vector<Case> cases = {
        {"gateway scope", replyData(PASS_A, NOW_S + 1, "gateway"), INSTALL, 5, true},
        {"all scope", replyData(PASS_B, NOW_S + 1, "all"), INSTALL, 0, true},
        {"device scope", replyData(PASS_A, NOW_S + 1, "device"), INSTALL, 0, false},
        {"no scope", replyData(PASS_A, NOW_S + 1, nullptr), INSTALL, 0, false},
        {"expired", replyData(PASS_A, NOW_S - 1, "gateway"), INSTALL, 0, false},
        {"ends now", replyData(PASS_A, NOW_S, "gateway"), INSTALL, 0, false},
        {"expiry as a float", replyData(PASS_A, double(NOW_S + 10), "gateway"), INSTALL, 0, false},
        {"expiry as text", replyData(PASS_A, std::to_string(NOW_S + 10), "gateway"), INSTALL, 0, false},
        {"upper-case pass", replyData(PASS_B.toUpper(), NOW_S + 1, "gateway"), INSTALL, 0, false},
        {"final line feed", replyData(PASS_A + u'\n', NOW_S + 1, "gateway"), INSTALL, 0, false},
        {"63 digits", replyData(PASS_A.left(63), NOW_S + 1, "gateway"), INSTALL, 0, false},
        {"no install id", replyData(PASS_A, NOW_S + 1, "gateway"), QString(), 0, false},
        {"negative uid", replyData(PASS_A, NOW_S + 1, "gateway"), INSTALL, -1, false},
        {"a list", Json::array({replyData(PASS_A, NOW_S + 1, "gateway")}), INSTALL, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pass = RegionPass::fromResponse(c.data, c.installId, c.uid, NOW_S);
        EXPECT_EQ(pass.has_value(), c.valid);
        if (pass) {
            EXPECT_EQ(*pass, (RegionPass{QString::fromStdString(c.data["access_pass"].get<std::string>()), NOW_S + 1,
                                         c.installId, c.uid}));
        }
    }
}

TEST(RegionPassRecord, EncodesInOrderAndDecodesBackUntilItExpires) {
    const RegionPass pass = passOf(PASS_B, 5, NOW_S + 60);
    // Compared as one text, so the key order and the lack of spaces belong to the stored format.
    EXPECT_EQ(pass.encode(), QStringLiteral(R"({"access_pass":"%1","expires_at":%2,"install_id":"%3","uid":5,"scope":"gateway"})")
                                 .arg(PASS_B)
                                 .arg(NOW_S + 60)
                                 .arg(INSTALL));
    EXPECT_EQ(RegionPass::decode(pass.encode(), NOW_S), pass);
    // The end itself is already too late: a pass ending at NOW_S + 60 is refused at that very
    // second.
    EXPECT_EQ(RegionPass::decode(pass.encode(), NOW_S + 60), std::nullopt);

    // The damaged entries are made by replacing parts of the real encoding. If the format changed,
    // a replacement would find nothing, the entry would stay valid and its case would fail.
    const std::vector<std::optional<QString>> broken = {
        std::nullopt,
        QStringLiteral("not json"),
        QStringLiteral("[]"),
        QString(pass.encode()).replace(QStringLiteral("\"uid\":5"), QStringLiteral("\"uid\":\"5\"")),
        QString(pass.encode()).replace(QStringLiteral("\"install_id\":\"%1\"").arg(INSTALL), QStringLiteral("\"install_id\":7")),
        QString(pass.encode()).replace(QStringLiteral("\"install_id\":\"%1\"").arg(INSTALL), QStringLiteral("\"install_id\":\"\"")),
        QString(pass.encode()).replace(QStringLiteral("\"uid\":5"), QStringLiteral("\"uid\":-5")),
    };
    for (const auto& stored : broken) {
        SCOPED_TRACE(stored.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(RegionPass::decode(stored, NOW_S), std::nullopt);
    }
}

TEST(RegionPassRecord, HoldsForItsInstallationItsAccountAndUntilItEnds) {
    struct Case {
        qint64 passUid;
        QString installId;
        qint64 uid;
        qint64 now;
        bool sent;
    };
    const qint64 end = NOW_S + 100;
    // A pass of uid 0 goes with any of the uids tried (0, 5, 7), one of uid 5 with uid 5 alone.
    // The end is exclusive: sent at end - 1, refused at end. Another installation is refused even
    // when uid and time fit.
    const std::vector<Case> cases = {
        {0, INSTALL, 0, NOW_S, true},       {0, INSTALL, 5, NOW_S, true},     {0, INSTALL, 7, end - 1, true},
        {5, INSTALL, 5, NOW_S, true},       {5, INSTALL, 7, NOW_S, false},    {5, INSTALL, 0, NOW_S, false},
        {0, INSTALL, 0, end, false},        {5, INSTALL, 5, end + 1, false},  {0, QStringLiteral("other"), 0, NOW_S, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pass uid " << c.passUid << ", uid " << c.uid << ", at " << c.now);
        const auto sent = passOf(PASS_A, c.passUid, end).forIdentity(c.installId, c.uid, c.now);
        EXPECT_EQ(sent, c.sent ? std::optional(PASS_A) : std::nullopt);
    }
}

TEST_F(RegionPassVaultTest, SaveStoresThePassAndALaterRunLoadsIt) {
    EXPECT_EQ(runTask(vault.save(passOf(PASS_A, 5), vault.generation())), true);
    EXPECT_EQ(vault.current(), passOf(PASS_A, 5));
    EXPECT_EQ(storedEntry(), passOf(PASS_A, 5).encode());
    EXPECT_EQ(enabledFlag(), true);
    EXPECT_EQ(vault.forIdentity(INSTALL, 5), PASS_A);
    EXPECT_EQ(vault.forIdentity(INSTALL, 7), std::nullopt);

    EXPECT_EQ(loadedAfresh(), passOf(PASS_A, 5));
    // An expired pass is handed out no more, and a later run does not load it.
    clock.advance(std::chrono::hours(1));
    // The pass ends at NOW_S + 3600, so advancing one hour lands exactly on its end, which counts
    // as expired.
    EXPECT_EQ(vault.forIdentity(INSTALL, 5), std::nullopt);
    EXPECT_EQ(loadedAfresh(), std::nullopt);
}

TEST_F(RegionPassVaultTest, AnEntryWithoutTheFlagIsNeverLoaded) {
    ASSERT_EQ(runTask(vault.save(passOf(PASS_A), vault.generation())), true);
    // Lowers the flag behind the vault's back while the secure entry stays, so the empty result
    // below can come only from the flag.
    ASSERT_TRUE(prefs.setBool(QString::fromLatin1(RegionPass::ENABLED_KEY), false));
    EXPECT_EQ(loadedAfresh(), std::nullopt);
    // Loading again empties a vault whose pass is no longer enabled.
    runTask(vault.load());
    EXPECT_EQ(vault.current(), std::nullopt);
}

TEST_F(RegionPassVaultTest, ARefusedSecureWriteIsRaisedAndLeavesTheFlagDown) {
    protection.failProtect = true;
    EXPECT_THROW(runTask(vault.save(passOf(PASS_A), vault.generation())), RegionPassStorageError);
    EXPECT_EQ(vault.current(), std::nullopt);
    // Nothing was saved before in this test, so a false flag shows that save() lowers it before
    // trying the secure write. A failure midway then leaves nothing that a later run would load.
    EXPECT_EQ(enabledFlag(), false);
    // Protection works again, so the empty load comes from what the failed save left behind.
    protection.failProtect = false;
    EXPECT_EQ(loadedAfresh(), std::nullopt);
}

TEST_F(RegionPassVaultTest, AnUnwritableFlagFailsTheSaveAndTheClearButTheEntryStillGoes) {
    ASSERT_EQ(runTask(vault.save(passOf(PASS_A), vault.generation())), true);
    blockPreferencesFile();

    try {
        runTask(vault.save(passOf(PASS_B), vault.generation()));
        ADD_FAILURE() << "the save went through";
    } catch (const RegionPassStateError& error) {
        EXPECT_STREQ(error.what(), "region credential state could not be persisted");
    }
    // The first entry survives because lowering the flag comes before writing the entry, and a
    // failure there ends the save.
    EXPECT_EQ(storedEntry(), passOf(PASS_A).encode());  // nothing written after the failed flag

    // The flag cannot be lowered, so clear() raises, yet it still empties the memory and removes
    // the entry. Stopping at the flag would leave a pass that could be loaded again.
    EXPECT_THROW(runTask(vault.clear()), RegionPassStateError);
    EXPECT_EQ(vault.current(), std::nullopt);
    EXPECT_EQ(storedEntry(), std::nullopt);
}

TEST_F(RegionPassVaultTest, AClearOvertakesWhatWasStartedBeforeIt) {
    ASSERT_EQ(runTask(vault.save(passOf(PASS_A), vault.generation())), true);

    // A save noted before a clear stores nothing.
    const qint64 noted = vault.generation();
    runTask(vault.clear());
    EXPECT_EQ(vault.generation(), noted + 1);
    // The save carries the old number while the vault is one further, so it answers false instead
    // of raising.
    EXPECT_EQ(runTask(vault.save(passOf(PASS_B), noted)), false);
    EXPECT_EQ(storedEntry(), std::nullopt);
    EXPECT_EQ(enabledFlag(), false);

    // A clear while a save writes: the save answers false and the clear, queued behind it,
    // removes what it wrote.
    ASSERT_EQ(runTask(vault.save(passOf(PASS_A), vault.generation())), true);
    auto writing = launchTask(vault.save(passOf(PASS_B), vault.generation()));
    EXPECT_EQ(enabledFlag(), false);  // the write is under way
    auto clearing = launchTask(vault.clear());
    // Checked without waiting: the pass is out of force as soon as the clear is launched, whatever
    // is still queued.
    EXPECT_EQ(vault.current(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return writing.finished() && clearing.finished(); }));
    EXPECT_FALSE(*writing.error);
    EXPECT_EQ(writing.value(), false);
    EXPECT_EQ(vault.current(), std::nullopt);
    EXPECT_EQ(storedEntry(), std::nullopt);
    EXPECT_EQ(enabledFlag(), false);

    // A load overtaken by a clear puts nothing in force.
    ASSERT_EQ(runTask(vault.save(passOf(PASS_A), vault.generation())), true);
    // The entry and its flag are both valid here, so without the clear this load would put PASS_A
    // back in force.
    auto loading = launchTask(vault.load());
    auto cleared = launchTask(vault.clear());
    ASSERT_TRUE(waitUntil([&] { return loading.finished() && cleared.finished(); }));
    EXPECT_EQ(vault.current(), std::nullopt);
}

TEST_F(RegionPassVaultTest, QueuedOperationsRunInTheOrderTheyCame) {
    auto first = launchTask(vault.save(passOf(PASS_A), vault.generation()));
    auto clearing = launchTask(vault.clear());
    // The generation is read after the clear was launched, so it already includes the clear's
    // step: with g at the start, the first save carries g and this one g + 1. If the clear raised
    // the number only when its turn came, this save would carry g too and be refused.
    auto second = launchTask(vault.save(passOf(PASS_B, 7), vault.generation()));
    ASSERT_TRUE(waitUntil([&] { return first.finished() && clearing.finished() && second.finished(); }));
    EXPECT_EQ(first.value(), false);
    EXPECT_EQ(second.value(), true);
    EXPECT_EQ(vault.current(), passOf(PASS_B, 7));
    EXPECT_EQ(storedEntry(), passOf(PASS_B, 7).encode());
    EXPECT_EQ(loadedAfresh(), passOf(PASS_B, 7));
}

}  // namespace region_pass_test
