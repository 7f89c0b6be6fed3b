/*
 * Exercises a JSON-backed preferences store and the guard that makes an unusable store usable
 * again, against real files in a temporary folder. Tests write raw bytes to `path`, open a store
 * on it directly or through `ensureUsable()`, then compare both the answers and the bytes left on
 * disk. The store keeps its entries under a `plimmer.` prefix and leaves other entries alone. The
 * guard reports one of three states, healthy, repaired or unusable, with a detail text built from
 * the errors met on the way. A manual clock fixes the time stamp in backup names.
 */
#include "storage/preferences.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "storage/prefs_guard.h"
#include "storage/secure_store.h"
#include "platform/fake/fake_data_protection.h"
#include "support/recording_log_sink.h"

namespace {

// The function returns void because a gtest ASSERT needs that, and a failed ASSERT leaves only
// this helper, not the calling test. The bytes reach the disk when `file` is destroyed at the end.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened gives the same empty result as an empty file, so tests that care
// about the difference ask `QFileInfo::exists` as well.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PreferencesStoreTest : public ::testing::Test {
protected:
    // Declared first because `path` and `secure` are initialised from it, in declaration order.
    // The folder and everything in it go away with the fixture.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("preferences.json"));
    FakeDataProtection protection;
    RecordingLogSink storeLog;
    SecureStore secure{dir.filePath(QString::fromLatin1(SecureStore::FILE_NAME)), protection, storeLog};
    // 2025-03-04T05:06:07.089123 (local time is UTC in tests)
    ManualClock clock{WallTime{std::chrono::seconds{1741064767}} + Micros{89123}};

    // Each call builds a separate store over the same file, so a test chooses what is on disk
    // first and then either calls `open()` or hands the store to a guard.
    Preferences prefs() { return Preferences(path, secure, storeLog); }
    // The lambda reads `path` through `this` when it is called, so the guard holding it must not
    // outlive the fixture. An empty second member of the pair means that the location was found.
    PrefsGuard::Locate locateStore() {
        return [this] { return std::pair{std::optional<QString>(path), std::optional<StoreError>()}; };
    }
};

TEST_F(PreferencesStoreTest, OpensAbsentEmptyAndNonObjectFilesAsEmptyStores) {
    const std::vector<std::pair<const char*, std::optional<QByteArray>>> cases = {
        {"absent", std::nullopt}, {"empty", QByteArray()}, {"blank", QByteArray(" \n")}, {"list", QByteArray("[1, 2]")},
        {"number", QByteArray("7")}};
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        // The fixture's folder is shared by the five cases, so the file of the previous one has to
        // go; otherwise a case with no content would find it.
        QFile::remove(path);
        if (content) {
            writeBytes(path, *content);
        }
        Preferences store = prefs();
        // `open()` returns an optional error, so false means success here and in the tests below.
        EXPECT_FALSE(store.open());
        EXPECT_TRUE(store.isInit());
        EXPECT_FALSE(store.getString(QStringLiteral("config")));
        EXPECT_EQ(store.getVersion(), 0);
        PrefsGuard guard(store, locateStore(), clock);
        const auto result = guard.ensureUsable();
        EXPECT_EQ(result.state, PrefsStoreState::healthy);
        EXPECT_EQ(result.detail, QString());
        EXPECT_EQ(QFileInfo::exists(path), content.has_value());  // never set aside
    }
}

TEST_F(PreferencesStoreTest, KeepsForeignEntriesAndOrderAndReadsTheFileOnce) {
    // The number is 2^53 + 1, which a double cannot hold: it would come back as 9007199254740992.
    // Comparing it exactly shows that integers are read and saved without passing through floating
    // point.
    writeBytes(path, R"({"other.key": {"x": 1}, "plimmer.b": "old", "plimmer.n": 9007199254740993, "plimmer.l": ["a", "b"]})");
    Preferences store = prefs();
    ASSERT_FALSE(store.open());
    EXPECT_EQ(store.getString(QStringLiteral("b")), QStringLiteral("old"));
    EXPECT_EQ(store.getInt(QStringLiteral("n")), 9007199254740993LL);
    EXPECT_EQ(store.getStringList(QStringLiteral("l")), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(store.getInt(QStringLiteral("b")));  // another kind answers none
    // The key is looked up with the prefix added, so an entry stored under its bare name is out of
    // reach.
    EXPECT_FALSE(store.getString(QStringLiteral("other.key")));

    EXPECT_TRUE(store.setString(QStringLiteral("b"), QStringLiteral("new")));
    EXPECT_TRUE(store.setBool(QStringLiteral("a"), true));
    EXPECT_TRUE(store.remove(QStringLiteral("l")));
    // Each successful change has reached the disk by now. `b` keeps its old place, `a` is
    // appended, `l` is gone, and the entry without the prefix is untouched.
    EXPECT_EQ(Json::parse(bytesOf(path).toStdString()).dump(),
              R"({"other.key":{"x":1},"plimmer.b":"new","plimmer.n":9007199254740993,"plimmer.a":true})");

    writeBytes(path, "{}");  // memory is the truth once open
    EXPECT_FALSE(store.open());
    EXPECT_EQ(store.getString(QStringLiteral("b")), QStringLiteral("new"));

    // Clearing works from memory too: the foreign entry returns to the file although the `{}`
    // written above no longer held it.
    EXPECT_TRUE(store.clearPreferences());
    EXPECT_EQ(Json::parse(bytesOf(path).toStdString()).dump(), R"({"other.key":{"x":1}})");
}

TEST_F(PreferencesStoreTest, AFailedOpeningIsNotRememberedAndChangesNothing) {
    writeBytes(path, "{\"plimmer.a\": ");
    Preferences store = prefs();
    const auto failure = store.open();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->malformedInput);
    EXPECT_FALSE(store.isInit());
    // A store that did not open refuses changes. Accepting this one would replace the damaged file
    // with a nearly empty one.
    EXPECT_FALSE(store.setString(QStringLiteral("a"), QStringLiteral("x")));
    EXPECT_EQ(bytesOf(path), QByteArray("{\"plimmer.a\": "));

    // The same store object is used again: because the failure is not kept, the second `open()`
    // reads the file afresh.
    writeBytes(path, R"({"plimmer.a": "fixed"})");
    EXPECT_FALSE(store.open());
    EXPECT_EQ(store.getString(QStringLiteral("a")), QStringLiteral("fixed"));
}

TEST_F(PreferencesStoreTest, GuardSetsACorruptFileAsideWithALocalTimeStamp) {
    // Byte 0xff cannot occur in UTF-8. Counting from zero, the brace, the quoted key of 11 bytes,
    // the colon, the space and the opening quote fill 0 to 14, so the error names offset 15.
    writeBytes(path, QByteArray("{\"plimmer.a\": \"\xff\"}"));
    Preferences store = prefs();
    PrefsGuard guard(store, locateStore(), clock);
    const auto result = guard.ensureUsable();
    // The microseconds are padded to six digits, 89123 becoming 089123.
    const QString backup = path + QStringLiteral(".corrupt-2025-03-04-050607089123");
    EXPECT_EQ(result.state, PrefsStoreState::repaired);
    EXPECT_EQ(result.backupPath, backup);
    EXPECT_EQ(result.detail, QStringLiteral("FormatError: Invalid UTF-8 byte at 15"));
    EXPECT_EQ(bytesOf(backup), QByteArray("{\"plimmer.a\": \"\xff\"}"));
    // Nothing new is written in place of the file moved away; the store is open and empty in
    // memory until a change is saved.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(store.isInit());
    EXPECT_EQ(prefsStoreStateText(result.state), QStringLiteral("PrefsStoreState.repaired"));
}

TEST_F(PreferencesStoreTest, GuardDeletesTheFileWhenTheRenameFails) {
    writeBytes(path, "not json");
    // A non-empty folder at the backup name makes the rename fail.
    const QString backup = path + QStringLiteral(".corrupt-2025-03-04-050607089123");
    ASSERT_TRUE(QDir().mkpath(backup + QStringLiteral("/inside")));
    Preferences store = prefs();
    const auto result = PrefsGuard(store, locateStore(), clock).ensureUsable();
    EXPECT_EQ(result.state, PrefsStoreState::repaired);
    // No backup path is given when the file was deleted, which is how a caller tells this repair
    // from one that kept the old bytes. The state is repaired in both.
    EXPECT_FALSE(result.backupPath);
    EXPECT_TRUE(result.detail.startsWith(QStringLiteral("FormatError: "))) << result.detail.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(PreferencesStoreTest, GuardAnswersUnusableWithTheStepThatFailed) {
    writeBytes(path, "not json");
    Preferences store = prefs();
    // The detail starts with the error from opening and then names the step that failed, here
    // locating. Without a path the guard touches nothing, so the bad file is still there.
    const auto lost = PrefsGuard(store, [] {
                          return std::pair{std::optional<QString>(), std::optional<StoreError>(StoreError{{}, QStringLiteral("no home")})};
                      }, clock).ensureUsable();
    EXPECT_EQ(lost.state, PrefsStoreState::unusable);
    EXPECT_TRUE(lost.detail.startsWith(QStringLiteral("FormatError: ")));
    EXPECT_TRUE(lost.detail.endsWith(QStringLiteral("; locate failed: no home"))) << lost.detail.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));

    // A folder where the file should be cannot be opened nor read to be checked.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    const auto blocked = PrefsGuard(store, locateStore(), clock).ensureUsable();
    EXPECT_EQ(blocked.state, PrefsStoreState::unusable);
    EXPECT_TRUE(blocked.detail.contains(QStringLiteral("; quarantine failed: "))) << blocked.detail.toStdString();
    EXPECT_FALSE(blocked.backupPath);
}

TEST(PrefsGuardBrief, CutsLongTextsAndKeepsFormatErrorsWhole) {
    const QString exact(160, u'x');
    const QString longer(200, u'y');
    // Exactly 160 characters pass unchanged; 200 are cut to the first 160 plus one ellipsis
    // character. An error with an empty first field gets no "Name: " in front, and " at 7" appears
    // only when an offset is set.
    EXPECT_EQ(PrefsGuard::_brief(StoreError{{}, exact}), exact);
    EXPECT_EQ(PrefsGuard::_brief(StoreError{{}, longer}), QString(160, u'y') + QStringLiteral("…"));
    EXPECT_EQ(PrefsGuard::_brief(StoreError{QStringLiteral("FormatError"), QStringLiteral("Unexpected end"), 7, true}),
              QStringLiteral("FormatError: Unexpected end at 7"));
    EXPECT_EQ(PrefsGuard::_brief(StoreError{QStringLiteral("FormatError"), QStringLiteral("bad"), std::nullopt, true}),
              QStringLiteral("FormatError: bad"));
}

TEST(PrefsGuardReadable, AcceptsAnyJsonAndNothingElse) {
    // Empty and blank input count as readable, matching `open()`, which takes them as an empty
    // store. The byte cases cover a stray 0xff, an overlong form of NUL (c0 80) and an encoded
    // surrogate (ed a0 80), all invalid UTF-8. The last case has text after a complete value.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"", true},           {"  ", true},      {"[1, 2]", true}, {"\"text\"", true}, {"null", true},
        {"{\"a\": 1}", true}, {"{", false},      {"\xff", false},  {"\xc0\x80", false}, {"{\"a\": \"\xed\xa0\x80\"}", false},
        {"{} x", false},
    };
    for (const auto& [bytes, readable] : cases) {
        EXPECT_EQ(PrefsGuard::isStoreReadable(bytes), readable) << bytes.toStdString();
    }
}

}  // namespace
