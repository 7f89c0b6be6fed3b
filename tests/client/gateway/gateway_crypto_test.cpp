/*
 * Checks digest, MAC, key derivation and AES-GCM decryption in GatewayCrypto against fixed values
 * and independently sealed data. The decryption tests fill a Vector with deterministic bytes, seal
 * them through the support helper, then open the result with the same key, nonce, tag and
 * additional data. One test expects the plaintext back; the other alters one input between sealing
 * and opening and expects an authentication failure.
 */
#include "gateway/gateway_crypto.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "support/aes_gcm_seal.h"
#include "support/harness.h"
#include "support/qt_printers.h"

namespace {

// i * 31 alone repeats every 256 bytes, so i >> 8 shifts each block: byte 0 is seed and byte 256
// is seed + 1, which exposes swapped blocks.
QByteArray pattern(qsizetype size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + i * 31 + (i >> 8));
    }
    return bytes;
}

struct Vector {
    QByteArray key = pattern(32, 'k');
    QByteArray nonce;
    QByteArray additionalData;
    QByteArray plain;
    Sealed sealed;

    // Members initialise in declaration order, so sealed must stay declared last: seal() reads the
    // four fields before it.
    Vector(int nonceBytes, qsizetype plainBytes, QByteArray aad)
        : nonce(pattern(nonceBytes, 'n')),
          additionalData(std::move(aad)),
          plain(pattern(plainBytes, 'p')),
          sealed(seal(key, nonce, additionalData, plain)) {}

    QCoro::Task<QByteArray> open() const {
        return GatewayCrypto::aesGcmDecrypt(additionalData, sealed.cipherText, nonce, key, sealed.tag);
    }
};

void flipBit(QByteArray& bytes, qsizetype at) { bytes[at] = static_cast<char>(bytes[at] ^ 0x04); }

TEST(GatewayCryptoTest, DigestsAndMacsInLowerCaseHex) {
    EXPECT_EQ(GatewayCrypto::sha256Hex(QByteArray()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const QByteArray key("Jefe");
    const QByteArray data("what do ya want for nothing?");
    EXPECT_EQ(GatewayCrypto::hmacHex(key, data),
              QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    EXPECT_EQ(GatewayCrypto::hmac(key, data).toHex(), GatewayCrypto::hmacHex(key, data).toLatin1());
    EXPECT_EQ(GatewayCrypto::hmac(key, data).size(), 32);
}

TEST(GatewayCryptoTest, RescueKeyDerivationIsStableAndBoundToItsLabel) {
    QByteArray input(32, '\0');
    for (int i = 0; i < input.size(); ++i) {
        input[i] = static_cast<char>(i);  // 0x00 ... 0x1f
    }
    const QByteArray key = GatewayCrypto::hkdf(input);
    EXPECT_EQ(key.toHex(), QByteArray("72ebf272fdcd2d6a82449469b2893896c3c670799cd9597055292d5e37b26da5"));
    EXPECT_EQ(GatewayCrypto::hkdf(input), key);
    // Same input, different label: the derived key must differ from the one made with the default
    // label.
    EXPECT_NE(GatewayCrypto::hkdf(input, "tolvane-rescue2"), key);
}

TEST(GatewayCryptoTest, OpensWhatOpenSslSealed) {
    const Vector vectors[] = {
        {12, 0, "header"},
        {16, 0, ""},
        {12, 4096, "header"},
        {16, 1024 * 1024 + 1, "large header"},  // opened on a worker
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(testing::Message() << "nonce " << v.nonce.size() << ", plaintext " << v.plain.size());
        const auto plain = runTask(v.open(), 20s);
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, v.plain);
    }
}

TEST(GatewayCryptoTest, AnyChangedInputFailsAuthentication) {
    using Change = void (*)(Vector&);
    // Each change runs after sealing, so the sealed data no longer fits the inputs. The fixed
    // indexes need a nonce of at least 12 bytes, a tag of at least 16 and non-empty additional
    // data. Wrong lengths, such as a 31-byte key, must raise the same exception as wrong bytes.
    const std::pair<const char*, Change> changes[] = {
        {"key", [](Vector& v) { flipBit(v.key, 7); }},
        {"nonce", [](Vector& v) { flipBit(v.nonce, 11); }},
        {"tag", [](Vector& v) { flipBit(v.sealed.tag, 15); }},
        {"additional data", [](Vector& v) { flipBit(v.additionalData, 0); }},
        {"cipher text", [](Vector& v) { flipBit(v.sealed.cipherText, v.sealed.cipherText.size() / 2); }},
        {"short key", [](Vector& v) { v.key.chop(1); }},
        {"long key", [](Vector& v) { v.key.append('x'); }},
        {"short tag", [](Vector& v) { v.sealed.tag.chop(4); }},
        {"long tag", [](Vector& v) { v.sealed.tag.append('x'); }},
        {"empty key", [](Vector& v) { v.key.clear(); }},
    };
    for (const qsizetype size : {qsizetype{64}, qsizetype{1024 * 1024 + 1}}) {
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(testing::Message() << name << ", plaintext " << size);
            // A new Vector for each change keeps earlier damage from causing the failure.
            Vector v{12, size, "header"};
            change(v);
            EXPECT_THROW(runTask(v.open(), 20s), GatewayAuthenticationFailure);
        }
    }
}

}  // namespace
