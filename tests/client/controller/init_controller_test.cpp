/*
 * Runs the start-up controller on the safe-start fixture, first as a whole through attach() and
 * then step by step. makeInit() joins provider state, session, port check and fakes into a
 * controller, and operations() supplies the calls it makes outward, which leave counters and log
 * lines behind. A test prepares provider state and fakes, awaits one step with runTask() and then
 * reads state, files and logs. After a change to session or isPortFree the tests build a new
 * controller, so keep that order when adding cases.
 */
#include <QtCore/QDir>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

#include "client/controller/safe_start_fixture.h"
#include "shell/auto_launch.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "shell/tray.h"
#include "shell/tray_texts.h"
#include "controller/init_controller_ext.h"
#include "controller/update_tray.h"
#include "l10n/app_localizations.h"
#include "platform/fake/fake_data_protection.h"
#include "platform/fake/fake_startup_entries.h"
#include "platform/fake/fake_tray_host.h"
#include "support/fake_dialog_service.h"
#include "support/fake_window_rig.h"
#include "support/shell_fakes.h"
#include "support/recording_log_sink.h"

namespace {
// The unreachable co_return is what makes this function a coroutine. The exception is therefore
// kept in the task and rises where the task is awaited, as from a failing asynchronous step, and
// not during the call itself.
QCoro::Task<void> failWith(const char* text) {
    throw std::runtime_error(text);
    co_return;
}
QCoro::Task<void> nothing() { co_return; }
}  // namespace

// The initialisation over SafeStartTest's world, with real preferences in the support folder, the
// main window and launch at log-on over platform fakes, and the dialogs answered by the test.
class InitTest : public SafeStartTest {
protected:
    // A fatal failure in the base SetUp() returns only from that function, so it is looked up here
    // before the rest builds on a half-made world. The controller comes last, since makeInit()
    // takes the opened preferences, the texts and *safe.
    void SetUp() override {
        SafeStartTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_FALSE(preferences.open());
        global.attachShell(&dialogs, &texts);
        dialogs.navigator = true;
        init = makeInit(operations());
    }
    // The controller was built from *safe and other members of the base fixture, so it goes before
    // the base takes those down.
    void TearDown() override {
        init.reset();
        SafeStartTest::TearDown();
    }

    // Fills the fixture's three stubs and adds the two free-standing callbacks. Connecting goes
    // through the fixture's reconnect(), while applies, exits and tray updates just leave a trace
    // for the test to read.
    InitControllerExt::Operations operations() {
        initConnection.onConnectCore = [this] { return reconnect(); };
        initConnection.onInitCore = [] { return nothing(); };
        initSetup.onApplyProfileSerial = [this] { ++serialApplies; };
        clientExit.onHandleExit = [this](bool quiet) {
            exits << quiet;
            return nothing();
        };
        InitControllerExt::Operations ops{initConnection, initSetup, clientExit, {}, {}};
        ops.updateTray = [this] {
            logs.emplace_back(LogLevel::info, QStringLiteral("(tray)"));
            return nothing();
        };
        // Fails on purpose: an attach() that still completes proves that a failed stop of a
        // leftover core is logged and does not end the start-up.
        ops.killOrphanCore = [] { return failWith("helper not installed"); };
        return ops;
    }
    // A null prefs selects the fixture's opened preferences; the tests of unusable storage pass a
    // store they never opened.
    std::unique_ptr<InitControllerExt> makeInit(InitControllerExt::Operations ops, Preferences* prefs = nullptr) {
        return std::make_unique<InitControllerExt>(
            InitControllerExt::Services{state, global, prefs ? *prefs : preferences, paths, texts, autoLaunch, windowRig.window, *safe,
                                        session, logSink,
                                        isPortFree},
            std::move(ops));
    }

    void setSettings(bool autoRun, bool silentLaunch) {
        state.notifier(appSettingProvider).update([=](AppSettingProps props) {
            props.autoRun = autoRun;
            props.silentLaunch = silentLaunch;
            return props;
        });
    }
    void setUrl(const QString& url) {
        state.notifier(profilesProvider).updateProfile(PROFILE_A, [&](const Profile& profile) {
            Profile next = profile;
            next.url = url;
            return next;
        });
    }
    QString journalPath() const { return paths.getProfilePath(QString::number(PROFILE_A)) + ".remote-refresh.json"; }
    void writeJournal(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(journalPath()).path());
        QFile file(journalPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Builds a journal with the earlier content in base64 next to its SHA-256. The candidate hash
    // is fixed to that of "new", so a profile file has to hold exactly "new" to match it. For
    // journalOf("7", "old") the previous field is "b2xk", and the owner is the text "7", not a
    // number.
    static QByteArray journalOf(const char* owner, const QByteArray& previous) {
        const auto hex = [](const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); };
        return QByteArray("{\"version\":1,\"owner\":\"") + owner + "\",\"previous\":\"" + previous.toBase64() +
               "\",\"previous_sha256\":\"" + hex(previous) + "\",\"candidate_sha256\":\"" + hex("new") + "\"}";
    }

    // Declaration order matters down to preferences: secureStore is constructed with protection
    // and storeLog, and preferences with secureStore, so each has to exist before its user.
    FakeDataProtection protection;
    RecordingLogSink storeLog;
    SecureStore secureStore{QDir(folders.support).filePath(QStringLiteral("secure.dat")), protection, storeLog};
    Preferences preferences{paths.sharedPreferencesPath(), secureStore, storeLog};
    AppLocalizations texts;
    FakeDialogService dialogs;
    FakeStartupEntries entries;
    AutoLaunch autoLaunch{entries, QStringLiteral("/opt/vemra/VemraClient")};
    FakeWindowRig windowRig;
    InitControllerExt::GatewaySession session;
    std::function<bool(int)> isPortFree;  // the real bind when empty
    StubCoreConnection initConnection;
    StubProfileApplication initSetup;
    StubClientExit clientExit;
    std::unique_ptr<InitControllerExt> init;
    int serialApplies = 0;
    // One entry per exit request, holding its quiet flag, so the length also gives the number of
    // exits.
    QList<bool> exits;
};

TEST_F(InitTest, AttachRunsTheStepsOnce) {
    global.isAutoStart = true;
    setSettings(false, true);
    ASSERT_TRUE(runTask(init->attach(), 10s));
    EXPECT_TRUE(init->isAttach);
    EXPECT_EQ(logLines("attach._init"),
              (QStringList{"attach._init start", "attach._init: check preferences", "attach._init: connect core",
                           "attach._init: init core", "attach._init: init status", "attach._init done"}));
    EXPECT_EQ(logLines("(tray)").size(), 1);
    // Hidden because the launch is automatic and silentLaunch is set; the next test keeps the
    // automatic launch, drops silentLaunch and expects a visible window.
    EXPECT_EQ(windowRig.native.visible, false);
    EXPECT_TRUE(state.read(appSettingProvider).disclaimerAccepted);
    EXPECT_TRUE(state.read(initProvider));
    EXPECT_EQ(logLines("leftover core stop failed: helper not installed").size(), 1);
    EXPECT_EQ(serialApplies, 1);  // a cached profile without autoRun is applied, not started
    EXPECT_TRUE(global.bootStatusPending);

    logs.clear();
    EXPECT_THROW(runTask(init->attach()), std::logic_error);
    EXPECT_TRUE(logs.empty());
}

// The core connects but refuses its initialisation, so attach() stops halfway: the window is
// shown, yet neither isAttach nor initProvider is set and the status step is not reached.
TEST_F(InitTest, ShownWithoutSilentLaunchAndAFailingStepReachesTheCaller) {
    global.isAutoStart = true;
    setSettings(false, false);
    auto ops = operations();
    StubCoreConnection refusing;
    // Connecting is borrowed from the ordinary stub, so the failure comes from the step after it.
    refusing.onConnectCore = initConnection.onConnectCore;
    refusing.onInitCore = [] { return failWith("init refused"); };
    auto failing = makeInit({refusing, ops.setup, ops.exit, ops.updateTray, ops.killOrphanCore});
    EXPECT_THROW(runTask(failing->attach(), 10s), std::runtime_error);
    EXPECT_FALSE(failing->isAttach);
    EXPECT_FALSE(state.read(initProvider));
    EXPECT_EQ(windowRig.native.visible, true);
    EXPECT_TRUE(logLines("attach._init: init status").isEmpty());
}

// The step exits with either answer; the answer decides just whether the file is deleted. The exit
// stub returns here, and the step then ends in std::logic_error, so its caller does not carry on
// with the start-up.
TEST_F(InitTest, UnusablePreferencesAskAndExit) {
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        const QString path = paths.sharedPreferencesPath();
        QDir().mkpath(QFileInfo(path).path());
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("{broken");
        }
        Preferences broken{path, secureStore, storeLog};  // never opened: the store is unusable
        auto ext = makeInit(operations(), &broken);
        dialogs.messages.clear();
        dialogs.messageAnswers = {confirm};
        exits.clear();
        EXPECT_THROW(runTask(ext->_handleFailedPreference()), std::logic_error);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].title, "tip");
        EXPECT_EQ(dialogs.messages[0].message, "The cache is corrupt. Do you want to clear it?");
        EXPECT_EQ(QFile::exists(path), !confirm);
        EXPECT_EQ(exits, QList<bool>{false});
    }
}

// Takes one controller through four situations that share the boot flag, the pending intent and
// serialApplies, so the order of the parts counts.
TEST_F(InitTest, InitialStatus) {
    // The boot flag already cleared: nothing but the cancel line.
    global.bootStatusPending = false;
    // autoRun is on to show that a cleared flag stops the step even when a start is wanted.
    setSettings(true, false);
    ASSERT_TRUE(runTask(init->_initStatus()));
    EXPECT_EQ(logLines("init status"), QStringList{"init status cancel"});

    // No profile: an intent only with autoRun, nothing starts, the flag stays.
    global.bootStatusPending = true;
    setCurrent(std::nullopt);
    // false goes first: its check that no intent is pending could otherwise meet the one recorded
    // for true.
    for (const bool autoRun : {false, true}) {
        setSettings(autoRun, false);
        logs.clear();
        ASSERT_TRUE(runTask(init->_initStatus()));
        EXPECT_EQ(safe->hasPendingAutoConnect(), autoRun);
        EXPECT_EQ(logLines("[safe-start] auto-connect intent recorded (boot: no profile yet)").size(), autoRun ? 1 : 0);
        EXPECT_EQ(logLines("init status: no current profile, skip initial apply (apply after subscription loads)").size(), 1);
        EXPECT_TRUE(global.bootStatusPending);
    }
    // Drops the intent of the last pass, so that it cannot start the profile selected next.
    safe->cancelAutoConnectIntent(QStringLiteral("test"));

    // A cached profile with autoRun off: applied on the chain, not started.
    setCurrent(PROFILE_A);
    setSettings(false, false);
    ASSERT_TRUE(runTask(init->_initStatus()));
    // The fixture is new for each test, so a total of 1 also shows that the calls above applied
    // nothing.
    EXPECT_EQ(serialApplies, 1);
    EXPECT_TRUE(global.bootStatusPending);
    EXPECT_EQ(safe->startGeneration, 0);

    // autoRun on: the flag is cleared and a boot start runs.
    writeProfileFile(PROFILE_A, "proxies: []\n");
    setSettings(true, false);
    logs.clear();
    ASSERT_TRUE(runTask(init->_initStatus()));
    EXPECT_FALSE(global.bootStatusPending);
    EXPECT_EQ(logLines("[safe-start] auto-connect intent recorded (boot: autoRun with cached profile)").size(), 1);
    ASSERT_TRUE(waitUntil([&] { return state.read(isStartProvider); }, 10s));
    EXPECT_EQ(safe->lastStartTrigger, StartTrigger::boot);
    EXPECT_FALSE(safe->hasPendingAutoConnect());
}

// The session's uid is 7, so a journal of owner "7" is its own and one of owner "8" is foreign.
// The cases build on each other's files and selection, and PROFILE_A is selected again where an
// earlier case dropped it.
TEST_F(InitTest, InterruptedSubscription) {
    int checks = 0;
    session.uid = [] { return qint64{7}; };
    session.hasKeys = [] { return true; };
    std::function<void()> onCheck;
    // The recovery calls the returned function while it runs. Besides counting the calls, it runs
    // onCheck, which lets a case change the state in the middle of a recovery.
    session.captureSubscriptionRefreshSession = [&] {
        return std::function<bool()>([&] {
            ++checks;
            if (onCheck) {
                onCheck();
            }
            return true;
        });
    };
    init = makeInit(operations());
    setUrl("gateway://subscription");
    // The current profile is derived from the profile list and may lag behind the update, and the
    // recovery depends on its address.
    ASSERT_TRUE(waitUntil([&] { return state.read(currentProfileProvider)->url == "gateway://subscription"; }));

    // A journal of another owner: deselected and saved.
    writeJournal(journalOf("8", "old"));
    ASSERT_TRUE(runTask(init->_recoverInterruptedSubscription()));
    EXPECT_EQ(state.read(currentProfileIdProvider), std::nullopt);
    EXPECT_FALSE(QFile::exists(journalPath()));
    const auto saved = runTask(preferences.getConfigMap());
    ASSERT_TRUE(saved && *saved);
    // value() yields null both for a missing key and for a stored null, so either form counts as
    // no selection.
    EXPECT_TRUE((**saved).value("currentProfileId", Json()).is_null());

    // An unreadable journal: a warning, deselected.
    setCurrent(PROFILE_A);
    writeJournal("not json");
    ASSERT_TRUE(runTask(init->_recoverInterruptedSubscription()));
    EXPECT_EQ(levelOf("subscription recovery unresolved; require fresh download"), LogLevel::warning);
    EXPECT_EQ(state.read(currentProfileIdProvider), std::nullopt);

    // The user switched profiles during the recovery: the new choice is left alone.
    setCurrent(PROFILE_A);
    writeJournal(journalOf("7", "old"));
    onCheck = [this] { setCurrent(PROFILE_B); };
    ASSERT_TRUE(runTask(init->_recoverInterruptedSubscription()));
    EXPECT_EQ(state.read(currentProfileIdProvider), PROFILE_B);
    // Left set, it would switch to PROFILE_B in the next recovery as well.
    onCheck = nullptr;

    // A journal of this owner restores the old content.
    setCurrent(PROFILE_A);
    // No journal is written for this case: the one from the switched case, with owner "7", is
    // still on disk. The file gets "new" because that is the text the journal's candidate hash
    // covers, and the recovery puts "old" back.
    writeProfileFile(PROFILE_A, "new");
    ASSERT_TRUE(runTask(init->_recoverInterruptedSubscription()));
    EXPECT_EQ(state.read(currentProfileIdProvider), PROFILE_A);
    QFile restored(paths.getProfilePath(QString::number(PROFILE_A)));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), "old");
    EXPECT_FALSE(QFile::exists(journalPath()));

    // A deselection that cannot be saved fails the recovery.
    writeJournal(journalOf("8", "old"));
    // Never opened, so the save fails once the foreign journal has led to the deselection.
    Preferences closed{QDir(root.path()).filePath("closed.json"), secureStore, storeLog};
    auto unsaved = makeInit(operations(), &closed);
    try {
        runTask(unsaved->_recoverInterruptedSubscription());
        ADD_FAILURE() << "no failure";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "cannot persist subscription recovery selection");
    }

    // No session, or another address: no journal is read.
    setCurrent(PROFILE_A);
    // If this journal were read, it would log a warning and drop the selection, so the quiet log
    // and the kept profile show that it was not.
    writeJournal("not json");
    logs.clear();
    checks = 0;
    session.uid = [] { return qint64{0}; };
    init = makeInit(operations());
    ASSERT_TRUE(runTask(init->_recoverInterruptedSubscription()));
    // The session is back, so in the second run the address alone keeps the journal unread.
    session.uid = [] { return qint64{7}; };
    setUrl("https://example.invalid/sub");
    ASSERT_TRUE(waitUntil([&] { return state.read(currentProfileProvider)->url.startsWith("https"); }));
    init = makeInit(operations());
    ASSERT_TRUE(runTask(init->_recoverInterruptedSubscription()));
    // Reset before the first of the two runs, so zero covers both.
    EXPECT_EQ(checks, 0);
    EXPECT_TRUE(logLines("subscription recovery").isEmpty());
    EXPECT_EQ(state.read(currentProfileIdProvider), PROFILE_A);
}

TEST_F(InitTest, MixedPortHealing) {
    // A port held by another socket: the next one, with the log line.
    QTcpServer holder;
    // Port 0 lets the system pick a free port, which avoids a clash with other programs on the
    // machine.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const int held = holder.serverPort();
    state.notifier(patchClashConfigProvider).update([held](ClashConfig config) {
        config.mixedPort = held;
        return config;
    });
    // The held port is checked for real; the ones after it are free whatever else runs beside.
    isPortFree = [held](int port) { return port != held || QTcpServer().listen(QHostAddress::LocalHost, quint16(port)); };
    init = makeInit(operations());
    ASSERT_TRUE(runTask(init->_ensureMixedPortFree()));
    // If the system gave 50000, the check of 50000 tries a real bind and fails against holder,
    // 50001 counts as free without a bind, and 50001 is stored.
    EXPECT_EQ(state.read(patchClashConfigProvider).mixedPort, held + 1);
    EXPECT_EQ(logLines(QStringLiteral("[port-heal] mixed port %1 taken by another process, switching to %2").arg(held).arg(held + 1))
                  .size(),
              1);

    // A detection error keeps the port.
    isPortFree = [](int) -> bool { throw std::runtime_error("socket layer gone"); };
    init = makeInit(operations());
    ASSERT_TRUE(runTask(init->_ensureMixedPortFree()));
    // Still the port from the first half, since a check that throws is not taken as a sign that
    // the port is in use.
    EXPECT_EQ(state.read(patchClashConfigProvider).mixedPort, held + 1);
    EXPECT_EQ(logLines("[port-heal] detection failed, keeping original port: socket layer gone").size(), 1);
}

// Calls the real updateTray(), which the other tests replace with a log line. The icon is
// refreshed once while stopped and once after a manual start, and the first argument of
// getTryIcon() goes from false to true with it.
TEST_F(InitTest, TrayFollowsTheTrayState) {
    FakeTrayHost host;
    LocalizedTrayTexts trayTexts{texts};
    FakeTrayStatus status;
    RecordingShellActions actions;
    Tray tray{host, trayTexts, status, actions, windowRig.window};
    ASSERT_TRUE(runTask(updateTray(tray, state)));
    EXPECT_EQ(host.icon, Tray::getTryIcon(false, false));
    writeProfileFile(PROFILE_A, "proxies: []\n");
    ASSERT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    ASSERT_TRUE(runTask(updateTray(tray, state)));
    EXPECT_EQ(host.icon, Tray::getTryIcon(true, false));
}
