#pragma once

#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

#include <set>
#include <string>

#include "platform/peer_lookup.h"

// Who may attach to the core listener. Any local process can connect to a loopback port, and
// the attached connection receives secrets (AmneziaWG private keys), so only the core this
// client started is attached.

enum class CorePeerVerdict {
    startedChild,  // every holder of the peer socket is a core process this client started
    helperCore,    // every holder runs the core executable the helper service starts
    rootSocket,    // a helper-started core runs as root, whose descriptors we may not read
    noProcess,     // nobody visible holds the peer socket
    stranger,      // some holder is neither
};

struct CorePeerPolicy {
    std::set<int> children;       // pids of the cores this client started itself
    std::string helperCorePath;   // the core executable the helper service runs; empty: none
};

bool isAccepted(CorePeerVerdict verdict);
QString verdictText(CorePeerVerdict verdict);

// The one decision, over what the lookup found.
CorePeerVerdict decideCorePeer(const PeerFacts& facts, const CorePeerPolicy& policy);

class CorePeerGate {
public:
    explicit CorePeerGate(const PeerLookup& lookup) : _lookup(lookup) {}

    // A core process the client started; its connections are attached.
    void registerChild(qint64 pid);
    void forgetChild(qint64 pid);
    // The core executable the helper service starts (it is not our child); empty: none.
    void setHelperCorePath(const QString& corePath);

    struct Decision {
        CorePeerVerdict verdict = CorePeerVerdict::noProcess;
        QString detail;  // for the log: the verdict and the processes seen
    };
    // Decides on a connection accepted on `local` from `peer`. Blocking (reads /proc).
    Decision check(const QHostAddress& peerAddress, quint16 peerPort, const QHostAddress& localAddress,
                   quint16 localPort) const;

private:
    const PeerLookup& _lookup;
    CorePeerPolicy _policy;
};
