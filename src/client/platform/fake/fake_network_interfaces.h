#pragma once

#include "platform/network_interfaces.h"

// Interfaces a test lists by hand.
class FakeNetworkInterfaces final : public NetworkInterfaces {
public:
    QList<NetworkInterfaceInfo> list() const override { return interfaces; }

    QList<NetworkInterfaceInfo> interfaces;
};
