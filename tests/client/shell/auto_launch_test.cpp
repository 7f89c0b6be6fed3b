/*
 * Drives AutoLaunch through turning on, turning off and repairing a startup entry, with the shared
 * cases run once over in-memory entries and once over XDG desktop files in a temporary folder. A
 * case prepares or breaks the store through Backend, runs an AutoLaunch task to its end with
 * runTask, and then mostly reads the command and the approval straight from the entries, so the
 * result isn't judged by AutoLaunch alone. The tests at the end cover what belongs to one store
 * only: approvals too short to hold a state, and the text of the desktop file.
 */
#include "shell/auto_launch.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "platform/fake/fake_startup_entries.h"
#include "platform/linux/xdg_autostart_entries.h"
#include "support/harness.h"

namespace {

const QString NAME = QStringLiteral("Vemra VPN");
const QString CLIENT_EXECUTABLE = QStringLiteral("/opt/Vemra VPN/VemraClient");
// The quotes keep the path one argument despite its space. An entry counts as on only when its
// command equals this text.
const QString COMMAND = QStringLiteral("\"/opt/Vemra VPN/VemraClient\" --auto-start");

// Builds a 12-byte approval whose first byte carries the state: in these tests 2 reads as on and 3
// as switched off. The other bytes stay zero, and whole arrays are compared, so they matter too.
QByteArray approvalWithFirstByte(char first) {
    QByteArray bytes(12, '\0');
    bytes[0] = first;
    return bytes;
}

// The same behaviour over the in-memory entries and the XDG autostart folder.
class Backend {
public:
    // The fixture deletes the backend through a Backend pointer, which needs a virtual destructor.
    virtual ~Backend() = default;
    virtual StartupEntries& entries() = 0;
    // Makes every later call fail.
    virtual void breakStore() = 0;
};

class FakeBackend final : public Backend {
public:
    StartupEntries& entries() override { return _entries; }
    void breakStore() override { _entries.broken = true; }

private:
    FakeStartupEntries _entries;
};

class XdgBackend final : public Backend {
public:
    // _folder is declared before _entries, so the directory exists when its path is read and is
    // removed only after the entries are gone. Nothing here creates the autostart subfolder, so
    // the first write has to work without it.
    XdgBackend() : _entries(_folder.path() + QStringLiteral("/autostart")) {}
    StartupEntries& entries() override { return _entries; }
    void breakStore() override {
        // A folder where the entry should be: it can be neither read nor replaced.
        ASSERT_TRUE(QDir().mkpath(entryPath()));
    }
    QString entryPath() const { return _entries.entryPath(NAME); }

private:
    QTemporaryDir _folder;
    XdgAutostartEntries _entries;
};

class AutoLaunchTest : public ::testing::TestWithParam<bool> {
protected:
    // True selects the XDG store, false the fake. The first arm names unique_ptr<Backend> outright
    // because the two arms of the conditional need a common type.
    AutoLaunchTest() : backend(GetParam() ? std::unique_ptr<Backend>(new XdgBackend) : std::make_unique<FakeBackend>()) {}

    // An empty result from runTask also becomes false here, so this helper can't tell it from a
    // real "no". FailuresAnswerFalse compares the whole optional for that distinction.
    bool isEnable() { return runTask(autoLaunch.isEnable()).value_or(false); }
    // The returned bool says whether the read worked and `out` whether there is an entry. A
    // missing entry is therefore a successful read that leaves `out` empty.
    std::optional<QString> command() {
        std::optional<QString> out;
        EXPECT_TRUE(backend->entries().readCommand(NAME, out));
        return out;
    }
    std::optional<QByteArray> approval() {
        std::optional<QByteArray> out;
        EXPECT_TRUE(backend->entries().readApproval(NAME, out));
        return out;
    }

    // Must stay above autoLaunch, whose initializer dereferences it; in the other order it would
    // use a pointer not yet constructed.
    std::unique_ptr<Backend> backend;
    AutoLaunch autoLaunch{backend->entries(), CLIENT_EXECUTABLE};
};

TEST_P(AutoLaunchTest, TurningOnWritesTheCommandAndTheApproval) {
    EXPECT_EQ(autoLaunch.command(), COMMAND);
    EXPECT_FALSE(isEnable());

    ASSERT_TRUE(runTask(autoLaunch.updateStatus(true)));

    // The end of updateStatus isn't taken as proof that both values are written, so the store is
    // polled until they are there.
    ASSERT_TRUE(waitUntil([&] { return command().has_value() && approval().has_value(); }));
    EXPECT_EQ(command(), COMMAND);
    EXPECT_EQ(approval(), approvalWithFirstByte(2));
    EXPECT_TRUE(isEnable());
}

TEST_P(AutoLaunchTest, AnEntryForAnotherPathIsRewritten) {
    // The approval already says on, so only the differing path can make isEnable answer false.
    ASSERT_TRUE(backend->entries().writeCommand(NAME, QStringLiteral("\"/old/place/VemraClient\" --auto-start")));
    ASSERT_TRUE(backend->entries().writeApproval(NAME, approvalWithFirstByte(2)));
    EXPECT_FALSE(isEnable());

    ASSERT_TRUE(runTask(autoLaunch.updateStatus(true)));

    ASSERT_TRUE(waitUntil([&] { return command() == COMMAND; }));
    EXPECT_TRUE(isEnable());
}

TEST_P(AutoLaunchTest, AnEntrySwitchedOffByTheUserIsSwitchedOnAgain) {
    // The reverse of the case above: the command matches, and the approval's 3 alone turns the
    // answer to false.
    ASSERT_TRUE(backend->entries().writeCommand(NAME, COMMAND));
    ASSERT_TRUE(backend->entries().writeApproval(NAME, approvalWithFirstByte(3)));
    EXPECT_EQ(approval(), approvalWithFirstByte(3));
    EXPECT_FALSE(isEnable());

    ASSERT_TRUE(runTask(autoLaunch.updateStatus(true)));

    ASSERT_TRUE(waitUntil([&] { return approval() == approvalWithFirstByte(2); }));
    EXPECT_TRUE(isEnable());
}

TEST_P(AutoLaunchTest, TurningOffRemovesBothAndSucceedsAgain) {
    ASSERT_TRUE(runTask(autoLaunch.enable()).value_or(false));

    EXPECT_EQ(runTask(autoLaunch.disable()), std::optional(true));
    EXPECT_FALSE(command().has_value());
    EXPECT_FALSE(approval().has_value());
    EXPECT_FALSE(isEnable());
    // Nothing is left to remove by now, and that still has to count as success.
    EXPECT_EQ(runTask(autoLaunch.disable()), std::optional(true));
}

TEST_P(AutoLaunchTest, UpdateStatusLeavesAMatchingEntryAlone) {
    // Asking for off while no entry exists must not create one. The later updateStatus(true) meets
    // an entry that already matches and has to leave it on.
    ASSERT_TRUE(runTask(autoLaunch.updateStatus(false)));
    EXPECT_FALSE(command().has_value());
    ASSERT_TRUE(runTask(autoLaunch.enable()).value_or(false));
    ASSERT_TRUE(runTask(autoLaunch.updateStatus(true)));
    EXPECT_TRUE(isEnable());
}

TEST_P(AutoLaunchTest, FailuresAnswerFalse) {
    backend->breakStore();
    // The answer must be present and false: an empty optional would fail the comparison.
    EXPECT_EQ(runTask(autoLaunch.isEnable()), std::optional(false));
    EXPECT_EQ(runTask(autoLaunch.enable()), std::optional(false));
    EXPECT_EQ(runTask(autoLaunch.disable()), std::optional(false));
}

// The name function makes the parameter readable in the output, as in
// Backends/AutoLaunchTest.FailuresAnswerFalse/Xdg.
INSTANTIATE_TEST_SUITE_P(Backends, AutoLaunchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& backend) { return backend.param ? "Xdg" : "Fake"; });

TEST(AutoLaunchFake, ShortApprovalCountsAsOn) {
    FakeStartupEntries entries;
    AutoLaunch autoLaunch(entries, CLIENT_EXECUTABLE);
    entries.commands[NAME] = COMMAND;
    // Neither an empty approval nor a single byte switches the entry off, even though that byte is
    // 3, the off state in a 12-byte approval. A missing approval, tried last, counts as on as
    // well.
    for (const QByteArray& approval : {QByteArray(), QByteArray(1, '\3')}) {
        entries.approvals[NAME] = approval;
        EXPECT_EQ(runTask(autoLaunch.isEnable()), std::optional(true));
    }
    entries.approvals.remove(NAME);
    EXPECT_EQ(runTask(autoLaunch.isEnable()), std::optional(true));
}

TEST(XdgAutostart, EntryIsADesktopFileThatStartsTheClient) {
    QTemporaryDir folder;
    XdgAutostartEntries entries(folder.path());
    AutoLaunch autoLaunch(entries, CLIENT_EXECUTABLE);
    ASSERT_TRUE(runTask(autoLaunch.enable()).value_or(false));

    QFile file(entries.entryPath(NAME));
    // The file name comes from NAME: lower case, with the space turned into a hyphen.
    ASSERT_EQ(QFileInfo(file).fileName(), QStringLiteral("vemra-vpn.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    // The line breaks on both sides pin the whole line, so an extra argument after --auto-start
    // would fail too.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/Vemra VPN/VemraClient\" --auto-start\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=true\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
}

TEST(XdgAutostart, HiddenOrDisabledEntriesReadAsSwitchedOff) {
    QTemporaryDir folder;
    XdgAutostartEntries entries(folder.path());
    // Writes the file by hand instead of through the entries, so the reader also meets keys set by
    // others. Truncation drops the previous body, and the QFile closes on return, which flushes
    // the text before it is read.
    const auto write = [&](const QByteArray& body) {
        QFile file(entries.entryPath(NAME));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Desktop Entry]\nType=Application\nExec=\"/opt/Vemra VPN/VemraClient\" --auto-start\n" + body);
    };
    // Returns -1 when there is no approval, a value neither state uses.
    const auto firstByte = [&]() -> int {
        std::optional<QByteArray> approval;
        EXPECT_TRUE(entries.readApproval(NAME, approval));
        return approval ? approval->at(0) : -1;
    };
    write("Hidden=true\n");
    EXPECT_EQ(firstByte(), 3);
    write("X-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(firstByte(), 3);
    write("X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(firstByte(), 2);
    // With neither flag in the file there is no approval at all, yet the command must still be
    // readable.
    write("");
    EXPECT_EQ(firstByte(), -1);
    std::optional<QString> command;
    ASSERT_TRUE(entries.readCommand(NAME, command));
    EXPECT_EQ(command, COMMAND);
}

}  // namespace
