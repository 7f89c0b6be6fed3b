#include "connect/start_collaborators.h"

#include <chrono>

#include "common/string_extension.h"
#include "models/core_sections.h"
#include "platform/network_interfaces.h"

namespace {
constexpr int PORT_CHECKS = 3;
constexpr auto PORT_CHECK_PAUSE = std::chrono::milliseconds{150};
constexpr int ADAPTER_CHECKS = 20;
constexpr auto ADAPTER_CHECK_PAUSE = std::chrono::milliseconds{300};  // the adapter goes slowly

QCoro::Task<bool> checkOr(std::function<QCoro::Task<bool>()> check, bool fallback) {
    try {
        co_return co_await check();
    } catch (...) {
        co_return fallback;
    }
}
}  // namespace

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

QString TunnelStopVerdict::text() const {
    using StringExtension::boolText;
    return QStringLiteral("TunnelStopVerdict(ack=%1, port=%2, tun=%3%4)")
        .arg(boolText(ack), boolText(port), tun ? boolText(*tun) : QStringLiteral("null"),
             cancelled ? QStringLiteral(", cancelled") : QString());
}

QCoro::Task<TunnelStopVerdict> verifyTunnelStopped(Clock& clock, bool ack, std::function<bool()> cancelled,
                                                   std::function<QCoro::Task<bool>()> portCheck,
                                                   std::function<QCoro::Task<bool>()> adapterCheck) {
    TunnelStopVerdict verdict{ack, false, adapterCheck ? std::optional(true) : std::nullopt, false};
    for (int check = 0; check < PORT_CHECKS; ++check) {
        if (check > 0) {
            co_await clock.sleepFor(PORT_CHECK_PAUSE);
        }
        if (cancelled()) {
            verdict.port = true;
            verdict.cancelled = true;
            co_return verdict;
        }
        verdict.port = co_await checkOr(portCheck, true);
        if (!verdict.port) {
            break;
        }
    }
    if (adapterCheck) {
        for (int check = 0; check < ADAPTER_CHECKS; ++check) {
            if (check > 0) {
                co_await clock.sleepFor(ADAPTER_CHECK_PAUSE);
            }
            if (cancelled()) {
                verdict.cancelled = true;
                co_return verdict;
            }
            verdict.tun = co_await checkOr(adapterCheck, true);
            if (!*verdict.tun) {
                break;
            }
        }
    }
    if (verdict.showsFailure() && cancelled()) {
        verdict.cancelled = true;
    }
    co_return verdict;
}
