#include "gateway/gateway_direct_rules.h"

#include <QtNetwork/QHostAddress>

namespace {

QString ruleFor(const QString& entry) {
    QHostAddress address;
    if (address.setAddress(entry)) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            return QStringLiteral("IP-CIDR6,") + address.toString() + QStringLiteral("/128,DIRECT,no-resolve");
        }
        return QStringLiteral("IP-CIDR,") + address.toString() + QStringLiteral("/32,DIRECT,no-resolve");
    }
    return QStringLiteral("DOMAIN,") + entry + QStringLiteral(",DIRECT");
}

}  // namespace

QStringList gatewayDirectRules(const GatewayHostLister& hosts) {
    if (!hosts) {
        return {};
    }
    QStringList listed;
    try {
        listed = hosts();
    } catch (...) {
        return {};  // the rules are an optimisation of routing; a failure must not stop the apply
    }
    QStringList rules;
    for (const QString& raw : listed) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty()) {
            continue;
        }
        const QString rule = ruleFor(entry);
        if (!rules.contains(rule)) {
            rules << rule;
        }
    }
    return rules;
}
