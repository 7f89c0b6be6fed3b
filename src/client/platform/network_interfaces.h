#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

// One network interface of the machine with its addresses.
struct NetworkInterfaceInfo {
    QString name;
    QList<QHostAddress> addresses;
};

// The machine's network interfaces, as the platform lists them by default: interfaces that
// are up, without loopback and link-local addresses, in the platform's order. Answers at
// once; an empty list when the platform cannot tell.
class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;
    virtual QList<NetworkInterfaceInfo> list() const = 0;
};
