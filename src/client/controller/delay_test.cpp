/*
 * Turns proxies into probe targets, runs them as one batch through the core and stores the delays
 * in the proxies controller. Names are first resolved to the leaf and URL really used; the batch
 * then gets the core as its probe, the proxies controller as its sink and, if the default URL is
 * used throughout, the independent page. The sort counter rises after the batch ends, so a re-sort
 * sees the stored delays.
 */
#include "controller/delay_test.h"

#include <QtCore/QSet>

#include <utility>

#include "common/string_null_ext.h"
#include "config/group_computations.h"
#include "controller/proxies_controller_ext.h"
#include "controller/state_controller_ext.h"
#include "core/core_controller.h"
#include "models/app_settings.h"
#include "selection/delay_batch.h"

namespace {

// The stored choices of the current profile; none without one.
SelectedMap delayTestSelectedMap(StateControllerExt& state) {
    const std::optional<Profile> profile = state.currentProfile();
    return profile ? profile->selectedMap : SelectedMap{};
}

delay_batch::Probe coreDelayTestProbe(CoreController& core) {
    return [&core](QString testUrl, QString proxyName) { return core.getDelay(std::move(testUrl), std::move(proxyName)); };
}

delay_batch::Sink delayTestSink(ProxiesControllerExt& proxies) {
    return [&proxies](const Delay& delay) { proxies.setDelay(delay); };
}

}  // namespace

DelayProbeTarget delay_test_rules::resolveDelayTarget(const QString& proxyName, const std::vector<Group>& groups,
                                                      const SelectedMap& selectedMap,
                                                      const std::optional<QString>& callerTestUrl,
                                                      const QString& settingTestUrl) {
    const SelectedProxyState state = computeRealSelectedProxyState(proxyName, groups, selectedMap);
    // The order decides: the leaf group's own URL beats the caller's, and the setting comes last.
    // With a blank group URL and no caller URL, the setting's is taken.
    return DelayProbeTarget{state.proxyName, StringNullExt::takeFirstValid(state.testUrl, {callerTestUrl, settingTestUrl})};
}

QCoro::Task<void> delayTest(DelayTestServices services, std::vector<Proxy> proxies, std::optional<QString> testUrl) {
    // Taken once, before the first co_await, so every name is resolved against the same groups and
    // choices even if they change while probes run.
    const std::vector<Group> groups = services.state.groups();
    const SelectedMap selectedMap = delayTestSelectedMap(services.state);
    const QString settingTestUrl = services.state.config().appSettingProps.testUrl;
    const QString defaultTestUrl = AppSettingProps::defaultTestUrl();

    QSet<QString> seen;
    std::vector<DelayProbeTarget> targets;
    bool allDefault = true;
    for (const Proxy& proxy : proxies) {
        // Judged by the name given, not by the leaf: for A, A and a group G using A, the second A
        // is skipped but G still adds a target for A.
        if (seen.contains(proxy.name)) {
            continue;
        }
        seen.insert(proxy.name);
        DelayProbeTarget target =
            delay_test_rules::resolveDelayTarget(proxy.name, groups, selectedMap, testUrl, settingTestUrl);
        if (target.proxyName.isEmpty()) {
            continue;
        }
        // One target on another URL clears this for the whole batch; later ones cannot set it
        // again.
        allDefault = allDefault && target.testUrl == defaultTestUrl;
        targets.push_back(std::move(target));
    }
    std::optional<QString> shared;
    // The flag starts true, so an empty list has to be ruled out here.
    if (!targets.empty() && allDefault) {
        shared = services.independentTargetUrl;
    }
    co_await runDelayProbeBatch(std::move(targets), std::move(shared), coreDelayTestProbe(services.core),
                                delayTestSink(services.proxies), services.log);
    services.proxies.addSortNum();
}

QCoro::Task<void> proxyDelayTest(DelayTestServices services, Proxy proxy, std::optional<QString> testUrl) {
    DelayProbeTarget target = delay_test_rules::resolveDelayTarget(
        proxy.name, services.state.groups(), delayTestSelectedMap(services.state), testUrl,
        services.state.config().appSettingProps.testUrl);
    if (target.proxyName.isEmpty()) {
        co_return;
    }
    std::optional<QString> shared;
    // With a single target, its own URL settles the question.
    if (target.testUrl == AppSettingProps::defaultTestUrl()) {
        shared = services.independentTargetUrl;
    }
    // A named list: GCC 12 cannot keep a braced list inside a co_await in the coroutine's frame.
    std::vector<DelayProbeTarget> targets;
    targets.push_back(std::move(target));
    co_await runDelayProbeBatch(std::move(targets), std::move(shared), coreDelayTestProbe(services.core),
                                delayTestSink(services.proxies), services.log, 1);
    services.proxies.addSortNum();
}
