/*
 * Computes order keys by arithmetic on base-62 digit strings. Both bounds are validated and
 * compared first; then the key is split into integer part and fraction. A whole integer is
 * preferred, found by stepping one up or down, because it keeps keys short; only when no integer
 * fits between the bounds does the result extend a fraction. The functions share no mutable state,
 * and the digit helpers rely on the validation done before them.
 */
#include "common/indexing.h"

#include <string>
#include <string_view>

namespace {

using Indexing::OrderKeyError;

// The digits in ascending order, which is also their character-code order.
constexpr std::string_view DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int BASE = 62;
// "A" followed by 26 "0": the smallest integer part, not a key by itself.
const std::string SMALLEST_INTEGER = "A" + std::string(26, '0');

int digitValue(char c) {
    const auto position = DIGITS.find(c);
    return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

[[noreturn]] void invalidKey(const std::string& key) { throw OrderKeyError("Invalid order key: " + key); }

[[noreturn]] void notGreater(const std::string& a, const std::string& b) {
    throw OrderKeyError("Second order key must be greater than the first: " + a + ", " + b);
}

// The length counts the head itself: 'a' and 'Z' give 2, 'b' and 'Y' give 3. Longer positive
// integers get a later head and longer negative ones an earlier head, so plain text comparison
// still orders them: "az" < "b00".
std::size_t integerLength(char head) {
    if (head >= 'a' && head <= 'z') {
        return static_cast<std::size_t>(head - 'a' + 2);
    }
    if (head >= 'A' && head <= 'Z') {
        return static_cast<std::size_t>('Z' - head + 2);
    }
    throw OrderKeyError(std::string("Invalid order key head: ") + head);
}

std::string integerPart(const std::string& key) {
    if (key.empty()) {
        invalidKey(key);
    }
    const auto length = integerLength(key.front());
    if (length > key.size()) {
        invalidKey(key);
    }
    return key.substr(0, length);
}

void validateKey(const std::string& key) {
    // A non-ASCII first byte is refused here because the head error in integerLength would quote
    // that single byte, a fragment of a UTF-8 sequence. The cast matters where char is signed.
    if (key == SMALLEST_INTEGER || (!key.empty() && static_cast<unsigned char>(key.front()) >= 0x80)) {
        invalidKey(key);
    }
    const auto integer = integerPart(key);
    // Outside the alphabet the digit arithmetic below has no meaning.
    for (char c : key) {
        if (digitValue(c) < 0) {
            invalidKey(key);
        }
    }
    // A trailing zero in the fraction would leave no room: nothing sorts between "a1" and "a10".
    // Zeros ending the integer part, as in "b10", are fine.
    if (key.size() > integer.size() && key.back() == '0') {
        invalidKey(key);
    }
}

void validateInteger(const std::string& integer) {
    if (integer.empty() || integer.size() != integerLength(integer.front())) {
        throw OrderKeyError("Invalid integer part of order key: " + integer);
    }
}

// A fraction strictly between `a` and `b` (no `b`: above every fraction starting like `a`).
std::string midpoint(const std::string& a, const std::optional<std::string>& b) {
    if (b && a >= *b) {
        notGreater(a, *b);
    }
    if ((!a.empty() && a.back() == '0') || (b && !b->empty() && b->back() == '0')) {
        throw OrderKeyError("Trailing zeros are not allowed: " + a + ", " + b.value_or(""));
    }
    // Strips the common prefix, reading a missing digit of `a` as '0', and solves the rest: for ""
    // and "01" the prefix is "0", leaving "" and "1", which gives "00V".
    if (b) {
        std::size_t n = 0;
        while (n < b->size() && (n < a.size() ? a[n] : '0') == (*b)[n]) {
            ++n;
        }
        if (n > 0) {
            return b->substr(0, n) + midpoint(n < a.size() ? a.substr(n) : std::string(), b->substr(n));
        }
    }
    const int digitA = a.empty() ? 0 : digitValue(a.front());
    // With no upper bound, BASE stands in as a digit just past 'z'.
    const int digitB = b ? digitValue(b->front()) : BASE;
    // A gap of at least two leaves a digit strictly between, never '0': 1 and 3 give 2, and 0 and
    // 62 give 31, which is 'V'.
    if (digitB - digitA > 1) {
        return std::string(1, DIGITS[static_cast<std::size_t>((digitA + digitB + 1) / 2)]);
    }
    // For adjacent digits, the first digit of a longer `b` is enough: "1" and "25" give "2".
    if (b && b->size() > 1) {
        return b->substr(0, 1);
    }
    // Otherwise keeps the digit of `a` and goes above its remainder: "15" and "2" give "1Y".
    return DIGITS[static_cast<std::size_t>(digitA)] + midpoint(a.empty() ? std::string() : a.substr(1), std::nullopt);
}

std::optional<std::string> increment(const std::string& integer) {
    validateInteger(integer);
    const char head = integer.front();
    std::string digits = integer.substr(1);
    bool carry = true;
    for (auto i = digits.size(); carry && i-- > 0;) {
        const int next = digitValue(digits[i]) + 1;
        if (next == BASE) {
            digits[i] = DIGITS.front();
        } else {
            digits[i] = DIGITS[static_cast<std::size_t>(next)];
            carry = false;
        }
    }
    if (!carry) {
        return head + digits;
    }
    // The letters 'Z' and 'a' are not neighbours in character code, so crossing zero is handled
    // apart: "Zz" becomes "a0".
    if (head == 'Z') {
        return std::string("a") + DIGITS.front();
    }
    if (head == 'z') {
        return std::nullopt;
    }
    const char nextHead = static_cast<char>(head + 1);
    // Keeps the length the new head demands: "az" grows to "b00", while "Yzz" shrinks to "Z0".
    if (nextHead > 'a') {
        digits.push_back(DIGITS.front());
    } else {
        digits.pop_back();
    }
    return nextHead + digits;
}

std::optional<std::string> decrement(const std::string& integer) {
    validateInteger(integer);
    const char head = integer.front();
    std::string digits = integer.substr(1);
    bool borrow = true;
    for (auto i = digits.size(); borrow && i-- > 0;) {
        const int previous = digitValue(digits[i]) - 1;
        if (previous < 0) {
            digits[i] = DIGITS.back();
        } else {
            digits[i] = DIGITS[static_cast<std::size_t>(previous)];
            borrow = false;
        }
    }
    if (!borrow) {
        return head + digits;
    }
    if (head == 'a') {
        return std::string("Z") + DIGITS.back();
    }
    if (head == 'A') {
        return std::nullopt;
    }
    const char previousHead = static_cast<char>(head - 1);
    // Mirrors increment: "Z0" grows to "Yzz", while "b00" shrinks to "az".
    if (previousHead < 'Z') {
        digits.push_back(DIGITS.back());
    } else {
        digits.pop_back();
    }
    return previousHead + digits;
}

std::optional<std::string> keyBetween(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a) {
        validateKey(*a);
    }
    if (b) {
        validateKey(*b);
    }
    if (a && b && *a >= *b) {
        notGreater(*a, *b);
    }
    if (!a && !b) {
        return std::string("a") + DIGITS.front();
    }
    if (!a) {
        const auto ib = integerPart(*b);
        const auto fb = b->substr(ib.size());
        if (ib == SMALLEST_INTEGER) {
            return ib + midpoint("", fb);
        }
        // When `b` has a fraction, its bare integer already sorts before it: "a1V" gives "a1".
        if (ib < *b) {
            return ib;
        }
        const auto previous = decrement(ib);
        // The smallest integer is no key by itself: go below `b` in its fraction instead.
        if (previous == SMALLEST_INTEGER) {
            return SMALLEST_INTEGER + midpoint("", std::nullopt);
        }
        return previous;
    }
    const auto ia = integerPart(*a);
    const auto fa = a->substr(ia.size());
    if (!b) {
        if (auto next = increment(ia)) {
            return next;
        }
        return ia + midpoint(fa, std::nullopt);
    }
    const auto ib = integerPart(*b);
    const auto fb = b->substr(ib.size());
    if (ia == ib) {
        return ia + midpoint(fa, fb);
    }
    const auto next = increment(ia);
    if (!next) {
        return std::nullopt;
    }
    // The next integer may equal or pass `b`: "a1" and "a3" give "a2", but "a1" and "a2" fall
    // through to "a1V".
    if (*next < *b) {
        return next;
    }
    return ia + midpoint(fa, std::nullopt);
}

}  // namespace

std::optional<QString> Indexing::generateKeyBetween(const std::optional<QString>& a, const std::optional<QString>& b) {
    // Keeps a missing key apart from an empty one: the first is an open end, the second fails
    // validation.
    const auto toStd = [](const std::optional<QString>& key) -> std::optional<std::string> {
        return key ? std::optional(key->toStdString()) : std::nullopt;
    };
    const auto key = keyBetween(toStd(a), toStd(b));
    return key ? std::optional(QString::fromStdString(*key)) : std::nullopt;
}
