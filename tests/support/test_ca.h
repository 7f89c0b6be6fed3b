#pragma once

#include <QtCore/QByteArray>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>

// A certificate authority made with OpenSSL when a test process first asks for it, and one leaf
// certificate it signed for "localhost", 127.0.0.1 and ::1. Nothing is stored: each process has
// its own keys, and a client trusts them only when a test adds caCertificate() explicitly.
class TestCa {
public:
    static const TestCa& instance();

    QSslCertificate caCertificate() const { return QSslCertificate(_caPem); }
    QSslCertificate leafCertificate() const { return QSslCertificate(_leafPem); }
    QSslKey leafKey() const { return QSslKey(_leafKeyPem, QSsl::Ec); }

    // PEM texts, for servers built on OpenSSL directly.
    const QByteArray& caPem() const { return _caPem; }
    const QByteArray& leafPem() const { return _leafPem; }
    const QByteArray& leafKeyPem() const { return _leafKeyPem; }

    // A server's TLS configuration presenting the leaf and its chain.
    QSslConfiguration serverConfiguration() const;
    // A client's TLS configuration that trusts the test CA besides the system's.
    QSslConfiguration clientConfiguration() const;

private:
    TestCa();

    QByteArray _caPem;
    QByteArray _leafPem;
    QByteArray _leafKeyPem;
};
