#include "connect/start_collaborators.h"

#include <chrono>

#include "models/core_sections.h"
#include "platform/network_interfaces.h"

bool subscriptionIsStale(std::optional<WallTime> lastUpdate, WallTime now, int hours) {
    if (hours < 1) {
        return false;
    }
    if (!lastUpdate) {
        return true;
    }
    return now - *lastUpdate >= std::chrono::hours{hours};
}

QCoro::Task<std::optional<QString>> findOwnTunAdapterIp(const NetworkInterfaces& interfaces) {
    const QString name = QString::fromLatin1(TUN_DEVICE_NAME);
    for (const auto& info : interfaces.list()) {
        if (info.name.contains(name, Qt::CaseInsensitive) && !info.addresses.isEmpty()) {
            co_return info.addresses.first().toString();
        }
    }
    co_return std::nullopt;
}
