/*
 * Tests the choice of a replacement port with real sockets: HeldPorts occupies ports, heal runs
 * the rule with the real probes, and the result must avoid what is held.
 */
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "controller/controller_rules.h"
#include "controller/port_probe.h"

namespace {

// Holds 127.0.0.1 ports for the length of a test, as another process would.
struct HeldPorts {
    // The ports stay taken as long as these servers live, so they are released when the struct
    // goes out of scope.
    std::vector<std::unique_ptr<QTcpServer>> servers;
    void hold(int from, int to) {
        // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would
        // never end.
        for (int port = from; port <= to; ++port) {
            auto server = std::make_unique<QTcpServer>();
            ASSERT_TRUE(server->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) << port;
            servers.push_back(std::move(server));
        }
    }
};

std::optional<int> heal(int port) {
    return controller_rules::healedMixedPort(port, port_probe::isPortFree, port_probe::systemAssignedPort);
}

}  // namespace

TEST(PortHealSockets, RealBindsDecide) {
    HeldPorts held;
    held.hold(7890, 7890);
    EXPECT_FALSE(port_probe::isPortFree(7890));
    EXPECT_EQ(heal(7890), 7891);

    // Together with 7890 this blocks 21 ports in a row, so the answer has to come from outside
    // that range.
    held.hold(7891, 7910);
    const auto system = heal(7890);
    ASSERT_TRUE(system);
    EXPECT_TRUE(*system < 7890 || *system > 7910);
    EXPECT_TRUE(port_probe::isPortFree(*system));

    HeldPorts top;
    top.hold(65530, 65535);
    const auto high = heal(65530);
    ASSERT_TRUE(high);
    EXPECT_GT(*high, 1023);  // never a wrapped low port
    EXPECT_LT(*high, 65530);
    // 65536 would become 0 if cut to 16 bits, and binding port 0 succeeds; it must count as not
    // free.
    EXPECT_FALSE(port_probe::isPortFree(65536));
}
