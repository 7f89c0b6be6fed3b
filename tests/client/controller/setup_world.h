#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <deque>
#include <memory>
#include <vector>

#include "client/selection/selection_fixture.h"
#include "common/async/shared_result.h"
#include "account/awg_runtime_config.h"
#include "controller/core_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/setup_controller_ext.h"
#include "database/scripts_dao.h"
#include "l10n/app_localizations.h"
#include "account/request.h"
#include "models/profile_downloader.h"
#include "models/script.h"
#include "support/fake_dialog_service.h"
#include "storage/profile_files.h"
#include "providers/network_detection.h"
#include "providers/state/core_state_cells.h"
#include "selection/scheduler_identity.h"
#include "providers/global_state.h"

// The profile application over the selection world: an initialised test core whose home is the
// support folder, profile A (id 1, current) with a profile file of two nodes, the application's
// global state with QuickJS, the safe runner, the core lifecycle with a scripted TUN
// authorisation, and the stand-ins of the gateway's direct rules and the scheduler identity,
// with the application's AWG side.
class SetupTest : public SelectionTest {
protected:
    static constexpr auto PROFILE_YAML = R"(proxies:
  - name: N
    type: ss
    server: 127.0.0.1
    port: 1080
    cipher: aes-128-gcm
    password: pw
  - name: M
    type: ss
    server: 127.0.0.1
    port: 1081
    cipher: aes-128-gcm
    password: pw
proxy-groups:
  - name: Proxy
    type: select
    proxies: [N, M]
rules:
  - DOMAIN,gw.example.test,DIRECT
  - MATCH,Proxy
)";

    void SetUp() override {
        SelectionTest::SetUp();
        ASSERT_TRUE(runTask(controller->init(1)));
        writeProfileFile(PROFILE_A, PROFILE_YAML);
        global.setPackageInfo(PackageInfo{QStringLiteral("Vemra"), QStringLiteral("vemra"), QStringLiteral("1.2.3"),
                                          QStringLiteral("1")});
        dialogs.navigator = true;
        global.attachShell(&dialogs, &texts);
        global.setNotifierSink([this](QString text) { notices << text; });
        runner = std::make_unique<SafeRunner>(global, state, clock, logSink);
        coreControl = std::make_unique<CoreControllerExt>(
            *controller, state, global, clock, *ext, [this] { return authorize(); }, logSink);
        setup = std::make_unique<SetupControllerExt>(SetupServices{
            *controller, *coreControl, *ext, state, global, *runner, clock, debouncer, paths, downloader, gateway,
            identity, [this] { ++schedulerRefreshes; }, [this] { return directRules; },
            []() -> QCoro::Task<QString> { co_return QStringLiteral("0123456789abcdef0123456789abcdef"); },
            [this] { return frameDrawn(); },
            QProcessEnvironment(), QStringLiteral("127.0.0.9"), logSink});
        coreControl->bindSetup(*setup);
        _keptHere.push_back(state.watch(currentSetupStateProvider, [] {}));
        _keptHere.push_back(state.watch(networkSettingProvider, [] {}));
        _keptHere.push_back(state.watch(overrideDnsProvider, [] {}));
        logs.clear();
    }

    void TearDown() override {
        _keptHere.clear();
        setup.reset();
        coreControl.reset();
        runner.reset();
        SelectionTest::TearDown();
    }

    QCoro::Task<AuthorizeCode> authorize() {
        ++authorizeCalls;
        AuthorizeCode code = AuthorizeCode::none;
        if (!authorizeAnswers.empty()) {
            code = authorizeAnswers.front();
            authorizeAnswers.pop_front();
        }
        co_return code;
    }

    // The window's current frame, drawn when the test says so; `frameWaits` counts who waited.
    QCoro::Task<void> frameDrawn() {
        ++frameWaits;
        co_await frame.ready();
    }

    // Changes profile A in the cell (and its row).
    void editProfile(const std::function<void(Profile&)>& edit) {
        state.notifier(profilesProvider).updateProfile(PROFILE_A, [&](const Profile& profile) {
            Profile next = profile;
            edit(next);
            return next;
        });
    }

    // Stores a script record with its program file.
    void storeScript(qint64 id, const QByteArray& program) {
        const Script script{id, QStringLiteral("script"), WallTime{std::chrono::seconds{1'700'000'000}}};
        Batch batch;
        database.scriptsDao().setAllWithBatch(batch, {script});
        ASSERT_TRUE(runTask(database.batch(std::move(batch))));
        const QString path = ScriptExt::path(script, paths);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(program);
    }

    // Waits until the current setup state shows `ready`. There is no default: a state that is
    // merely present may still be the one from before the change the caller just made.
    bool settleSetupState(const std::function<bool(const SetupState&)>& ready) {
        return waitUntil([&]() -> bool {
            const std::optional<SetupState> now = state.read(currentSetupStateProvider);
            return now.has_value() && ready(*now);
        });
    }

    // The state of profile A as the fixture leaves it: standard, without a script.
    static bool plainProfileA(const SetupState& s) {
        return s.profileId == PROFILE_A && s.overwriteType == OverwriteType::standard && !s.script.has_value();
    }

    // Runs a task while the manual clock moves on in small steps.
    template <typename T>
    bool driveUntilDone(const Running<T>& running, std::chrono::milliseconds deadline = 15s) {
        return waitUntil(
            [&] {
                if (!running.finished()) {
                    clock.advance(std::chrono::milliseconds{20});
                }
                return running.finished();
            },
            deadline);
    }

    QStringList linesStartingWith(const QString& prefix) const {
        QStringList out;
        for (const auto& [level, line] : logs) {
            if (line.startsWith(prefix)) {
                out << line;
            }
        }
        return out;
    }
    // The position of the first log line starting with `prefix` at or after `from`; -1 when none.
    int lineIndex(const QString& prefix, int from = 0) const {
        for (int i = from; i < static_cast<int>(logs.size()); ++i) {
            if (logs[static_cast<std::size_t>(i)].second.startsWith(prefix)) {
                return i;
            }
        }
        return -1;
    }

    // Waits until the latest application has read the groups and synchronised "GLOBAL" (two
    // reads of the core's groups after its load, the last steps that reach the core) and its
    // synchronisation has ended.
    bool waitForApplied() {
        const auto readsAfterLoad = [this] {
            int reads = -1;
            for (const auto& line : core.received()) {
                const std::string method = TestCore::Json::parse(line.text, nullptr, false).value("method", std::string());
                if (method == "setupConfig") {
                    reads = 0;
                } else if (method == "getProxies" && reads >= 0) {
                    ++reads;
                }
            }
            return reads;
        };
        // The synchronisation is the last step on the selection queue; once the queue is idle
        // the rest of the application (local bookkeeping) has run.
        return waitUntil([&] { return readsAfterLoad() >= 2 && !ext->proxySelectionQueue.isBusy(); });
    }

    QByteArray configYaml() const { return homeFile(QStringLiteral("config.yaml")); }
    std::vector<Json> setups() { return core.state().value("setups", Json::array()).get<std::vector<Json>>(); }

    GlobalState& global = testApp.context().global();
    AppLocalizations& texts = testApp.context().localizations();
    FakeDialogService dialogs;
    QStringList notices;
    Request& downloader = testApp.context().request();
    // Signed out: profiles without recipes pass unchanged.
    GatewayAwg& gateway = testApp.context().gatewayAwg();
    SchedulerIdentityState identity;
    int schedulerRefreshes = 0;
    QStringList directRules;
    SharedResult<void> frame;
    int frameWaits = 0;
    std::deque<AuthorizeCode> authorizeAnswers;
    int authorizeCalls = 0;
    std::unique_ptr<SafeRunner> runner;
    std::unique_ptr<CoreControllerExt> coreControl;
    std::unique_ptr<SetupControllerExt> setup;

private:
    std::vector<Subscription> _keptHere;
};
