#include "common/tls_trust.h"

QSslConfiguration verifyingTls(const QList<QSslCertificate>& extra) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (extra.isEmpty()) {
        return tls;
    }
    static const QList<QSslCertificate> systemAnchors = QSslConfiguration::systemCaCertificates();
    tls.setCaCertificates(systemAnchors + extra);
    return tls;
}

QSslConfiguration verifyingTls(const std::vector<QSslCertificate>& extra) {
    return verifyingTls(QList<QSslCertificate>(extra.begin(), extra.end()));
}
