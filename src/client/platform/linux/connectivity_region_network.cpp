/*
 * Reduces a connectivity report to one network name, awaiting the monitor's check first; a failure
 * of that check passes on to the caller.
 */
#include "platform/linux/connectivity_region_network.h"

QCoro::Task<QString> ConnectivityRegionNetwork::current() {
    auto checking = _connectivity.check();
    co_return answerFor(co_await std::move(checking));
}

QString ConnectivityRegionNetwork::answerFor(const ConnectivityReport& report) {
    QString answer;
    for (const auto& [kind, name] : {std::pair(Connectivity::wifi, "wifi"), std::pair(Connectivity::mobile, "cellular"),
                                     std::pair(Connectivity::ethernet, "ethernet")}) {
        // A second match makes the answer ambiguous: wifi with ethernet gives "unknown". Kinds
        // outside these three are ignored.
        if (report.contains(kind)) {
            if (!answer.isEmpty()) {
                return QStringLiteral("unknown");
            }
            answer = QString::fromLatin1(name);
        }
    }
    return answer.isEmpty() ? QStringLiteral("unknown") : answer;
}
