/*
 * Lists the network interfaces that are up and not loopback, read afresh on each call, with their
 * addresses apart from loopback and link-local ones.
 */
#include "platform/linux/qt_network_interfaces.h"

#include <QtNetwork/QNetworkInterface>

QList<NetworkInterfaceInfo> QtNetworkInterfaces::list() const {
    QList<NetworkInterfaceInfo> out;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        NetworkInterfaceInfo info{interface.humanReadableName(), {}};
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (!address.isLoopback() && !address.isLinkLocal()) {
                info.addresses.append(address);
            }
        }
        // An interface left with no address by the filter is still listed, with an empty address
        // list.
        out.append(info);
    }
    return out;
}
