// Opening a sealed subscription. The first byte picks what the rest of the input is:
//   even: a plaintext the back end seals (gzipped when the byte's second bit is set), which
//         opens to the same text when it is UTF-8 and is refused as a format failure otherwise;
//         a flipped bit of the cipher text or the tag fails authentication instead;
//   odd:  a gzip member as a hostile back end could seal it, which opens to at most the
//         inflation limit, to what zlib itself reads from it, or is refused as a format failure.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "common/strict_utf8.h"
#include "fuzz_support.h"
#include "gateway/gateway_crypto.h"
#include "gateway/gw_facility_failure.h"
#include "support/sealing.h"

namespace {

using namespace GatewayCrypto;

const QByteArray KEY(32, 'k');
const QByteArray NONCE("twelve-bytes");
const QString PLAIN_AAD = QStringLiteral("sub:v1");
const QString GZIP_AAD = PLAIN_AAD + QLatin1String(SUBSCRIPTION_GZIP_MARKER);

enum class Outcome { opened, formatRefused, authRefused };

struct Opening {
    Outcome outcome;
    QString text;
};

Opening open(const QString& aad, const QByteArray& sealedPlain, const std::optional<QString>& compression,
             int flipCipher = -1, int flipTag = -1) {
    std::optional<sealing::Sealed> sealed = sealing::aesGcmSeal(KEY, NONCE, aad.toUtf8(), sealedPlain);
    FUZZ_CHECK(sealed.has_value(), "the reference refused to seal");
    if (flipCipher >= 0) {
        sealed->cipherText[flipCipher] = char(sealed->cipherText[flipCipher] ^ 1);
    }
    if (flipTag >= 0) {
        sealed->tag[flipTag] = char(sealed->tag[flipTag] ^ 0x80);
    }
    try {
        return {Outcome::opened, openSubscriptionNow(aad, KEY, QString::fromLatin1(sealed->cipherText.toBase64()),
                                                     QString::fromLatin1(NONCE.toBase64()),
                                                     QString::fromLatin1(sealed->tag.toBase64()), compression)};
    } catch (const GatewayAuthenticationFailure&) {
        return {Outcome::authRefused, {}};
    } catch (const GwFacilityFailure& failure) {
        FUZZ_CHECK(failure.kind() == GwFaultKind::format, failure.what());
        return {Outcome::formatRefused, {}};
    } catch (const std::exception& e) {
        fuzz::fail("opening threw something else", __FILE__, __LINE__, e.what());
    }
}

// What zlib reads from one gzip member on its own, within the limit; none when it refuses.
std::optional<QByteArray> referenceInflate(const QByteArray& member) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    QByteArray out;
    QByteArray chunk(64 * 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.constData()));
    stream.avail_in = uInt(member.size());
    int status = Z_OK;
    while (status == Z_OK && out.size() <= SUBSCRIPTION_INFLATE_LIMIT) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.constData(), qsizetype(chunk.size() - stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || out.size() > SUBSCRIPTION_INFLATE_LIMIT) {
        return std::nullopt;
    }
    return out;
}

bool isUtf8(const QByteArray& bytes) { return !firstInvalidUtf8(bytes).has_value(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    if ((mode & 1) == 0) {
        const bool gzipped = (mode & 2) != 0;
        const QString& aad = gzipped ? GZIP_AAD : PLAIN_AAD;
        const std::optional<QString> compression =
            gzipped ? std::optional(QStringLiteral("gzip")) : ((mode & 4) ? std::optional(QStringLiteral("identity")) : std::nullopt);
        const QByteArray sealedPlain = gzipped ? sealing::gzip(rest) : rest;
        const Opening opened = open(aad, sealedPlain, compression);
        if (isUtf8(rest)) {
            FUZZ_CHECK(opened.outcome == Outcome::opened && opened.text.toUtf8() == rest, fuzz::shown(rest.toStdString()));
        } else {
            FUZZ_CHECK(opened.outcome == Outcome::formatRefused, fuzz::shown(rest.toStdString()));
        }
        // The compression choice is bound to the additional data both ways.
        const Opening unmarked = open(gzipped ? PLAIN_AAD : GZIP_AAD, sealedPlain, compression);
        FUZZ_CHECK(unmarked.outcome == Outcome::formatRefused, fuzz::shown(rest.toStdString()));
        // Any flipped bit fails the tag, before anything is inflated or read.
        const int at = int(mode >> 3);
        const Opening tampered = sealedPlain.isEmpty() ? open(aad, sealedPlain, compression, -1, at % 16)
                                                       : open(aad, sealedPlain, compression, int(at % sealedPlain.size()));
        FUZZ_CHECK(tampered.outcome == Outcome::authRefused, fuzz::shown(rest.toStdString()));
        return 0;
    }

    const Opening opened = open(GZIP_AAD, rest, QStringLiteral("gzip"));
    FUZZ_CHECK(opened.outcome != Outcome::authRefused, "a well-sealed member failed authentication");
    std::optional<QByteArray> inflated;
    try {
        inflated = inflateSubscriptionGzip(rest);
    } catch (const GwFacilityFailure& failure) {
        FUZZ_CHECK(failure.kind() == GwFaultKind::format, failure.what());
    }
    FUZZ_CHECK(!inflated || inflated->size() <= SUBSCRIPTION_INFLATE_LIMIT, std::to_string(inflated->size()));
    if (inflated) {
        const std::optional<QByteArray> reference = referenceInflate(rest);
        FUZZ_CHECK(reference && *reference == *inflated, fuzz::shown(rest.toStdString()));
        FUZZ_CHECK(inflateSubscriptionGzip(sealing::gzip(*inflated)) == *inflated, "the member does not round trip");
    }
    FUZZ_CHECK((opened.outcome == Outcome::opened) == (inflated && isUtf8(*inflated)), fuzz::shown(rest.toStdString()));
    FUZZ_CHECK(opened.outcome != Outcome::opened || opened.text.toUtf8() == *inflated, "opened text differs from the member");
    return 0;
}
