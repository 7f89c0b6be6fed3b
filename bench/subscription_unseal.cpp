// Opening a sealed gzip subscription that inflates to the 8 MiB limit, against a baseline in the
// same run:
// - subscription_unseal/baseline: AES-256-GCM decryption of the same sealed member with OpenSSL
//   and its inflation by zlib in one call into a buffer of the right size;
// - subscription_unseal/open_subscription: GatewayCrypto::openSubscriptionNow, which besides
//   decodes the Base64 members, feeds the member to zlib in 1024-byte slices into the bounded
//   collector, compares CRC-32 and length with the trailer and checks the UTF-8 text.
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

#include "gateway/gateway_crypto.h"
#include "support/bench_main.h"
#include "support/sealing.h"

namespace {

constexpr qsizetype UNSEAL_BYTES = 8 * 1024 * 1024;
constexpr auto UNSEAL_AAD = "sub:v1|subscription-gzip-v1";
const QByteArray UNSEAL_KEY(32, 'k');
const QByteArray UNSEAL_NONCE("twelve-bytes");

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A subscription's text: node entries over and over, cut to exactly the limit.
QByteArray subscriptionText() {
    QByteArray text;
    text.reserve(UNSEAL_BYTES);
    text += "proxies:\n";
    for (int i = 0; text.size() < UNSEAL_BYTES; ++i) {
        text += "  - name: \"node-" + QByteArray::number(i) + "\"\n    type: ss\n    server: 198.51.100." +
                QByteArray::number(i % 250) + "\n    port: " + QByteArray::number(10000 + i % 5000) +
                "\n    cipher: aes-128-gcm\n    password: pw" + QByteArray::number(i * 7919) + "\n";
    }
    text.truncate(UNSEAL_BYTES);
    return text;
}

const auto* bytesOf(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

const sealing::Sealed& sealedSubscription() {
    static const sealing::Sealed sealed =
        sealing::aesGcmSeal(UNSEAL_KEY, UNSEAL_NONCE, UNSEAL_AAD, sealing::gzip(subscriptionText(), Z_DEFAULT_COMPRESSION))
            .value();
    return sealed;
}

void decryptAndInflate(benchmark::State& state) {
    const sealing::Sealed& sealed = sealedSubscription();
    for (auto _ : state) {
        CipherCtx ctx{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
        QByteArray member(sealed.cipherText.size(), Qt::Uninitialized);
        int length = 0;
        int tail = 0;
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(UNSEAL_NONCE.size()), nullptr);
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(UNSEAL_KEY), bytesOf(UNSEAL_NONCE));
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(UNSEAL_AAD), int(qstrlen(UNSEAL_AAD)));
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(member.data()), &length, bytesOf(sealed.cipherText),
                          int(sealed.cipherText.size()));
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(sealed.tag.constData()));
        if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(member.data()) + length, &tail) != 1) {
            state.SkipWithError("the baseline did not open the member");
            return;
        }
        QByteArray text(UNSEAL_BYTES, Qt::Uninitialized);
        z_stream stream{};
        inflateInit2(&stream, 16 + MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(member.data());
        stream.avail_in = uInt(member.size());
        stream.next_out = reinterpret_cast<Bytef*>(text.data());
        stream.avail_out = uInt(text.size());
        const int status = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        if (status != Z_STREAM_END) {
            state.SkipWithError("the baseline did not inflate the member");
            return;
        }
        benchmark::DoNotOptimize(text.data());
    }
}

void openSubscription(benchmark::State& state) {
    const sealing::Sealed& sealed = sealedSubscription();
    const QString ct = QString::fromLatin1(sealed.cipherText.toBase64());
    const QString iv = QString::fromLatin1(UNSEAL_NONCE.toBase64());
    const QString tag = QString::fromLatin1(sealed.tag.toBase64());
    const QString aad = QString::fromLatin1(UNSEAL_AAD);
    const QString gzip = QStringLiteral("gzip");
    for (auto _ : state) {
        const QString text = GatewayCrypto::openSubscriptionNow(aad, UNSEAL_KEY, ct, iv, tag, gzip);
        benchmark::DoNotOptimize(text.constData());
    }
}

// Both sides open the same text.
void checkSameText() {
    const sealing::Sealed& sealed = sealedSubscription();
    const QString text = GatewayCrypto::openSubscriptionNow(
        QString::fromLatin1(UNSEAL_AAD), UNSEAL_KEY, QString::fromLatin1(sealed.cipherText.toBase64()),
        QString::fromLatin1(UNSEAL_NONCE.toBase64()), QString::fromLatin1(sealed.tag.toBase64()), QStringLiteral("gzip"));
    if (text.toUtf8() != subscriptionText()) {
        std::fprintf(stderr, "openSubscription opened another text\n");
        std::exit(1);
    }
}

BENCHMARK(decryptAndInflate)->Name("subscription_unseal/baseline")->UseRealTime();
BENCHMARK(openSubscription)->Name("subscription_unseal/open_subscription")->UseRealTime();

}  // namespace

VEMRA_BENCH_MAIN(checkSameText())
