// Crash and failure texts bound for the analytics intake, a third party. For any text and
// maximum the cleaned text is trimmed, no longer than the maximum, well-formed UTF-16, keeps no
// value of a masked query name and no "/home/<name>" at a path boundary other than "<user>" (or
// the start of it, where the cut fell inside).
#include <QtCore/QRegularExpression>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "telemetry/analytics.h"

namespace {

// The first two bytes give the maximum, so cuts land anywhere in short and long texts.
constexpr std::size_t HEADER_BYTES = 2;

void checkNoSecretValue(const QString& cleaned, const QString& input) {
    static const QRegularExpression query(
        QStringLiteral(R"([?&](?:token|access_token|auth|key|secret|api_key|password|passwd|pwd)=([^&\s]*))"),
        QRegularExpression::CaseInsensitiveOption);
    for (auto it = query.globalMatch(cleaned); it.hasNext();) {
        const QString value = it.next().captured(1);
        FUZZ_CHECK(QStringLiteral("<redacted>").startsWith(value), input.toStdString() + " -> " + cleaned.toStdString());
    }
}

void checkNoHomeName(const QString& cleaned, const QString& input) {
    static const QRegularExpression home(QStringLiteral(R"((?:^|[^A-Za-z0-9_.\-])/home/([^/\s]+))"));
    for (auto it = home.globalMatch(cleaned); it.hasNext();) {
        const QString name = it.next().captured(1);
        FUZZ_CHECK(QStringLiteral("<user>").startsWith(name), input.toStdString() + " -> " + cleaned.toStdString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER_BYTES) {
        return 0;
    }
    const int maxLength = (int(data[0]) << 8 | int(data[1])) % 2048;
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data + HEADER_BYTES), qsizetype(size - HEADER_BYTES));
    const QString cleaned = Analytics::sanitizeCrashText(input, maxLength);
    FUZZ_CHECK(cleaned == cleaned.trimmed(), cleaned.toStdString());
    FUZZ_CHECK(cleaned.size() <= maxLength, cleaned.toStdString());
    // A cut never parts a surrogate pair.
    FUZZ_CHECK(cleaned.isValidUtf16(), input.toStdString());
    checkNoSecretValue(cleaned, input);
    checkNoHomeName(cleaned, input);
    return 0;
}
