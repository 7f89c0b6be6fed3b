#pragma once

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

// A loopback port free now, for a program under test to bind later. It lies below the system's
// ephemeral range: a port probed there and let go is handed to some other process's socket
// whenever that one asks for any port, before the program binds it. The start is random, so
// suites running side by side rarely probe the same port.
inline quint16 portBelowEphemeralRange() {
    constexpr int FIRST = 10'000;
    int ephemeral = 32'768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
        if (ok && low > FIRST) {
            ephemeral = low;
        }
    }
    const int span = ephemeral - FIRST;
    const int start = QRandomGenerator::global()->bounded(span);
    for (int i = 0; i < span; ++i) {
        const auto port = static_cast<quint16>(FIRST + (start + i) % span);
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port)) {
            return port;
        }
    }
    return 0;
}
