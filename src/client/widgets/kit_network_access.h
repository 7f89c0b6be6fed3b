#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>
#include <QtQml/QQmlNetworkAccessManagerFactory>

#include <functional>

// The network managers of a QML engine (its images, above all): every request takes the
// process-wide proxy choice for its address, and TLS trusts the extra CA certificates beside
// the system's. Certificate errors are never ignored. Managers are made on the engine's
// loader threads, so the choice must answer from any thread.
class KitNetworkAccess : public QQmlNetworkAccessManagerFactory {
public:
    // The proxy choice of an address: "DIRECT" or "PROXY host:port" (TolvaneHttpOverrides).
    using ProxyChoice = std::function<QString(const QUrl&)>;

    KitNetworkAccess(ProxyChoice proxyChoice, QList<QSslCertificate> extraCaCertificates);

    QNetworkAccessManager* create(QObject* parent) override;

private:
    ProxyChoice _proxyChoice;
    QList<QSslCertificate> _extraCaCertificates;
};
