/*
 * Small text helpers without shared state: digests as hex, checks of a text's start or end, Base64
 * extraction and clean-up for display. The checks only look at the characters and do not parse a
 * URL or file.
 */
#include "common/string_extension.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRegularExpression>

namespace {

// Where the payload of a data URL starts.
constexpr auto BASE64_MARK = "base64,";

}  // namespace

namespace StringExtension {

QString toMd5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString sha256Hex(QByteArrayView bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool isUrl(const QString& text) {
    // Built once, on the first call, and reused; \A ties the match to the very start of the text.
    static const QRegularExpression pattern(QStringLiteral("\\A(http|https|ftp)://"));
    return pattern.match(text).hasMatch();
}

bool isSvg(const QString& text) { return text.endsWith(QStringLiteral(".svg")); }

std::optional<QByteArray> getBase64(const QString& text) {
    const qsizetype mark = text.indexOf(QLatin1String(BASE64_MARK));
    if (mark < 0) {
        return std::nullopt;
    }
    const QString payload = text.mid(mark + qsizetype(qstrlen(BASE64_MARK)));
    if (payload.isEmpty()) {
        return std::nullopt;
    }
    // A character outside Latin-1 becomes "?" here, which is not in the Base64 alphabet, so
    // decoding aborts instead of skipping it.
    auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Qt also decodes text without its padding; the length test refuses that, so "QUI=" passes and
    // "QUI" does not.
    if (!decoded || payload.size() % 4 != 0) {
        return std::nullopt;
    }
    return *decoded;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString quoted(const QString& text) { return u'"' + text + u'"'; }

QString shownName(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029) {
            // One space for each character: "a\r\nb" becomes "a", two spaces, "b".
            shown += u' ';
        } else if (u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)) {
            continue;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace StringExtension
