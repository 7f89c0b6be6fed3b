/*
 * Lets a test build one controller group and watch what it asks of its neighbours. Each stub
 * implements a neighbour's interface and passes a call, sometimes with fewer arguments, to a
 * std::function member that the test may set. The two overloads of group_stubs::call do the
 * forwarding, one for callables that return a task and one for plain ones. With nothing set,
 * awaitable calls give a finished task and the attach query answers false, so a group can run with
 * just the callables its test cares about.
 */
#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "controller/common_controller_ext.h"
#include "controller/core_controller_ext.h"
#include "controller/init_controller_ext.h"
#include "controller/profiles_controller_ext.h"
#include "controller/safe_run.h"
#include "controller/safe_start_controller_ext.h"
#include "controller/setup_controller_ext.h"
#include "controller/system_controller_ext.h"

// Stand-ins of the controller's groups for a test that builds one group by hand: each call goes
// to the callable the test set, so the test sees what reached the neighbour; an unset one does
// nothing.
namespace group_stubs {

// A coroutine with no await in it, so awaiting its task continues without waiting for any event.
inline QCoro::Task<void> nothing() { co_return; }

// Args is deduced from the callable and from the arguments alike, so both must agree exactly: a
// std::function taking bool needs a bool, and an int would not compile.
template <typename... Args>
QCoro::Task<void> call(const std::function<QCoro::Task<void>(Args...)>& f, Args... args) {
    // The callable's own task is returned, so the caller waits for as long as the test's coroutine
    // does and receives its exception.
    return f ? f(std::move(args)...) : nothing();
}

// Chosen when the callable returns void.
template <typename... Args>
void call(const std::function<void(Args...)>& f, Args... args) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (f) {
        f(std::move(args)...);
    }
}

}  // namespace group_stubs

class StubCoreConnection final : public CoreConnection {
public:
    QCoro::Task<void> _connectCore() override { return group_stubs::call(onConnectCore); }
    QCoro::Task<void> _initCore() override { return group_stubs::call(onInitCore); }

    // A capturing coroutine lambda keeps its captures inside this member, so the stub must stay
    // alive, and the member unchanged, while such a task is suspended.
    std::function<QCoro::Task<void>()> onConnectCore;
    std::function<QCoro::Task<void>()> onInitCore;
};

class StubProfileApplication final : public ProfileApplication {
public:
    using ProfileApplication::applyProfile;
    // The override would hide the base's other applyProfile overloads, hence the using declaration
    // above. Only force and silence reach the test.
    QCoro::Task<void> applyProfile(ApplyProfileOptions options) override {
        return group_stubs::call(onApplyProfile, options.force, options.silence);
    }
    // The callable here returns void, so a test can note the call but cannot keep the caller
    // waiting: the task is already finished.
    QCoro::Task<void> applyProfileSerial() override {
        group_stubs::call(onApplyProfileSerial);
        return group_stubs::nothing();
    }
    void applyProfileDebounce() override { group_stubs::call(onApplyProfileDebounce); }
    QCoro::Task<void> _setupConfig() override { return group_stubs::call(onSetupConfig); }
    void changeMode(Mode mode) override { group_stubs::call(onChangeMode, mode); }

    std::function<QCoro::Task<void>(bool force, bool silence)> onApplyProfile;
    std::function<void()> onApplyProfileSerial;
    std::function<void()> onApplyProfileDebounce;
    std::function<QCoro::Task<void>()> onSetupConfig;
    std::function<void(Mode)> onChangeMode;
};

class StubProxySwitch final : public ProxySwitch {
public:
    using ProxySwitch::updateStatus;
    // The user-initiated flag is dropped, so stops with true and with no value both arrive as
    // false.
    QCoro::Task<void> updateStatus(bool isStart, std::optional<bool> /*userInitiatedStop*/) override {
        return group_stubs::call(onUpdateStatus, isStart);
    }

    std::function<QCoro::Task<void>(bool isStart)> onUpdateStatus;
};

class StubCommonActions final : public CommonActions {
public:
    void captureConnectClick() override { group_stubs::call(onCaptureConnectClick); }
    void toProfiles() override { group_stubs::call(onToProfiles); }
    QCoro::Task<void> updateTraffic() override { return group_stubs::call(onUpdateTraffic); }
    void updateRunTime() override { group_stubs::call(onUpdateRunTime); }

    std::function<void()> onCaptureConnectClick;
    std::function<void()> onToProfiles;
    std::function<QCoro::Task<void>()> onUpdateTraffic;
    std::function<void()> onUpdateRunTime;
};

class StubActionRuns final : public ActionRuns {
public:
    // The action is passed on without being started, and the tag is dropped. With no callable set
    // the action never runs; a test that needs its effect has to call it and return its task.
    QCoro::Task<void> runLoading(VoidAction action, LoadingTag /*tag*/, QString title) override {
        return group_stubs::call(onLoadingRun, std::move(action), std::move(title));
    }
    QCoro::Task<void> runSafely(VoidAction action) override { return group_stubs::call(onSafeRun, std::move(action)); }

    std::function<QCoro::Task<void>(VoidAction action, QString title)> onLoadingRun;
    std::function<QCoro::Task<void>(VoidAction action)> onSafeRun;
};

class StubClientExit final : public ClientExit {
public:
    using ClientExit::handleExit;
    // The using declaration keeps the base's other handleExit overloads callable on the stub.
    QCoro::Task<void> handleExit(bool quiet) override { return group_stubs::call(onHandleExit, quiet); }

    std::function<QCoro::Task<void>(bool quiet)> onHandleExit;
};

class StubAttachState final : public AttachState {
public:
    // Needs a bool, so it tests the callable itself instead of using group_stubs::call; unset
    // means not attached.
    bool isAttached() const override { return onIsAttach && onIsAttach(); }

    std::function<bool()> onIsAttach;
};

class StubProfileAdding final : public ProfileAdding {
public:
    QCoro::Task<void> addProfileFormURL(QString url) override { return group_stubs::call(onAdd, std::move(url)); }

    std::function<QCoro::Task<void>(QString url)> onAdd;
};
