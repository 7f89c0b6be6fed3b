#include "gateway/endpoint_pool.h"

#include "gateway/cf_optimizer.h"

EndpointPool::EndpointPool(AntiblockTransport& transport, Preferences& preferences, const Deployment& deployment,
                           Clock& clock, Random& random)
    : _transport(transport), _preferences(preferences), _deployment(deployment), _clock(clock), _random(random) {}

void EndpointPool::load() {}

// Stand-in until the endpoint records' JSON rules land: the fields the racing tests set.
void EndpointPool::updateFrom(const Json& lists, const QString& version, const GwContext& /*context*/) {
    _lists = {};
    for (const auto& [type, list] : lists.items()) {
        QList<Endpoint> read;
        for (const auto& entry : list) {
            Endpoint endpoint;
            endpoint.id = entry.value("id", 0);
            endpoint.provider = QString::fromStdString(entry.value("provider", std::string("vps")));
            for (const auto& ip : entry.at("ips")) {
                endpoint.ips.append(QString::fromStdString(ip.get<std::string>()));
            }
            endpoint.host = QString::fromStdString(entry.value("host", std::string()));
            endpoint.port = entry.value("port", 443);
            if (entry.contains("doh")) {
                endpoint.doh = QString::fromStdString(entry.at("doh").get<std::string>());
            }
            read.append(endpoint);
        }
        _lists[QString::fromStdString(type)] = read;
    }
    _listVersion = version;
}

QCoro::Task<int> EndpointPool::seedFromHosts(QStringList /*hosts*/, QMap<QString, QStringList> /*known*/,
                                             GwContext /*context*/) {
    co_return 0;
}

QCoro::Task<int> EndpointPool::optimizeCloudflare(GwContext /*context*/) { co_return 0; }

QCoro::Task<bool> EndpointPool::importSignedManifest(QString /*text*/, std::function<bool()> /*isCurrent*/) {
    co_return false;
}

EndpointLists EndpointPool::builtInLists() const { return {}; }

QList<Endpoint> EndpointPool::forType(const QString& type) const { return _lists.value(type); }

bool EndpointPool::hasEndpoints() const { return false; }

bool EndpointPool::cfPrefStale() const { return true; }

GatewayRuleSeeds EndpointPool::ruleSeeds() const { return {}; }

QStringList EndpointPool::buildDirectRules(const GatewayRuleSeeds& /*seeds*/) { return {}; }

void EndpointPool::_loadCfPref() {}
