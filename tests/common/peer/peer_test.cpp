/*
 * Checks how the process behind a TCP connection is identified and judged. The first tests feed
 * fixed values to the pure rules: the decision over a list of holders, the text form of addresses
 * in the kernel's socket tables, the row search, and the parsing of descriptor links and status
 * text. The fixture tests then run the whole lookup on a real loopback connection, from the
 * address pair to the socket, its holders and the verdict. An address pair is given as the sought
 * socket's own address first and its remote address second, and swapping the two asks for the
 * other end.
 */
#include "common/peer/peer_rules.h"
#include "common/peer/proc_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Address bytes stand in network order and the port in host order, the same form that endpointOf
// produces for real sockets.
constexpr TcpEndpoint LOCALHOST_8080{{127, 0, 0, 1}, 8080};

TEST(PeerDecision, EveryHolderMustBeReadableAllowedUserAndAllowedExecutable) {
    const PeerPolicy policy{{"/opt/vemra/VemraClient", "/usr/bin/curl"}, {1000, 0}};
    const PeerProcess client{10, "/opt/vemra/VemraClient", 1000};
    const PeerProcess curl{11, "/usr/bin/curl", 0};
    struct Case {
        std::vector<PeerProcess> holders;
        PeerVerdict verdict;
    };
    // One bad holder spoils the whole list, wherever an allowed one stands beside it. An empty
    // path and an absent user id both count as unreadable. The kernel appends " (deleted)" to the
    // link of an unlinked program, and since paths are compared whole, such a process no longer
    // matches.
    const Case cases[] = {
        {{client}, PeerVerdict::Allowed},
        {{client, curl}, PeerVerdict::Allowed},
        {{}, PeerVerdict::NoProcess},
        {{{12, "", 1000}}, PeerVerdict::Unreadable},
        {{{12, "/opt/vemra/VemraClient", std::nullopt}}, PeerVerdict::Unreadable},
        {{client, {12, "", 1000}}, PeerVerdict::Unreadable},
        {{{12, "/opt/vemra/VemraClient", 1001}}, PeerVerdict::UserNotAllowed},
        {{{12, "/opt/vemra/VemraClient (deleted)", 1000}}, PeerVerdict::ExecutableNotAllowed},
        {{{12, "/tmp/VemraClient", 1000}}, PeerVerdict::ExecutableNotAllowed},
        {{client, {12, "/bin/sh", 1000}}, PeerVerdict::ExecutableNotAllowed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decidePeer(c.holders, policy), c.verdict) << peerVerdictText(c.verdict);
    }
    // An empty policy allows nobody. Both the user and the executable fail here, so the expected
    // verdict also fixes the order: the user is judged before the executable.
    EXPECT_EQ(decidePeer({client}, PeerPolicy{}), PeerVerdict::UserNotAllowed);
    EXPECT_EQ(decidePeer({client}, PeerPolicy{{}, {1000}}), PeerVerdict::ExecutableNotAllowed);
}

TEST(ProcTexts, AddressColumnsAreTheKernelsRawWords) {
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(procNetTcpAddress(LOCALHOST_8080), "0100007F:1F90");
        EXPECT_EQ(procNetTcp6MappedAddress(LOCALHOST_8080), "0000000000000000FFFF00000100007F:1F90");
        EXPECT_EQ(procNetTcpAddress({{10, 1, 2, 3}, 48732}), "0302010A:BE5C");
    }
}

// Rows 0 and 2 share the local address 0100007F:BE5C. Row 0 is a listener with an all-zero remote
// address, so a search by local address alone would stop at inode 1111 instead of 3333.
TEST(ProcTexts, FindsTheInodeAndOwnerOfTheRowWithBothAddresses) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:BE5C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 0 100 0 0 10 0\n"
        "   1: 0100007F:1F90 0100007F:BE5C 01 00000000:00000000 00:00000000 00000000  1000        0 2222 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:BE5C 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 3333 1 0 20 4 30 10 -1\n"
        "   3: 0100007F:1F91 0100007F:BE5C 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0\n";
    EXPECT_EQ(findSocket(table, "0100007F:1F90", "0100007F:BE5C"), (SocketEntry{2222, 1000}));
    EXPECT_EQ(findSocket(table, "0100007F:BE5C", "0100007F:1F90"), (SocketEntry{3333, 0}));
    // Hexadecimal digits match in either case.
    EXPECT_EQ(findSocket(table, "0100007f:1f90", "0100007f:be5c"), (SocketEntry{2222, 1000}));
    // A socket in TIME_WAIT has inode 0: nobody holds it.
    EXPECT_EQ(findSocket(table, "0100007F:1F91", "0100007F:BE5C"), std::nullopt);
    EXPECT_EQ(findSocket(table, "0100007F:1F92", "0100007F:BE5C"), std::nullopt);
    EXPECT_EQ(findSocket("", "0100007F:1F90", "0100007F:BE5C"), std::nullopt);
}

TEST(ProcTexts, SocketLinksAndStatusUid) {
    EXPECT_EQ(socketInodeOfLink("socket:[12345]"), 12345U);
    EXPECT_EQ(socketInodeOfLink("socket:[]"), std::nullopt);
    EXPECT_EQ(socketInodeOfLink("socket:[12x]"), std::nullopt);
    EXPECT_EQ(socketInodeOfLink("pipe:[12345]"), std::nullopt);
    EXPECT_EQ(socketInodeOfLink("/dev/null"), std::nullopt);

    // The four numbers are the real, effective, saved and filesystem ids, so the second one, 1001,
    // is wanted. A line that ends after the first number gives no id rather than the real one.
    EXPECT_EQ(effectiveUidFromStatus("Name:\tx\nUid:\t1000\t1001\t1002\t1003\nGid:\t5\t5\t5\t5\n"), 1001U);
    EXPECT_EQ(effectiveUidFromStatus("Name:\tx\n"), std::nullopt);
    EXPECT_EQ(effectiveUidFromStatus("Uid:\t1000\n"), std::nullopt);
}

// A real loopback connection made by this process: the listener's accepted socket and the
// connecting socket.
class LoopbackPair : public ::testing::Test {
protected:
    // A failed assertion leaves this method early, but TearDown still runs. The descriptors start
    // at -1 so that it closes just those that were opened.
    void SetUp() override {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays zero from the initialisation, so the kernel picks a free one, and
        // getsockname below reads it back for connect.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        // One thread can do both ends in turn: the kernel completes the connection into the
        // listener's backlog, so connect returns before accept is called.
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        accepted = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        clientEndpoint = endpointOf(client, ::getsockname);
        serverEndpoint = endpointOf(accepted, ::getsockname);
    }
    void TearDown() override {
        for (const int fd : {listener, client, accepted}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    static TcpEndpoint endpointOf(int fd, int (*query)(int, sockaddr*, socklen_t*)) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        query(fd, reinterpret_cast<sockaddr*>(&address), &length);
        TcpEndpoint endpoint;
        // The address is copied as it lies in memory, in network order, while the port is
        // converted to host order.
        std::memcpy(endpoint.address.data(), &address.sin_addr, 4);
        endpoint.port = ntohs(address.sin_port);
        return endpoint;
    }

    int listener = -1;
    int client = -1;
    int accepted = -1;
    TcpEndpoint clientEndpoint;
    TcpEndpoint serverEndpoint;
};

TEST_F(LoopbackPair, FindsThisProcessAsTheHolderOfEitherEnd) {
    // The canonical path is what the process's own exe link resolves to, so it can be compared
    // with the path the lookup reports.
    const PeerProcess self{::getpid(), std::filesystem::canonical("/proc/self/exe").string(), ::geteuid()};
    EXPECT_EQ(findSocketHolders(clientEndpoint, serverEndpoint), std::vector<PeerProcess>{self});
    EXPECT_EQ(findSocketHolders(serverEndpoint, clientEndpoint), std::vector<PeerProcess>{self});
    // The owner is found as a user id without a list of holders; it is the effective user that
    // created the socket.
    EXPECT_EQ(findSocketOwner(clientEndpoint, serverEndpoint), ::geteuid());

    const PeerPolicy allowSelf{{self.executable}, {self.uid.value()}};
    std::vector<PeerProcess> holders;
    EXPECT_EQ(checkLoopbackPeer(clientEndpoint, serverEndpoint, allowSelf, &holders), PeerVerdict::Allowed);
    EXPECT_EQ(holders.size(), 1U);
    EXPECT_EQ(checkLoopbackPeer(clientEndpoint, serverEndpoint, PeerPolicy{{"/usr/bin/curl"}, {self.uid.value()}}),
              PeerVerdict::ExecutableNotAllowed);
}

// After a fork two processes hold the same socket, and both must be reported: checking just one
// would let the other go unnoticed.
TEST_F(LoopbackPair, EveryProcessHoldingThePeerSocketCounts) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds the inherited client socket until killed.
        [[maybe_unused]] const ssize_t written = ::write(ready[1], "r", 1);
        // pause returns after a handled signal, hence the loop. The child must never fall through,
        // or it would run the rest of the tests as a second process.
        for (;;) {
            ::pause();
        }
    }
    char byte = 0;
    // Blocks until the child has written its byte, so the lookup runs while the child is known to
    // be alive and waiting.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The result is taken before the child is killed and checked after it is reaped, so a failed
    // expectation leaves no process behind.
    const auto holders = findSocketHolders(clientEndpoint, serverEndpoint);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    std::vector<int> pids;
    for (const PeerProcess& holder : holders) {
        pids.push_back(holder.pid);
    }
    // The lookup's order is not part of the expectation, so both sides are put in ascending order.
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<int>{std::min(::getpid(), child), std::max(::getpid(), child)}));
}

TEST_F(LoopbackPair, AClosedPeerHasNoHolder) {
    ::close(client);
    // Keeps TearDown from closing the same number again, which by then could belong to another
    // descriptor.
    client = -1;
    // The accepted end is still open in this process, so an empty result shows that the holders of
    // the other end are not mixed in.
    EXPECT_TRUE(findSocketHolders(clientEndpoint, serverEndpoint).empty());
    EXPECT_EQ(findSocketOwner(clientEndpoint, serverEndpoint), std::nullopt);
    // The empty policy would refuse any holder, yet the verdict is NoProcess: the lack of holders
    // is judged first.
    EXPECT_EQ(checkLoopbackPeer(clientEndpoint, serverEndpoint, PeerPolicy{}), PeerVerdict::NoProcess);
}

}  // namespace
