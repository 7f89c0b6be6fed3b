/*
 * Opens what the gateway seals and makes its authentication codes and derived keys, on top of
 * OpenSSL and zlib. A sealed subscription is decoded from base64, decrypted with AES-256-GCM,
 * inflated when both its metadata and its authenticated data say gzip, and checked as UTF-8 before
 * it becomes text. Each stage runs only on what the one before it accepted, so zlib sees no byte
 * whose tag has not passed. The two coroutines wrap the synchronous routines to keep long work off
 * the calling loop. Refused content, failed authentication and failing library calls are raised as
 * different exceptions. The functions share no mutable state.
 */
#include "gateway/gateway_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <zlib.h>

#include <memory>
#include <vector>

#include "common/async/run_on_worker.h"
#include "common/strict_utf8.h"
#include "gateway/gw_facility_failure.h"

namespace {

constexpr int KEY_BYTES = 32;                        // AES-256
constexpr int TAG_BYTES = 16;                        // the full GCM tag; shorter ones are refused
constexpr int DIGEST_BYTES = 32;                     // SHA-256
constexpr qsizetype WORKER_THRESHOLD = 1024 * 1024;  // larger inputs would stall the loop

// The free function is a template argument, so the deleter holds no state. unique_ptr skips it for
// null, so a failed fetch or allocation needs no cleanup.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
using MacPtr = std::unique_ptr<EVP_MAC, OpenSslDeleter<EVP_MAC, EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, OpenSslDeleter<EVP_MAC_CTX, EVP_MAC_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, OpenSslDeleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, OpenSslDeleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

char SHA256_NAME[] = "SHA256";  // OSSL_PARAM wants a mutable name

// The mutable overload goes through data(), which detaches a shared array first, so writing
// through the pointer never changes another copy.
unsigned char* bytesOf(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }
const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// The texts a refused subscription is reported with.
constexpr auto SUB_LIMIT_TEXT = "Subscription exceeds decompression limit";
constexpr auto SUB_TRAILER_TEXT = "Invalid subscription gzip trailer";
constexpr auto SUB_HEADER_TEXT = "Invalid subscription gzip header";
constexpr auto SUB_DATA_TEXT = "Invalid subscription gzip data";
constexpr auto SUB_UNSUPPORTED_TEXT = "Unsupported subscription compression";
constexpr auto SUB_MISSING_TEXT = "Missing subscription compression metadata";
constexpr auto SUB_BASE64_TEXT = "Invalid subscription encoding";
constexpr auto SUB_UTF8_TEXT = "Invalid subscription text";
// RFC 1952: magic, deflate; a header of 10 bytes and a trailer of 8.
constexpr unsigned char GZIP_MAGIC[] = {31, 139, 8};
constexpr qsizetype GZIP_MIN_BYTES = 18;
constexpr qsizetype GZIP_TRAILER_BYTES = 8;
// The decoder writes into this much at a time.
constexpr std::size_t INFLATE_CHUNK = 64 * 1024;
// zlib's window bits plus 16: a gzip wrapper, not zlib's own.
constexpr int GZIP_WINDOW_BITS = 16 + MAX_WBITS;

[[noreturn]] void subscriptionRefused(const char* text) {
    throw GwFacilityFailure(GwFaultKind::format, QString::fromLatin1(text));
}

// Assembled byte by byte, so neither the host's byte order nor alignment matters: 0, 1, 0, 0 reads
// as 256. The caller must make sure that four bytes exist from `at`.
quint32 littleEndian32(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

QByteArray strictBase64Of(const QString& text) {
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Latin-1 turns characters beyond it into '?', which the strict decoder refuses as well.
    if (!decoded) {
        subscriptionRefused(SUB_BASE64_TEXT);
    }
    return *std::move(decoded);
}

// Ties zlib's inflate state to a scope, so a refusal thrown in the middle of inflating still frees
// it. Copying is deleted because zlib's internal state points back at the z_stream it was set up
// with.
class ZStream {
public:
    ZStream() {
        if (inflateInit2(&stream, GZIP_WINDOW_BITS) != Z_OK) {
            throw std::runtime_error("zlib failed: inflateInit2");
        }
    }
    ~ZStream() { inflateEnd(&stream); }
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;
    // Zeroed before the constructor body runs: inflateInit2 reads the allocator fields, and null
    // there selects zlib's own allocators.
    z_stream stream{};
};

[[noreturn]] void openSslFailed(const char* step) { throw std::runtime_error(std::string("OpenSSL failed: ") + step); }

// The tag is taken by value because the OpenSSL control call wants a mutable pointer.
QByteArray openSealed(const QByteArray& additionalData, const QByteArray& cipherText, const QByteArray& nonce,
                      const QByteArray& key, QByteArray tag) {
    // OpenSSL is handed the key as a bare pointer and reads 32 bytes from it, so a shorter key
    // must be stopped here. Wrong sizes raise the same failure as a wrong tag.
    if (key.size() != KEY_BYTES || tag.size() != TAG_BYTES || nonce.isEmpty()) {
        throw GatewayAuthenticationFailure();
    }
    CipherCtxPtr ctx{EVP_CIPHER_CTX_new()};
    if (!ctx) {
        openSslFailed("EVP_CIPHER_CTX_new");
    }
    int length = 0;
    QByteArray plain(cipherText.size(), Qt::Uninitialized);
    // The order matters: the nonce length is set before the nonce, and the additional data goes
    // in, with no output buffer, before the ciphertext. Both updates write `length`; the later one
    // overwrites the count of additional bytes, leaving the count of plaintext bytes.
    const bool opened =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
        (additionalData.isEmpty() || EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytesOf(additionalData),
                                                       static_cast<int>(additionalData.size())) == 1) &&
        EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &length, bytesOf(cipherText),
                          static_cast<int>(cipherText.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, bytesOf(tag)) == 1;
    int tail = 0;
    // The final call checks the tag; nothing of the plaintext leaves before it has passed.
    if (!opened || EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + length, &tail) != 1) {
        throw GatewayAuthenticationFailure();
    }
    plain.truncate(length + tail);
    return plain;
}

}  // namespace

namespace GatewayCrypto {

QByteArray inflateSubscriptionGzip(const QByteArray& member) {
    if (member.size() < GZIP_MIN_BYTES || static_cast<unsigned char>(member[0]) != GZIP_MAGIC[0] ||
        static_cast<unsigned char>(member[1]) != GZIP_MAGIC[1] || static_cast<unsigned char>(member[2]) != GZIP_MAGIC[2]) {
        subscriptionRefused(SUB_HEADER_TEXT);
    }
    const quint32 declaredCrc = littleEndian32(member, member.size() - GZIP_TRAILER_BYTES);
    // The trailer holds the length modulo 2^32, so a stream inflating to 4 GiB plus 5 bytes
    // declares 5. This check is therefore only an early exit, and the running total in the loop
    // enforces the limit.
    const quint32 declaredLength = littleEndian32(member, member.size() - GZIP_TRAILER_BYTES + 4);
    // Refused before a byte is inflated: the trailer already says it is too large.
    if (qint64(declaredLength) > SUBSCRIPTION_INFLATE_LIMIT) {
        subscriptionRefused(SUB_LIMIT_TEXT);
    }
    ZStream z;
    QByteArray collected;
    // Must stay behind the limit check, since the size comes from the input.
    collected.reserve(qsizetype(declaredLength));
    std::vector<unsigned char> chunk(INFLATE_CHUNK);
    bool ended = false;
    for (qsizetype offset = 0; offset < member.size() && !ended; offset += SUBSCRIPTION_INFLATE_SLICE) {
        const qsizetype slice = std::min(SUBSCRIPTION_INFLATE_SLICE, member.size() - offset);
        z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.constData() + offset));
        z.stream.avail_in = uInt(slice);
        // Repeats while the output chunk comes back full. 150 KiB from one slice takes rounds of
        // 64, 64 and 22 KiB; the room left in the third shows that zlib has used up the slice, so
        // the outer loop may point next_in at the next one.
        do {
            z.stream.next_out = chunk.data();
            z.stream.avail_out = uInt(chunk.size());
            const int status = inflate(&z.stream, Z_NO_FLUSH);
            const qsizetype produced = qsizetype(chunk.size() - z.stream.avail_out);
            // Checked before appending, so `collected` never grows past the limit; at most one
            // chunk is inflated beyond it. Exactly the limit is accepted.
            if (collected.size() + produced > SUBSCRIPTION_INFLATE_LIMIT) {
                subscriptionRefused(SUB_LIMIT_TEXT);
            }
            collected.append(reinterpret_cast<const char*>(chunk.data()), produced);
            if (status == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (status == Z_DATA_ERROR) {
                // zlib checks the trailer itself; its refusal is the trailer's.
                const QByteArray why = z.stream.msg ? QByteArray(z.stream.msg) : QByteArray();
                subscriptionRefused(why.startsWith("incorrect data check") || why.startsWith("incorrect length check")
                                        ? SUB_TRAILER_TEXT
                                        : SUB_DATA_TEXT);
            }
            // Z_BUF_ERROR only means that no progress was possible. It occurs when a slice's
            // output ended exactly at a full chunk, and the extra round finds nothing left to
            // write.
            if (status != Z_OK && status != Z_BUF_ERROR) {
                subscriptionRefused(SUB_DATA_TEXT);
            }
        } while (z.stream.avail_out == 0);
    }
    // The input ran out before zlib saw the end of the stream, as with a truncated member.
    if (!ended) {
        subscriptionRefused(SUB_DATA_TEXT);
    }
    const quint32 crc = quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(collected.constData()),
                                      uInt(collected.size())));
    // zlib has checked the trailer where the stream ended, while the declared values came from the
    // last eight bytes of the input. Comparing them again ties the two together when bytes follow
    // the member.
    if (quint32(collected.size()) != declaredLength || crc != declaredCrc) {
        subscriptionRefused(SUB_TRAILER_TEXT);
    }
    return collected;
}

// The compression argument is not itself covered by the tag, but the marker at the end of the
// additional data is, so the two must agree. Gzip needs the marker, a missing or "identity" value
// must come without it, and other values are refused. Decryption comes first, so a bad tag is
// reported before any mismatch.
QString openSubscriptionNow(const QString& aad, const QByteArray& key, const QString& cipherText, const QString& nonce,
                            const QString& tag, const std::optional<QString>& compression) {
    const QByteArray plain =
        openSealed(aad.toUtf8(), strictBase64Of(cipherText), strictBase64Of(nonce), key, strictBase64Of(tag));
    const bool marked = aad.endsWith(QLatin1String(SUBSCRIPTION_GZIP_MARKER));
    QByteArray text;
    if (!compression || *compression == QLatin1String("identity")) {
        if (marked) {
            subscriptionRefused(SUB_MISSING_TEXT);
        }
        text = plain;
    } else if (*compression == QLatin1String("gzip")) {
        if (!marked) {
            subscriptionRefused(SUB_UNSUPPORTED_TEXT);
        }
        text = inflateSubscriptionGzip(plain);
    } else {
        subscriptionRefused(SUB_UNSUPPORTED_TEXT);
    }
    // QString::fromUtf8 would silently put replacement characters in place of invalid bytes, so
    // they are refused beforehand.
    if (firstInvalidUtf8(text)) {
        subscriptionRefused(SUB_UTF8_TEXT);
    }
    return QString::fromUtf8(text);
}

// Goes to the worker whatever the size, as a small ciphertext may inflate to a large text. The
// arguments are taken by value and moved into the closure, which then owns all it reads on the
// other thread.
QCoro::Task<QString> openSubscription(QString aad, QByteArray key, QString cipherText, QString nonce, QString tag,
                                      std::optional<QString> compression) {
    // Named before the co_await: GCC 12 mishandles a capturing temporary there.
    auto work = [aad = std::move(aad), key = std::move(key), cipherText = std::move(cipherText),
                 nonce = std::move(nonce), tag = std::move(tag), compression = std::move(compression)]() {
        return openSubscriptionNow(aad, key, cipherText, nonce, tag, compression);
    };
    co_return co_await runOnWorker(std::move(work));
}

// Returns the raw 32 bytes of HMAC-SHA256. A failed fetch leaves the context null too, so a single
// check covers both steps.
QByteArray hmac(const QByteArray& key, const QByteArray& data) {
    MacPtr mac{EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
    MacCtxPtr ctx{mac ? EVP_MAC_CTX_new(mac.get()) : nullptr};
    if (!ctx) {
        openSslFailed("EVP_MAC_fetch");
    }
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, SHA256_NAME, 0),
                                 OSSL_PARAM_construct_end()};
    QByteArray out(DIGEST_BYTES, Qt::Uninitialized);
    size_t written = 0;
    if (EVP_MAC_init(ctx.get(), bytesOf(key), static_cast<size_t>(key.size()), params) != 1 ||
        EVP_MAC_update(ctx.get(), bytesOf(data), static_cast<size_t>(data.size())) != 1 ||
        EVP_MAC_final(ctx.get(), bytesOf(out), &written, static_cast<size_t>(out.size())) != 1 ||
        written != DIGEST_BYTES) {
        openSslFailed("HMAC");
    }
    return out;
}

QString hmacHex(const QByteArray& key, const QByteArray& data) { return QString::fromLatin1(hmac(key, data).toHex()); }

// Derives 32 bytes with HKDF-SHA256. The salt is fixed, so the same key material and info give the
// same key again, and a different info separates keys made from the same material.
QByteArray hkdf(const QByteArray& inputKeyMaterial, const QByteArray& info) {
    KdfPtr kdf{EVP_KDF_fetch(nullptr, "HKDF", nullptr)};
    KdfCtxPtr ctx{kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr};
    if (!ctx) {
        openSslFailed("EVP_KDF_fetch");
    }
    QByteArray salt(DIGEST_BYTES, '\0');
    // The parameter list wants mutable pointers and stores only addresses. These local copies
    // supply them without touching the caller's arrays, and must live until the derivation has
    // run.
    QByteArray key = inputKeyMaterial;
    QByteArray label = info;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, SHA256_NAME, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), static_cast<size_t>(key.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, label.data(), static_cast<size_t>(label.size())),
        OSSL_PARAM_construct_end()};
    QByteArray out(DIGEST_BYTES, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), bytesOf(out), static_cast<size_t>(out.size()), params) != 1) {
        openSslFailed("HKDF");
    }
    return out;
}

QCoro::Task<QByteArray> aesGcmDecrypt(QByteArray additionalData, QByteArray cipherText, QByteArray nonce,
                                      QByteArray key, QByteArray tag) {
    // Up to and including 1 MiB the work is done in place, sparing the thread hop; one byte more
    // goes to the worker. Both ways run openSealed, so the checks are the same.
    if (cipherText.size() <= WORKER_THRESHOLD) {
        co_return openSealed(additionalData, cipherText, nonce, key, std::move(tag));
    }
    // Named before the co_await: GCC 12 mishandles a capturing temporary there.
    auto work = [additionalData = std::move(additionalData), cipherText = std::move(cipherText),
                 nonce = std::move(nonce), key = std::move(key),
                 tag = std::move(tag)]() { return openSealed(additionalData, cipherText, nonce, key, tag); };
    co_return co_await runOnWorker(std::move(work));
}

}  // namespace GatewayCrypto
