#pragma once

#include "platform/connectivity_monitor.h"
#include "platform/region_network_channel.h"

// The region network channel answered from the connectivity monitor's kinds: the one of wifi
// ("wifi"), mobile ("cellular") and ethernet ("ethernet") the report holds, "unknown" when it
// holds none or several.
class ConnectivityRegionNetwork final : public RegionNetworkChannel {
public:
    explicit ConnectivityRegionNetwork(ConnectivityMonitor& connectivity) : _connectivity(connectivity) {}

    QCoro::Task<QString> current() override;

    static QString answerFor(const ConnectivityReport& report);

private:
    ConnectivityMonitor& _connectivity;
};
