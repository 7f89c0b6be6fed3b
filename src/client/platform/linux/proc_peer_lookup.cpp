/*
 * Describes a TCP connection's peer through two separate searches of the same proc root, one for
 * holders, one for the owner.
 */
#include "platform/linux/proc_peer_lookup.h"

#include "common/peer/proc_peer.h"

PeerFacts ProcPeerLookup::lookup(TcpEndpoint peerSocketLocal, TcpEndpoint peerSocketRemote) const {
    PeerFacts facts;
    facts.holders = findSocketHolders(peerSocketLocal, peerSocketRemote, _procRoot);
    facts.socketOwner = findSocketOwner(peerSocketLocal, peerSocketRemote, _procRoot);
    return facts;
}
