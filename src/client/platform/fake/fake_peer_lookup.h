#pragma once

#include "platform/peer_lookup.h"

// A peer lookup that answers what the test set, and counts the questions.
class FakePeerLookup final : public PeerLookup {
public:
    PeerFacts facts;
    mutable int lookups = 0;

    PeerFacts lookup(TcpEndpoint, TcpEndpoint) const override {
        ++lookups;
        return facts;
    }
};
