/*
 * Decides whether the process at the other end of a local connection is a core this client
 * accepts. check turns both socket ends into IPv4 endpoints, has the lookup find the processes
 * holding the peer's socket, and passes these facts with the policy to decideCorePeer. The policy
 * is kept up to date through registerChild, forgetChild and setHelperCorePath, so a child must be
 * registered before its connection is checked.
 */
#include "core/core_peer_gate.h"

#include <QtCore/QStringList>

#include <algorithm>

namespace {

constexpr uid_t ROOT_UID = 0;  // a core the helper service runs as root

std::optional<TcpEndpoint> endpointOf(const QHostAddress& address, quint16 port) {
    bool isV4 = false;
    // Also succeeds for an IPv6 address that maps an IPv4 one, such as ::ffff:127.0.0.1.
    const quint32 value = address.toIPv4Address(&isV4);
    if (!isV4) {
        return std::nullopt;
    }
    TcpEndpoint endpoint;
    endpoint.address = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    endpoint.port = port;
    return endpoint;
}

}  // namespace

bool isAccepted(CorePeerVerdict verdict) {
    return verdict == CorePeerVerdict::startedChild || verdict == CorePeerVerdict::helperCore ||
           verdict == CorePeerVerdict::rootSocket;
}

QString verdictText(CorePeerVerdict verdict) {
    switch (verdict) {
    case CorePeerVerdict::startedChild:
        return QStringLiteral("started core");
    case CorePeerVerdict::helperCore:
        return QStringLiteral("helper-started core");
    case CorePeerVerdict::rootSocket:
        return QStringLiteral("root-owned core socket");
    case CorePeerVerdict::noProcess:
        return QStringLiteral("no visible process");
    case CorePeerVerdict::stranger:
        return QStringLiteral("not the started core");
    }
    return {};
}

CorePeerVerdict decideCorePeer(const PeerFacts& facts, const CorePeerPolicy& policy) {
    // An empty path means that no helper is in use, which rules out both helperCore and
    // rootSocket.
    const bool helper = !policy.helperCorePath.empty();
    // Has to come before the all_of tests: these hold for an empty list, and a socket without a
    // visible holder would pass as startedChild.
    if (facts.holders.empty()) {
        return helper && facts.socketOwner == ROOT_UID ? CorePeerVerdict::rootSocket : CorePeerVerdict::noProcess;
    }
    const bool allChildren = std::ranges::all_of(facts.holders, [&](const PeerProcess& p) { return policy.children.contains(p.pid); });
    if (allChildren) {
        return CorePeerVerdict::startedChild;
    }
    // A socket can have several holders, and each must be a child or run the helper's core; a
    // single other process makes the peer a stranger.
    const bool allCore = std::ranges::all_of(facts.holders, [&](const PeerProcess& p) {
        return policy.children.contains(p.pid) || (helper && p.executable == policy.helperCorePath);
    });
    return allCore ? CorePeerVerdict::helperCore : CorePeerVerdict::stranger;
}

void CorePeerGate::registerChild(qint64 pid) { _policy.children.insert(static_cast<int>(pid)); }

// Needed once a child has ended, since the system may give its pid to an unrelated process.
void CorePeerGate::forgetChild(qint64 pid) { _policy.children.erase(static_cast<int>(pid)); }

void CorePeerGate::setHelperCorePath(const QString& corePath) { _policy.helperCorePath = corePath.toStdString(); }

CorePeerGate::Decision CorePeerGate::check(const QHostAddress& peerAddress, quint16 peerPort,
                                           const QHostAddress& localAddress, quint16 localPort) const {
    const auto peer = endpointOf(peerAddress, peerPort);
    const auto local = endpointOf(localAddress, localPort);
    // Ends before the lookup, which takes IPv4 endpoints only, and shares the noProcess verdict
    // with a socket whose holder is not visible.
    if (!peer || !local) {
        return {CorePeerVerdict::noProcess, QStringLiteral("not an IPv4 loopback peer: ") + peerAddress.toString()};
    }
    const PeerFacts facts = _lookup.lookup(*peer, *local);
    const CorePeerVerdict verdict = decideCorePeer(facts, _policy);
    QStringList seen;
    for (const auto& holder : facts.holders) {
        seen << QStringLiteral("%1 %2").arg(holder.pid).arg(QString::fromStdString(holder.executable));
    }
    // Lists the holders behind the verdict, as in "started core (412 /path/core)"; without holders
    // the brackets stay empty.
    return {verdict, verdictText(verdict) + QStringLiteral(" (") + seen.join(QStringLiteral(", ")) + u')'};
}
