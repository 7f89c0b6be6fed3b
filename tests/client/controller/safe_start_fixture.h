#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpSocket>

#include <qcoro/qcorotimer.h>

#include <memory>
#include <optional>

#include "client/selection/selection_fixture.h"
#include "common/async/serial_chain.h"
#include "controller/port_probe.h"
#include "controller/safe_run.h"
#include "controller/safe_start_controller_ext.h"
#include "platform/fake/fake_network_interfaces.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"
#include "support/group_stubs.h"
#include "support/recording_account_guard_env.h"
#include "support/qt_printers.h"

// The connect flow as a test sees it: its fields and the calls the start made.
class RecordingConnectFlow final : public StartConnectFlow {
public:
    bool clickCaptured() const override { return captured; }
    void setClickCaptured(bool value) override { captured = value; }
    std::optional<QString> terminalReason() const override { return reason; }
    void setTerminalReason(std::optional<QString> value) override { reason = std::move(value); }
    void setStartError(const QString& code, const QString& message) override {
        startErrCode = code;
        startErrMsg = message;
    }
    void addStartRetry() override { ++startRetries; }
    void failCoreStepAndFinish() override { ++coreStepFailures; }
    // Like the flow, going idle reports and clears the attempt's reason and retries.
    void markIdle() override {
        ++idles;
        idleReasons << reason.value_or(QString());
        idleRetries.push_back(startRetries);
        reason.reset();
        startRetries = 0;
    }

    bool captured = false;
    std::optional<QString> reason;
    QString startErrCode;
    QString startErrMsg;
    int startRetries = 0;
    int coreStepFailures = 0;
    int idles = 0;
    QStringList idleReasons;
    std::vector<int> idleRetries;
};

// The safe start and stop over the test core of SelectionTest: profile A current (its file
// written by the tests), the core's mixed port on a port the system picked, the groups from the
// core, the application's global state (its listener stop is the core's).
class SafeStartTest : public SelectionTest {
protected:
    void SetUp() override {
        SelectionTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        setMixedPort(port_probe::systemAssignedPort());
        kept.push_back(state.watch(networkSettingProvider, [] {}));
        kept.push_back(state.watch(isStartProvider, [] {}));
        common.onCaptureConnectClick = [this] {
            ++clicks;
            if (!state.read(isStartProvider) && !state.read(startTransactionProvider)) {
                flow.captured = true;
            }
        };
        coreConnection.onConnectCore = [this] { return reconnect(); };
        coreConnection.onInitCore = [this] {
            ++inits;
            return done();
        };
        setup.onSetupConfig = [this] {
            ++setups;
            return done();
        };
        common.onUpdateRunTime = [this] { markRunning(); };
        safe = std::make_unique<SafeStartControllerExt>(
            SafeStartControllerExt::Services{*controller, *ext, state, global, clock, paths, applyChain, recovery, account,
                                             speedup, flow, interfaces,
                                             logSink},
            SafeStartControllerExt::Operations{coreConnection, setup, common, runner, {}});
    }

    void TearDown() override {
        safe.reset();
        kept.clear();
        SelectionTest::TearDown();
    }

    static QCoro::Task<void> done() { co_return; }

    // Points the client's and the test core's mixed port at `port`.
    void setMixedPort(int port) {
        mixedPort = port;
        setScenarioKey("mixedPort", mixedPort);
        state.notifier(patchClashConfigProvider).update([this](ClashConfig config) {
            config.mixedPort = mixedPort;
            return config;
        });
    }

    // The core will never listen on the mixed port. A closed port the system handed out is free
    // for any parallel test to take, and its server would answer the start's probes; so the mixed
    // port becomes one held here for the rest of the test: bound without address sharing and never
    // listening, so connections to it are refused and nobody else can bind it.
    void keepMixedPortClosed() {
        setScenarioKey("listener", "never");
        mixedPortHold.abort();
        mixedPortHold.setProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(mixedPortHold.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress))
            << mixedPortHold.errorString().toStdString();
        setMixedPort(mixedPortHold.localPort());
    }

    void markRunning() { state.notifier(runTimeProvider).setValue(0); }

    // The test's stand-in of the controller's core connection: has the test core dial in again
    // (or starts it when it went away) and waits until it is attached.
    QCoro::Task<void> reconnect() {
        ++connects;
        if (!core.isRunning()) {
            startCore();
        } else if (!service->isCompleted()) {
            core.connect();
        }
        for (int i = 0; i < 200 && !service->isCompleted(); ++i) {
            co_await QCoro::sleepFor(std::chrono::milliseconds{10});
        }
        EXPECT_TRUE(service->isCompleted()) << "the test core did not attach within 2 s";
    }

    void setSystemProxy(bool on) {
        state.notifier(networkSettingProvider).update([on](NetworkProps props) {
            props.systemProxy = on;
            return props;
        });
    }
    void setAutoRun(bool on) {
        state.notifier(appSettingProvider).update([on](AppSettingProps props) {
            props.autoRun = on;
            return props;
        });
    }

    // Runs `task` to its end while the manual clock moves 120 ms per 5 ms of real time, so the
    // client's timers and the test core's real answers both go on.
    template <typename T>
    std::optional<typename Running<T>::Value> drive(QCoro::Task<T> task, std::chrono::milliseconds realDeadline = 20s) {
        auto running = launch(std::move(task));
        const auto until = std::chrono::steady_clock::now() + realDeadline;
        while (!running.finished() && std::chrono::steady_clock::now() < until) {
            waitUntil([&] { return running.finished(); }, 5ms);
            if (!running.finished()) {
                clock.advance(120ms);
            }
        }
        if (*running.error) {
            std::rethrow_exception(*running.error);
        }
        return running.finished() ? std::optional(running.value()) : std::nullopt;
    }

    QStringList logLines(const QString& prefix) const {
        QStringList out;
        for (const auto& [level, line] : logs) {
            if (line.startsWith(prefix)) {
                out << line;
            }
        }
        return out;
    }
    // The transaction's stage lines without their timings.
    QStringList stages() const {
        QStringList out;
        for (const auto& line : logLines(QStringLiteral("[safe-start] "))) {
            const QString stage = line.mid(13);
            static const QStringList names = {"begin:", "core:", "profile:", "setupConfig:", "groups:", "globalSync:",
                                              "coreListener:", "mixedPort:", "handleStart:", "done:"};
            for (const auto& name : names) {
                if (stage.startsWith(name) && stage.contains(QStringLiteral(" [+"))) {
                    out << stage.left(stage.indexOf(QStringLiteral(" [+")));
                }
            }
        }
        return out;
    }

    static QCoro::Task<bool> refreshedNothing() { co_return false; }
    // Gives the speed-up this gateway block, for an installation with an id.
    void configureSpeedup(Json block) {
        speedup.setInstallIdSource([] { return QStringLiteral("safe-start-install"); });
        speedup.ingestConfig(Json{{"configs", {{"win_connect_speedup", std::move(block)}}}});
    }

    int mixedPort = 0;
    QTcpSocket mixedPortHold;
    GlobalState& global = testApp.context().global();
    SerialChain applyChain;
    AccountUsabilityGuard account{clock, testApp.context().preferences()};
    // What the speed-up's subscription refresh does: by default applies nothing at once.
    WinConnectSpeedup::Refresher refresher = [] { return refreshedNothing(); };
    WinConnectSpeedup speedup{{.preferences = testApp.context().preferences(),
                               .clock = clock,
                               .refreshSubscription = [this] { return refresher(); }}};
    RecordingConnectFlow flow;
    FakeNetworkInterfaces& interfaces = *testApp.fakes().networkInterfaces;
    StubCoreConnection coreConnection;
    StubProfileApplication setup;
    StubCommonActions common;
    SafeRunner runner{global, state, clock, logSink};
    std::unique_ptr<SafeStartControllerExt> safe;
    std::vector<Subscription> kept;
    int clicks = 0;
    int connects = 0;
    int inits = 0;
    int setups = 0;
};
