#pragma once

#include "platform/network_interfaces.h"

// The interfaces QNetworkInterface reports, filtered as the interface says.
class QtNetworkInterfaces final : public NetworkInterfaces {
public:
    QList<NetworkInterfaceInfo> list() const override;
};
