#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

// The desktop runner's channel that tells which kind of network the machine is on. current()
// asks it and ends with its answer ("wifi", "cellular", "ethernet" or "unknown"); it fails when
// the channel does, and may never answer, so callers put their own limit around it.
class RegionNetworkChannel {
public:
    static constexpr auto CHANNEL = "vemravpn/region_network";
    static constexpr auto METHOD_CURRENT = "current";

    virtual ~RegionNetworkChannel() = default;
    virtual QCoro::Task<QString> current() = 0;
};
