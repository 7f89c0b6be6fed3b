#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace StringExtension {

// MD5 of the text's UTF-8 bytes as 32 lower-case hexadecimal digits.
QString toMd5(const QString& text);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView bytes);
// Whether the text starts with "http://", "https://" or "ftp://" (case-sensitive).
bool isUrl(const QString& text);
// Whether the text ends with ".svg" (case-sensitive).
bool isSvg(const QString& text);
// The bytes of the Base64 text after the first "base64," (to the end), as in a data URL; none
// when there is no such part, it is empty, or it is not valid Base64.
std::optional<QByteArray> getBase64(const QString& text);
// "true" or "false", as the log lines write a switch.
QString boolText(bool value);
// The text in double quotes, as the log lines name a group or node.
QString quoted(const QString& text);
// A name or text from outside (a subscription, a profile, the back end) as one line on screen:
// control characters and line and paragraph separators become spaces, so no break splits a
// row; the marks, embeddings, overrides and isolates of text direction are dropped, so nothing
// turns the text's direction. A clean text comes back unchanged.
QString shownName(const QString& text);

}  // namespace StringExtension
