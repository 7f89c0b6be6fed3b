#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/delay.h"
#include "models/group.h"
#include "models/group_views.h"

class CoreController;
class LogSink;
class ProxiesControllerExt;
class StateControllerExt;

// What the latency tests of the screens use: the core's delay request as the probe, the delay
// store as the sink, the state read at the start of each test, and the independent 204 page of
// the cross-check. Everything named outlives every test.
struct DelayTestServices {
    CoreController& core;
    ProxiesControllerExt& proxies;
    StateControllerExt& state;
    LogSink& log;
    QString independentTargetUrl;
};

namespace delay_test_rules {

// The target `proxyName` is probed as: the leaf its groups lead to (computeRealSelectedProxyState)
// under the first non-blank, trimmed test URL of the leaf's group, `callerTestUrl` and
// `settingTestUrl`; the proxy name stays empty when the name was empty.
DelayProbeTarget resolveDelayTarget(const QString& proxyName, const std::vector<Group>& groups,
                                    const SelectedMap& selectedMap, const std::optional<QString>& callerTestUrl,
                                    const QString& settingTestUrl);

}  // namespace delay_test_rules

// Tests `proxies` (by name, each once, groups as the leaf they use) and raises the sort counter,
// also when nothing was left to test. The cross-check runs only when every target is on the
// default test URL. Completes after every result is stored; never raises because of a probe.
QCoro::Task<void> delayTest(DelayTestServices services, std::vector<Proxy> proxies,
                            std::optional<QString> testUrl = std::nullopt);
// Tests one proxy, cross-checking at most one failure; a name that resolves to nothing sends
// nothing and leaves the sort counter.
QCoro::Task<void> proxyDelayTest(DelayTestServices services, Proxy proxy, std::optional<QString> testUrl = std::nullopt);
