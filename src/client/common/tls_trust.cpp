#include "common/tls_trust.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFuture>

namespace {

// The system's anchors, read once a process on a worker. A caller that comes before the read
// ends waits for it (or runs it, when no worker has taken it up yet).
QFuture<QList<QSslCertificate>> systemAnchors() {
    static const QFuture<QList<QSslCertificate>> reading =
        QtConcurrent::run([] { return QSslConfiguration::systemCaCertificates(); });
    return reading;
}

}  // namespace

void readSystemAnchorsAhead() { systemAnchors(); }

QSslConfiguration verifyingTls(const QList<QSslCertificate>& extra) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (extra.isEmpty()) {
        return tls;
    }
    tls.setCaCertificates(systemAnchors().result() + extra);
    return tls;
}

QSslConfiguration verifyingTls(const std::vector<QSslCertificate>& extra) {
    return verifyingTls(QList<QSslCertificate>(extra.begin(), extra.end()));
}
