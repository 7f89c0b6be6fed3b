#pragma once

#include <QtCore/QString>

#include <optional>
#include <stdexcept>

// Fractional order keys: texts over "0-9A-Za-z" that sort as plain texts, so a rule can be put
// between two neighbours without renumbering the others. A key is an integer part whose head
// letter fixes its length ("a0" is zero; "a".."z" are 2..27 characters long, "Z".."A" likewise
// for the negative side) and a fraction that never ends in "0".
namespace Indexing {

// Raised for a malformed key or a wrong pair of keys; the message names the keys.
class OrderKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A key strictly between `a` and `b`; no `a` means before the first key, no `b` after the last,
// neither gives "a0". Below the smallest integer ("A" and 26 "0") the answer goes on in that
// integer's fraction. Answers none only at the top of the integer space (above "z" followed by
// 26 "z"); the caller treats that as a failure. Throws
// OrderKeyError: "Invalid order key: <key>" (also for characters outside the alphabet),
// "Invalid order key head: <letter>", "Second order key must be greater than the first: <a>, <b>".
std::optional<QString> generateKeyBetween(const std::optional<QString>& a, const std::optional<QString>& b);

}  // namespace Indexing
