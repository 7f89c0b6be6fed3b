#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>

#include <map>
#include <memory>
#include <mutex>

// A certificate and its key as a TLS server presents them.
struct ServedCertificate {
    QByteArray certificatePem;
    QByteArray keyPem;
    // Certificates sent after it (the test CA for its leaves, nothing for a self-signed one).
    QByteArray chainPem;
    // The certificate's DER encoding: pins are its SHA-256.
    QByteArray der;

    QSslCertificate certificate() const { return QSslCertificate(certificatePem); }
    // Lower-case hexadecimal SHA-256 of the DER encoding.
    QByteArray sha256Hex() const;
};

// A certificate authority made with OpenSSL when a test process first asks for it, and the
// certificates it signs. Its standard leaf is for "localhost", 127.0.0.1 and ::1; leaves for
// other names (a host name or an IP literal), expired leaves and self-signed certificates are
// made the first time a name is asked for and kept for the process. Nothing is stored on disk:
// each process has its own keys, and a client trusts them only when a test adds caCertificate()
// explicitly. Safe to use from any thread.
class TestCa {
public:
    static const TestCa& instance();
    ~TestCa();

    QSslCertificate caCertificate() const { return QSslCertificate(_caPem); }
    QSslCertificate leafCertificate() const { return QSslCertificate(_leafPem); }
    QSslKey leafKey() const { return QSslKey(_leafKeyPem, QSsl::Ec); }

    // PEM texts, for servers built on OpenSSL directly.
    const QByteArray& caPem() const { return _caPem; }
    const QByteArray& leafPem() const { return _leafPem; }
    const QByteArray& leafKeyPem() const { return _leafKeyPem; }

    // A leaf signed by the CA for `name`; "localhost" gives the standard leaf.
    const ServedCertificate& leafFor(const QString& name) const;
    // The same, whose validity ended a day ago.
    const ServedCertificate& expiredLeafFor(const QString& name) const;
    // A certificate for `name` that signs itself.
    const ServedCertificate& selfSignedFor(const QString& name) const;

    // A server's TLS configuration presenting the leaf and its chain.
    QSslConfiguration serverConfiguration() const;
    // A client's TLS configuration that trusts the test CA besides the system's.
    QSslConfiguration clientConfiguration() const;

private:
    TestCa();

    enum class Kind { leaf, expired, selfSigned };
    const ServedCertificate& minted(Kind kind, const QString& name) const;

    struct Signer;
    std::unique_ptr<Signer> _signer;
    QByteArray _caPem;
    QByteArray _leafPem;
    QByteArray _leafKeyPem;
    mutable std::mutex _mutex;
    // Node-based, so references handed out stay valid as names are added.
    mutable std::map<std::pair<Kind, QString>, ServedCertificate> _minted;
};
