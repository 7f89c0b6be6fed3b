/*
 * Tests an encrypted key-value file: each operation loads and decrypts the file, and a change
 * encrypts the whole JSON object again and replaces the file. The fixture wraps the coroutine
 * calls so that tests read as plain reads, writes and deletes, and it looks at the raw bytes
 * beside the answers. Two protections with separate key files stand for two users. The failure
 * tests share one rule: a file that cannot be read or replaced keeps its exact bytes, and the
 * caller gets an error.
 */
#include "storage/secure_store.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>


#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/fake/fake_data_protection.h"
#include "platform/linux/linux_data_protection.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace {

QByteArray storeBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeStoreBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Makes every file write of this process beyond `bytes` fail, as a full disk would.
class FileSizeLimit {
public:
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call returns an error that the code under test can handle.
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_saved);
        rlimit limited = _saved;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit applies to the whole process, test output files included, so objects of this class
    // live in the smallest block that needs them.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &_saved); }

private:
    rlimit _saved{};
};

class SecureStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QString::fromLatin1(SecureStore::FILE_NAME));
    // Different key files give the two protections different keys, so content protected by one
    // cannot be opened by the other.
    LinuxDataProtection userA{dir.filePath(QStringLiteral("keys-a/data.key"))};
    LinuxDataProtection userB{dir.filePath(QStringLiteral("keys-b/data.key"))};
    RecordingLogSink storeLog;
    SecureStore store{path, userA, storeLog};

    // The helpers dereference the result of `runTask` directly, so they are for operations that do
    // finish; a store error is still reported inside the result.
    SecureStore::ReadResult read(const char* key) { return *runTask(store.read(QString::fromLatin1(key))); }
    SecureStore::ChangeResult write(const char* key, const char* value) {
        return *runTask(store.write(QString::fromLatin1(key), QString::fromLatin1(value)));
    }
    SecureStore::ChangeResult remove(const char* key) { return *runTask(store.deleteKey(QString::fromLatin1(key))); }
    // The plain JSON text inside the file.
    QByteArray plainText() { return *userA.unprotect(storeBytes(path)).bytes; }
};

TEST_F(SecureStoreTest, WithoutAFileReadsNothingAndWritesNothingUntilTheFirstWrite) {
    const auto missing = read("k");
    // A missing file is a normal state and not an error: the read succeeds with no value, and the
    // delete succeeds without creating the file.
    EXPECT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value);
    EXPECT_TRUE(remove("k").ok());
    EXPECT_FALSE(QFileInfo::exists(path));

    EXPECT_TRUE(write("k", "v").ok());
    ASSERT_TRUE(QFileInfo::exists(path));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read("k").value, QStringLiteral("v"));
    EXPECT_FALSE(storeBytes(path).contains("\"v\""));  // never in clear
}

TEST_F(SecureStoreTest, DeleteOfAnAbsentKeyLeavesTheFileAndAPresentOneIsRemoved) {
    ASSERT_TRUE(write("a", "1").ok());
    ASSERT_TRUE(write("b", "2").ok());
    const QByteArray before = storeBytes(path);
    EXPECT_TRUE(remove("absent").ok());
    EXPECT_EQ(storeBytes(path), before);  // a rewrite would carry a fresh nonce

    EXPECT_TRUE(remove("a").ok());
    EXPECT_FALSE(read("a").value);
    EXPECT_EQ(read("b").value, QStringLiteral("2"));
}

TEST_F(SecureStoreTest, MembersThatAreNotTextsAreNotAnsweredAndDroppedAtTheNextSave) {
    // Saving directly puts a number and an object in the file, which `write` cannot do because it
    // takes only text values.
    ASSERT_FALSE(SecureStore::save(path, userA, Json::parse(R"({"n": 5, "s": "x", "o": {"a": "b"}})"), storeLog));
    EXPECT_FALSE(read("n").value);
    EXPECT_EQ(read("s").value, QStringLiteral("x"));
    ASSERT_TRUE(write("t", "y").ok());
    // The write of `t` loaded the object, kept the text `s`, lost `n` and `o`, and saved the rest.
    // Comparing parsed values makes the member order irrelevant.
    EXPECT_EQ(Json::parse(plainText().toStdString()), Json::parse(R"({"s": "x", "t": "y"})"));
}

TEST_F(SecureStoreTest, AFileThatCannotBeOpenedFailsEveryOperationAndIsRetained) {
    SecureStore other(path, userB, storeLog);
    struct Case {
        const char* name;
        std::function<QByteArray()> content;
        const char* line;
        const char* error;  // expected error text, when fixed
    };
    // The cases fail at different stages: opening the protection, decoding the text, parsing it,
    // and checking that it is an object. Bytes that decrypt well but are not UTF-8 are logged with
    // the decryption line, not the parsing one.
    const std::vector<Case> cases = {
        {"empty", [] { return QByteArray(); }, "Secure storage decryption failed; encrypted file retained", nullptr},
        {"garbled", [] { return QByteArray(64, 'x'); }, "Secure storage decryption failed; encrypted file retained", nullptr},
        {"another key", [&] { return *userB.protect(R"({"k":"v"})").bytes; },
         "Secure storage decryption failed; encrypted file retained", nullptr},
        {"not an object", [&] { return *userA.protect("[1, 2]").bytes; },
         "Secure storage object invalid; encrypted file retained", "JSON is not an object."},
        {"not JSON", [&] { return *userA.protect("{\"k\": ").bytes; },
         "Secure storage parsing failed; encrypted file retained", nullptr},
        {"not UTF-8", [&] { return *userA.protect("{\"k\": \"\xff\"}").bytes; },
         "Secure storage decryption failed; encrypted file retained", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built once and kept, because protecting the same text again gives other bytes and the
        // comparison at the end needs the very ones written.
        const QByteArray content = c.content();
        writeStoreBytes(path, content);
        // Discards what earlier cases logged, so the count below belongs to this case.
        storeLog.takeLines();

        const auto readResult = read("k");
        const auto writeResult = write("k", "new");
        const auto deleteResult = remove("k");
        EXPECT_FALSE(readResult.ok());
        EXPECT_FALSE(writeResult.ok());
        EXPECT_FALSE(deleteResult.ok());
        if (c.error) {
            EXPECT_EQ(writeResult.error, QString::fromLatin1(c.error));
        }
        // Three operations, three lines: a write that fails on loading is not repeated, unlike one
        // that fails on saving.
        EXPECT_EQ(storeLog.takeLines(), QStringList(3, QString::fromLatin1(c.line)));
        EXPECT_EQ(storeBytes(path), content);
    }
}

TEST_F(SecureStoreTest, WritesStartedTogetherAllSurvive) {
    // The tasks begin when they are created, so nine changes to one file are under way before the
    // first is waited for. Each is a load, change and save; if they overlapped, a later save would
    // undo an earlier one.
    std::vector<QCoro::Task<SecureStore::ChangeResult>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(store.write(QStringLiteral("key%1").arg(i), QStringLiteral("value%1").arg(i)));
    }
    // Started after the write of `key3`, so taking the changes in order leaves that key absent.
    tasks.push_back(store.deleteKey(QStringLiteral("key3")));
    for (auto& task : tasks) {
        const auto result = runTask(std::move(task));
        ASSERT_TRUE(result && result->ok());
    }
    for (int i = 0; i < 8; ++i) {
        // The temporary Latin-1 bytes live until the end of this full expression, which covers the
        // whole call to `read`.
        const auto value = read(QStringLiteral("key%1").arg(i).toLatin1().constData()).value;
        if (i == 3) {
            EXPECT_FALSE(value);
        } else {
            EXPECT_EQ(value, QStringLiteral("value%1").arg(i));
        }
    }
}

TEST_F(SecureStoreTest, ASaveThatFailsBeforeItsRenameLeavesTheOldFileReadable) {
    ASSERT_TRUE(write("old", "kept").ok());
    const QByteArray before = storeBytes(path);
    {
        // The limit leaves room for the old file and 64 bytes more, so the 4096-byte value cannot
        // be saved in full.
        FileSizeLimit limit(before.size() + 64);
        EXPECT_FALSE(write("big", QByteArray(4096, 'b').constData()).ok());
    }
    EXPECT_EQ(storeBytes(path), before);
    EXPECT_EQ(read("old").value, QStringLiteral("kept"));
    EXPECT_FALSE(read("big").value);
}

TEST_F(SecureStoreTest, AFailedWriteIsTriedOnceMoreWithItsConsoleLine) {
    ASSERT_TRUE(write("old", "kept").ok());
    storeLog.takeLines();
    {
        // Sixteen bytes are too few for either attempt, so the write fails even after its repeat.
        FileSizeLimit limit(16);
        EXPECT_FALSE(write("k", "v").ok());
    }
    const QStringList lines = storeLog.takeLines();
    // The line goes with the repeat, so exactly one line means exactly one further attempt.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("Reading file has been deleted by another process. ")));
}

TEST_F(SecureStoreTest, AProtectionFailureIsAnswered) {
    FakeDataProtection fake;
    SecureStore faked(path, fake, storeLog);
    fake.failProtect = true;
    const auto result = runTask(faked.write(QStringLiteral("k"), QStringLiteral("v")));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok());
    // Protection comes before any file is created, so its failure leaves nothing behind.
    EXPECT_FALSE(QFileInfo::exists(path));
}

}  // namespace
