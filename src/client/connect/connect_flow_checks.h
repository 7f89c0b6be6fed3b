#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "connect/connect_flow.h"
#include "system/windows.h"

class LogSink;
class NetworkInterfaces;
class SystemProxySettings;
namespace proxy {
class Proxy;
}

// The client's own adapter's first address: an empty text when it has none, none when no
// interface's name holds the adapter name (case aside) or the list cannot be had.
std::optional<QString> findOwnTunAdapterIp(const NetworkInterfaces& interfaces);

// The first checks of a connect round: can traffic reach the core at all? A TUN round checks
// that the helper service runs (adapterAuth) and that the client's adapter exists (adapterUp); a
// system-proxy round checks that the system proxy points at the mixed port (proxyApply) and
// re-applies it once when it does not. Each writes its steps into the flow with the round token
// it was given, and stops quietly once the token is stale or the checks are gone. Never throws.
//
// Owned by the connect-flow manager; on the event loop.
class ConnectFlowChecks {
public:
    struct Services {
        ConnectFlow& flow;
        Clock& clock;
        const NetworkInterfaces& interfaces;
        LogSink& log;
        // The helper service's state; none where the platform has no helper (not running).
        std::function<QCoro::Task<WindowsHelperServiceStatus>()> checkService;
        // Another VPN's adapter name, or none.
        std::function<std::optional<QString>()> detectRivalVpnAdapter;
        // The system proxy's read-back and its channel; none where the platform has none.
        SystemProxySettings* systemProxy = nullptr;
        proxy::Proxy* proxyChannel = nullptr;
        // Whether re-applying the system proxy may still be done: the proxy runs with the
        // system-proxy switch on and the client is not exiting.
        std::function<bool()> mayApplySystemProxy;
    };

    // Tries and spacing of the adapter search, and the system proxy's polls.
    static constexpr int ADAPTER_TRIES = 20;
    static constexpr Millis ADAPTER_RETRY{600};
    static constexpr Millis PROXY_POLL{500};
    static constexpr Millis PROXY_FIRST_WAIT{4'000};
    static constexpr Millis PROXY_SECOND_WAIT{3'000};

    explicit ConnectFlowChecks(Services services);
    ~ConnectFlowChecks();
    ConnectFlowChecks(const ConnectFlowChecks&) = delete;
    ConnectFlowChecks& operator=(const ConnectFlowChecks&) = delete;

    // True when the adapter exists. Missing: adapterAuth fails (reauthorize) when the helper
    // does not run, adapterUp fails with the other VPN's adapter as detail (reconnect when the
    // helper runs, else reauthorize). A stale round ends it with false and no step touched.
    QCoro::Task<bool> checkAdapter(ConnectFlow::Token token);
    // The result is in the proxyApply step.
    QCoro::Task<void> checkSystemProxy(ConnectFlow::Token token, int port, QStringList bypass);
    // Polls every 500 ms until `limit`; false at once for a stale round.
    QCoro::Task<bool> waitProxyApplied(ConnectFlow::Token token, int port, Millis limit);
    // Switched on and naming exactly 127.0.0.1 and the port; a setting that cannot be read
    // counts as applied, so it never fails the step.
    QCoro::Task<bool> isSystemProxyApplied(int port);

private:
    bool current(const std::weak_ptr<int>& alive, ConnectFlow::Token token) const;

    Services _s;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
