/*
 * Checks the test CA's certificates against Qt's own verification. A client that trusts the CA
 * must complete the handshake under each name the leaf carries, and must fail without that trust
 * or under another name. handshake() makes one connection and returns its outcome, and a single
 * backend rule keeps the served leaf the same throughout.
 */
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslSocket>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"

namespace {

struct HandshakeOutcome {
    bool encrypted = false;
    QList<QSslError> errors;
    bool ended = false;
};

// Runs the event loop until the handshake succeeds or the socket fails or closes. If the wait runs
// out first, `encrypted` and `ended` both come back false.
HandshakeOutcome handshake(quint16 port, const QSslConfiguration& config, const QString& verifyName) {
    QSslSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.setSslConfiguration(config);
    socket.setPeerVerifyName(verifyName);
    HandshakeOutcome outcome;
    // Comes only after verification has passed, as nothing here tells the socket to ignore SSL
    // errors.
    QObject::connect(&socket, &QSslSocket::encrypted, [&] { outcome.encrypted = outcome.ended = true; });
    QObject::connect(&socket, &QSslSocket::sslErrors, [&](const QList<QSslError>& errors) { outcome.errors = errors; });
    QObject::connect(&socket, &QSslSocket::errorOccurred, [&] { outcome.ended = true; });
    QObject::connect(&socket, &QSslSocket::disconnected, [&] { outcome.ended = true; });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    waitUntil([&] { return outcome.ended; });
    return outcome;
}

TEST(TestCa, LeafIsVerifiedOnlyByAClientThatTrustsTheCa) {
    const auto& ca = TestCa::instance();
    EXPECT_EQ(ca.leafCertificate().issuerInfo(QSslCertificate::CommonName), ca.caCertificate().subjectInfo(QSslCertificate::CommonName));
    EXPECT_FALSE(ca.leafKeyPem().isEmpty());

    // Every connection is shown the standard leaf, whatever name it asks for.
    TestBackend server{TestBackend::https({QStringLiteral("127.0.0.1")})};
    // The backend otherwise picks a leaf for the requested name, so the wrong-name check at the
    // end could be handed one that fits.
    server.addRule({.certificate = test_backend::CertificateChoice{test_backend::CertificateChoice::Kind::leafForName, QStringLiteral("localhost")}});
    for (const auto& name : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("::1")}) {
        SCOPED_TRACE(name.toStdString());
        const auto trusted = handshake(server.port(), ca.clientConfiguration(), name);
        EXPECT_TRUE(trusted.encrypted);
        EXPECT_TRUE(trusted.errors.isEmpty());
    }

    const auto untrusted = handshake(server.port(), QSslConfiguration::defaultConfiguration(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(untrusted.encrypted);
    ASSERT_FALSE(untrusted.errors.isEmpty());
    // Which error stands for an unknown issuer depends on the chain served and on the TLS library,
    // so any of the three will do.
    EXPECT_TRUE(std::ranges::any_of(untrusted.errors, [](const QSslError& e) {
        return e.error() == QSslError::UnableToGetLocalIssuerCertificate || e.error() == QSslError::UnableToVerifyFirstCertificate ||
               e.error() == QSslError::SelfSignedCertificateInChain;
    }));

    // Trusted, but under a name the leaf does not carry.
    const auto wrongName = handshake(server.port(), ca.clientConfiguration(), QStringLiteral("example.invalid"));
    EXPECT_FALSE(wrongName.encrypted);
    EXPECT_TRUE(std::ranges::any_of(wrongName.errors, [](const QSslError& e) { return e.error() == QSslError::HostNameMismatch; }));
}

}  // namespace
