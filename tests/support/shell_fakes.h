/*
 * Stands in for the interfaces the desktop shell calls, so a test can drive the shell and then
 * check what it asked for. Calls into the actions fake become text lines in one ordered list,
 * while the analytics fake keeps just a number. Data for the shell flows the other way: a test
 * fills the state and tray fakes, and most of their setters store the value first and then emit
 * the change signal, so a slot that reads back sees the new value.
 */
#pragma once

#include <QtCore/QStringList>

#include <functional>
#include <vector>

#include "controller/shell_actions.h"
#include "shell/tray_status.h"
#include "shell/shell_state.h"
#include "support/recording_log_sink.h"

// Stand-ins of the controller, the state and the analytics that the desktop shell calls, for
// tests: each records what reached it.

// Records each operation as a line ("handleBackOrExit", "handleExit quiet", "changeMode global",
// "changeProxy Proxy/HK", ...).
class RecordingShellActions final : public ShellActions {
public:
    // The outcome depends on the flag that backBlock() and unBackBlock() set: after backBlock(),
    // this adds "handleBackOrExit blocked", so count("handleBackOrExit") stays 0.
    QCoro::Task<void> handleBackOrExit() override {
        if (backBlocked) {
            calls << QStringLiteral("handleBackOrExit blocked");
        } else {
            calls << QStringLiteral("handleBackOrExit");
        }
        // Makes the function a coroutine, as its Task return type needs; nothing is awaited, so
        // the task finishes without suspending.
        co_return;
    }
    QCoro::Task<void> handleExit(bool quiet) override {
        calls << (quiet ? QStringLiteral("handleExit quiet") : QStringLiteral("handleExit"));
        co_return;
    }
    void savePreferencesDebounce() override { calls << QStringLiteral("savePreferencesDebounce"); }
    QCoro::Task<void> updateTray() override {
        calls << QStringLiteral("updateTray");
        co_return;
    }
    void updateStart() override { calls << QStringLiteral("updateStart"); }
    void changeMode(Mode mode) override {
        calls << QStringLiteral("changeMode ") + QString::fromLatin1(enumName(mode).data(), static_cast<qsizetype>(enumName(mode).size()));
    }
    void setTakeoverMode(bool enhanced) override { calls << QStringLiteral("setTakeoverMode %1").arg(enhanced); }
    void updateAutoLaunch() override { calls << QStringLiteral("updateAutoLaunch"); }
    // No debouncing happens here: two quick calls leave two lines, in call order.
    void changeProxyUnifiedDebounce(const QString& group, const QString& node) override {
        calls << QStringLiteral("changeProxy ") + group + QLatin1Char('/') + node;
    }
    QCoro::Task<void> updateVisible() override {
        calls << QStringLiteral("updateVisible");
        co_return;
    }
    void updateMode() override { calls << QStringLiteral("updateMode"); }
    void updateSystemProxy() override { calls << QStringLiteral("updateSystemProxy"); }
    void updateTun() override { calls << QStringLiteral("updateTun"); }
    void updateViewSize(QSizeF size) override { calls << QStringLiteral("updateViewSize %1x%2").arg(size.width()).arg(size.height()); }
    // A flag, not a depth: after two backBlock() calls a single unBackBlock() lifts the block.
    void backBlock() override {
        backBlocked = true;
        calls << QStringLiteral("backBlock");
    }
    void unBackBlock() override {
        backBlocked = false;
        calls << QStringLiteral("unBackBlock");
    }
    bool isMobile() const override { return mobile; }

    // Matches whole lines, arguments included: count("handleExit") does not count "handleExit
    // quiet".
    int count(const QString& call) const { return static_cast<int>(calls.count(call)); }

    QStringList calls;
    bool backBlocked = false;
    bool mobile = false;
};

class CountingDailyActive final : public DailyActiveTracker {
public:
    void trackDailyActive() override { ++count; }
    int count = 0;
};

// The state cells as plain values; the setters signal like the cells do.
class FakeShellState final : public ShellState {
public:
    bool isAutoStart() const override { return autoStart; }
    AppSettingProps appSetting() const override { return _appSetting; }
    WindowProps windowSetting() const override { return _windowSetting; }
    // Hands the current value to the callback and stores its result. The counter rises even when
    // the result is unchanged, and no signal is emitted.
    void updateWindowSetting(const std::function<WindowProps(const WindowProps&)>& update) override {
        _windowSetting = update(_windowSetting);
        ++windowUpdates;
    }
    std::vector<HotKeyAction> hotKeyActions() const override { return _hotKeys; }
    TrayState trayState() const override { return _trayState; }

    void setAppSetting(AppSettingProps value) {
        _appSetting = std::move(value);
        emit appSettingChanged();
    }
    // Changes one field on a copy and keeps the rest, then goes through setAppSetting() so that
    // listeners are told once.
    void setAutoLaunch(bool on) {
        auto setting = _appSetting;
        setting.autoLaunch = on;
        setAppSetting(setting);
    }
    // Emits nothing and leaves windowUpdates alone, so a test can set the starting window without
    // it counting as an update by the shell.
    void setWindowSetting(WindowProps value) { _windowSetting = value; }
    void setHotKeys(std::vector<HotKeyAction> value) {
        _hotKeys = std::move(value);
        emit hotKeyActionsChanged();
    }
    void setTrayState(TrayState value) {
        _trayState = std::move(value);
        emit trayStateChanged();
    }

    bool autoStart = false;
    int windowUpdates = 0;

private:
    AppSettingProps _appSetting;
    WindowProps _windowSetting;
    std::vector<HotKeyAction> _hotKeys;
    TrayState _trayState;
};

class FakeTrayStatus final : public TrayStatusSource {
public:
    bool probeConfirmActive() const override { return probeConfirm; }
    std::optional<LineHint> lineHint() const override { return hint; }
    ConnectFlowPhase connectFlowPhase() const override { return phase; }
    bool switchingNode() const override { return switching; }

    // Both values are in place before the single signal, so a listener never sees the new phase
    // with the old switching flag.
    void setFlow(ConnectFlowPhase next, bool nextSwitching) {
        phase = next;
        switching = nextSwitching;
        emit connectFlowChanged();
    }
    void setLineHint(std::optional<LineHint> next) {
        hint = next;
        emit lineHintChanged();
    }
    void setProbeConfirm(bool active) {
        probeConfirm = active;
        emit probeConfirmChanged();
    }

    // Writing these fields directly changes what the getters return without a signal; use the
    // setters when listeners must react.
    bool probeConfirm = false;
    std::optional<LineHint> hint;
    ConnectFlowPhase phase = ConnectFlowPhase::idle;
    bool switching = false;
};
