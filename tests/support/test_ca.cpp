/*
 * Makes X.509 certificates in memory with OpenSSL for TLS tests: one P-256 root, the leaves it
 * signs, and expired and self-signed variants. The constructor builds the root and the localhost
 * leaf and stores them as PEM text. Requests for other names go through minted(), which looks in a
 * map guarded by a mutex and creates what is missing with makeKey() and makeCertificate(). The
 * root's key and certificate stay in Signer as long as the shared instance lives, because later
 * leaves are signed with them. Failures caught by check() surface as std::runtime_error.
 */
#include "support/test_ca.h"

#include <QtCore/QCryptographicHash>
#include <QtNetwork/QHostAddress>

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Long enough for any test run, short enough that a leaked certificate is soon worthless.
constexpr long VALIDITY_SECONDS = 2L * 24 * 3600;
// Covers clock skew between the machine and the certificate's start.
constexpr long BACKDATE_SECONDS = 3600;
// An expired leaf's validity ended this long ago: far enough for any clock skew.
constexpr long EXPIRED_SECONDS_AGO = 24L * 3600;
// The standard leaf's names.
constexpr auto STANDARD_LEAF_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1";

// Overload resolution picks the matching OpenSSL free function, so a further type needs its own
// overload here before Owned can hold it.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Throws on failure; the Owned pointers a caller has already filled are released as the stack
// unwinds.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what);
    }
}

Owned<EVP_PKEY> makeKey() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Builds the extension from OpenSSL's text syntax. Values such as "hash" and "keyid" are computed
// from the certificates in the context, so the public key must be set before this runs.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// A negative offset lies in the past: by default a certificate starts an hour ago and ends in two
// days.
struct Validity {
    long fromSeconds = -BACKDATE_SECONDS;  // relative to now
    long untilSeconds = VALIDITY_SECONDS;
};

// A certificate for `key` with common name `cn`, signed by `issuerKey` (itself when no issuer).
// A leaf carries `altNames` ("DNS:…,IP:…").
Owned<X509> makeCertificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool isCa,
                            const char* altNames = STANDARD_LEAF_NAMES, Validity validity = {}) {
    Owned<X509> cert(X509_new());
    check(cert != nullptr, "certificate");
    // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;  // a positive serial number
    Owned<BIGNUM> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    check(bn != nullptr && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.untilSeconds);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vemra tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Without an issuer the certificate is its own signer, so its subject must be complete before
    // it is copied as the issuer name.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (isCa) {
        // pathlen:0 lets the root sign leaves but no further CA beneath it.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    // Signing comes last because the signature covers everything set above. X509_sign returns the
    // signature's size, hence the test for a positive value.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signature");
    return cert;
}

// The BIO still owns the bytes behind the pointer, so they are copied before the caller frees it.
QByteArray drain(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificatePem(X509* cert) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    return drain(bio.get());
}

// No cipher is passed, so the key is written unencrypted and loads without a passphrase.
QByteArray keyPem(EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
    return drain(bio.get());
}

// Given a null output pointer, i2d_X509 allocates the buffer itself; it is copied and then
// returned through OPENSSL_free.
QByteArray certificateDer(X509* cert) {
    unsigned char* data = nullptr;
    const int size = i2d_X509(cert, &data);
    check(size > 0, "DER");
    QByteArray der(reinterpret_cast<const char*>(data), size);
    OPENSSL_free(data);
    return der;
}

// The subject alternative name that makes `name` verify: an IP entry for an address literal.
std::string altNameFor(const QString& name) {
    return (QHostAddress().setAddress(name) ? "IP:" : "DNS:") + name.toStdString();
}

}  // namespace

QByteArray ServedCertificate::sha256Hex() const { return QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(); }

struct TestCa::Signer {
    Owned<EVP_PKEY> key;
    Owned<X509> certificate;
};

// C++ constructs a local static once even when several threads arrive together.
const TestCa& TestCa::instance() {
    static const TestCa ca;
    return ca;
}

TestCa::TestCa() : _signer(std::make_unique<Signer>()) {
    _signer->key = makeKey();
    _signer->certificate = makeCertificate(_signer->key.get(), "Vemra Test CA", nullptr, _signer->key.get(), true);
    const auto leafKey = makeKey();
    const auto leaf = makeCertificate(leafKey.get(), "localhost", _signer->certificate.get(), _signer->key.get(), false);
    _caPem = certificatePem(_signer->certificate.get());
    _leafPem = certificatePem(leaf.get());
    _leafKeyPem = keyPem(leafKey.get());
    // Entered up front so that leafFor("localhost") finds this leaf with its IP names instead of
    // minting one with a DNS name only.
    _minted.emplace(std::pair{Kind::leaf, QStringLiteral("localhost")},
                    ServedCertificate{_leafPem, _leafKeyPem, _caPem, certificateDer(leaf.get())});
}

// Defaulted here, where Signer is complete, because unique_ptr needs the full type to delete it.
TestCa::~TestCa() = default;

const ServedCertificate& TestCa::leafFor(const QString& name) const { return minted(Kind::leaf, name); }
const ServedCertificate& TestCa::expiredLeafFor(const QString& name) const { return minted(Kind::expired, name); }
const ServedCertificate& TestCa::selfSignedFor(const QString& name) const { return minted(Kind::selfSigned, name); }

// The lock is held during key generation too, so two threads asking for the same name share one
// certificate: the second waits and then finds the entry.
const ServedCertificate& TestCa::minted(Kind kind, const QString& name) const {
    const std::scoped_lock lock(_mutex);
    const auto key = std::pair{kind, name};
    if (const auto found = _minted.find(key); found != _minted.end()) {
        return found->second;
    }
    const std::string cn = name.toStdString();
    const std::string altNames = altNameFor(name);
    const auto leafKey = makeKey();
    const bool selfSigned = kind == Kind::selfSigned;
    // An expired leaf was valid from 172800 to 86400 seconds ago, a full day that has already
    // ended.
    const Validity validity = kind == Kind::expired ? Validity{-VALIDITY_SECONDS, -EXPIRED_SECONDS_AGO} : Validity{};
    // A self-signed certificate is signed with its own key but still made as a leaf, so it carries
    // CA:FALSE and the alternative name.
    const auto leaf = makeCertificate(leafKey.get(), cn.c_str(), selfSigned ? nullptr : _signer->certificate.get(),
                                      selfSigned ? leafKey.get() : _signer->key.get(), false, altNames.c_str(), validity);
    ServedCertificate served{certificatePem(leaf.get()), keyPem(leafKey.get()), selfSigned ? QByteArray() : _caPem,
                             certificateDer(leaf.get())};
    return _minted.emplace(key, std::move(served)).first->second;
}

QSslConfiguration TestCa::serverConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(leafCertificate());
    config.setLocalCertificateChain({leafCertificate(), caCertificate()});
    config.setPrivateKey(leafKey());
    return config;
}

QSslConfiguration TestCa::clientConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(caCertificate());
    return config;
}
