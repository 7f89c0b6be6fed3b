#pragma once

#include <QtCore/QStringList>

class EndpointPool;

// The rules that keep the gateway's own hosts and addresses off the proxy: without them a
// configuration could route the client's gateway calls through a node that needs the gateway.
// EndpointPool::buildDirectRules of the pool's seeds; empty on any failure, since the rules
// only refine routing and must not stop a profile's apply.
QStringList gatewayDirectRules(const EndpointPool& pool);
