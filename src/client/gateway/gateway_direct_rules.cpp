/*
 * Seeds and rules are both built inside the try, so neither's failure escapes.
 */
#include "gateway/gateway_direct_rules.h"

#include "gateway/endpoint_pool.h"

QStringList gatewayDirectRules(const EndpointPool& pool) {
    try {
        return EndpointPool::buildDirectRules(pool.ruleSeeds());
    } catch (...) {
        return {};
    }
}
