/*
 * Turns single JSON values into checked C++ values for the block readers. The checks go through
 * require, which throws Refused, so a reader can chain them without testing results and let one
 * failure abandon the whole block. The helpers for clock seconds and time distance serve the skew
 * check.
 */
#include "selection/scheduler_wire.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <chrono>

#include "common/clock.h"
#include "common/record.h"

namespace {

// Anchored: a trailing line feed must not pass as the end of an id or a code.
bool matchesWhole(const QRegularExpression& pattern, const QString& value) { return pattern.match(value).hasMatch(); }

// The patterns are compiled once, on first use. A count other than 64 selects the 32-digit
// pattern, so isLowerHex admits just those two counts first.
const QRegularExpression& lowerHex(int digits) {
    static const QRegularExpression hex32(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    static const QRegularExpression hex64(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return digits == 64 ? hex64 : hex32;
}

}  // namespace

namespace scheduler_wire {

void require(bool condition) {
    if (!condition) {
        throw Refused();
    }
}

// The result refers into `object` and is valid only as long as that object lives unchanged.
const Json& member(const Json& object, const char* key) {
    require(object.is_object());
    const auto it = object.find(key);
    require(it != object.end());
    return *it;
}

bool has(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

qint64 integer(const Json& value) { return record::readInteger<qint64>(value, record::IntRule::strict); }

const std::string& text(const Json& value) {
    require(value.is_string());
    return value.get_ref<const std::string&>();
}

bool flag(const Json& value) {
    require(value.is_boolean());
    return value.get<bool>();
}

// A two-byte letter such as C3 A9 counts as 1, since A9 is a continuation byte.
qsizetype characters(const std::string& utf8) {
    // Every byte but a continuation byte starts a character.
    return std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

bool hasControl(const std::string& utf8) {
    // In UTF-8 these characters are single bytes below 0x20 and no other byte is.
    return std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool isLowerHex(const std::string& value, int digits) {
    require(digits == 32 || digits == 64);
    return value.size() == static_cast<std::size_t>(digits) && matchesWhole(lowerHex(digits), QString::fromStdString(value));
}

QString reasonCode(const Json& value) {
    static const QRegularExpression code(QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9_]{0,63}")));
    const std::string& raw = text(value);
    // The limit of 64 is the pattern's one leading letter plus up to 63 more characters; it is
    // tested before the text is converted.
    require(!raw.empty() && raw.size() <= 64);
    QString out = QString::fromStdString(raw);
    require(matchesWhole(code, out));
    return out;
}

qint64 wallSeconds(Clock& clock) {
    // Flooring also rounds times before the epoch down: -0.5 s becomes -1, not 0.
    return std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
}

quint64 distance(qint64 a, qint64 b) {
    // Unsigned subtraction wraps, so the result is right even where a signed one would overflow:
    // for 5 and -3 it gives 8.
    return a >= b ? static_cast<quint64>(a) - static_cast<quint64>(b) : static_cast<quint64>(b) - static_cast<quint64>(a);
}

}  // namespace scheduler_wire
