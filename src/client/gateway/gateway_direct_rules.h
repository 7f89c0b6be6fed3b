#pragma once

#include <QtCore/QStringList>

#include <functional>

// The rules that keep the gateway's own hosts and addresses off the proxy: without them a
// configuration could route the client's gateway calls through a node that needs the gateway.

// Lists the gateway's hosts and literal addresses in use; may throw when they cannot be had.
using GatewayHostLister = std::function<QStringList()>;

// One rule per listed entry, in order, duplicates dropped: "DOMAIN," + host + ",DIRECT" for a
// name, "IP-CIDR," + address + "/32,DIRECT,no-resolve" for IPv4 and "IP-CIDR6," + address +
// "/128,DIRECT,no-resolve" for IPv6. Empty on any failure of the lister and for blank entries.
QStringList gatewayDirectRules(const GatewayHostLister& hosts);
