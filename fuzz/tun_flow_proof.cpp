// The core's flow-proof replies and a download's "content-range" are outside input. Any line
// read as a reply is refused or read so that a confirmed count lies within what was received and
// 1048576, an armed token is 64 hex digits, and a confirmed context carries no count nor token;
// any line read as a "content-range" is refused or gives 0 <= end < total.
#include <QtCore/QRegularExpression>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "telemetry/tun_download_proof.h"

namespace {

void readAsReply(const QString& line, const std::string& input) {
    const std::optional<Json> reply = tun_proof::decodeReply(line);
    if (!reply) {
        return;
    }
    FUZZ_CHECK(reply->is_object() && line.size() <= tun_proof::REPLY_MAX, fuzz::shown(input));
    if (const std::optional<QString> token = tun_proof::armedToken(reply)) {
        static const QRegularExpression hex64(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
        FUZZ_CHECK(hex64.match(*token).hasMatch(), fuzz::shown(input));
    }
    for (const char* scope : {tun_proof::SCOPE_WHOLE, tun_proof::SCOPE_PARTIAL}) {
        for (const qint64 received : {qint64(0), qint64(10000), tun_proof::MIN_BYTES, qint64(32768)}) {
            if (tun_proof::confirms(reply, scope, received)) {
                const qint64 bytes = *tun_proof::observedBytes(reply, scope);
                FUZZ_CHECK(bytes >= received && bytes > 0 && bytes <= tun_proof::MAX_BYTES, fuzz::shown(input));
            }
        }
    }
    if (tun_proof::contextConfirmed(reply)) {
        FUZZ_CHECK(!reply->contains("bytes") && !reply->contains("token"), fuzz::shown(input));
    }
}

void readAsContentRange(const QString& line, const std::string& input) {
    if (const auto range = tun_proof::parseContentRange(line)) {
        FUZZ_CHECK(range->end >= 0 && range->end < range->total, fuzz::shown(input));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::textOf(data, size));
    const QString line = QString::fromUtf8(input.data(), qsizetype(input.size()));
    readAsReply(line, input);
    readAsContentRange(line, input);
    return 0;
}
