/*
 * Supplies network managers that apply a proxy choice per address and extra CA certificates to
 * what they send. create() builds one TLS configuration for each manager and gives it a proxy
 * factory with its own copy of the choice. When a request starts, createRequest puts that
 * configuration on it if it is https, and Qt then asks the factory which proxy the URL needs.
 */
#include "widgets/kit_network_access.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxyFactory>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>

#include "common/tls_trust.h"
#include "system/http_overrides.h"

namespace {

class KitProxyFactory final : public QNetworkProxyFactory {
public:
    explicit KitProxyFactory(KitNetworkAccess::ProxyChoice choice) : _choice(std::move(choice)) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        // The choice works on URLs, so a query of another kind, such as one for a plain TCP
        // socket, gets a direct connection.
        if (query.queryType() != QNetworkProxyQuery::UrlRequest) {
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        return {TolvaneHttpOverrides::proxyFor(_choice(query.url()))};
    }

private:
    KitNetworkAccess::ProxyChoice _choice;
};

// Gives every request the TLS configuration that adds the extra trust anchors.
class KitAccessManager final : public QNetworkAccessManager {
public:
    KitAccessManager(QSslConfiguration tls, QObject* parent) : QNetworkAccessManager(parent), _tls(std::move(tls)) {}

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* outgoingData) override {
        QNetworkRequest request(original);
        if (request.url().scheme() == QLatin1String("https")) {
            // Replaces whatever TLS configuration the caller had set; `original` is const, hence
            // the copy.
            request.setSslConfiguration(_tls);
        }
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    }

private:
    QSslConfiguration _tls;
};

}  // namespace

KitNetworkAccess::KitNetworkAccess(ProxyChoice proxyChoice, QList<QSslCertificate> extraCaCertificates)
    : _proxyChoice(std::move(proxyChoice)), _extraCaCertificates(std::move(extraCaCertificates)) {}

QNetworkAccessManager* KitNetworkAccess::create(QObject* parent) {
    auto* manager = new KitAccessManager(verifyingTls(_extraCaCertificates), parent);
    // The manager takes ownership of the factory, so nothing here deletes it.
    manager->setProxyFactory(new KitProxyFactory(_proxyChoice));
    return manager;
}
