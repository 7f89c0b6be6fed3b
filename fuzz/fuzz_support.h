#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What every fuzz target shares: the property check that stops the run, the cutting of an input
// into chunks, and a reference reading of UTF-8.

// Checks a property of one input. A broken property aborts, so libFuzzer keeps the input as a
// crash and a replay fails on it; `detail` is built only then.
#define FUZZ_CHECK(condition, detail) \
    ((condition) ? static_cast<void>(0) : ::fuzz::fail(#condition, __FILE__, __LINE__, (detail)))

namespace fuzz {

[[noreturn]] void fail(const char* condition, const char* file, int line, const std::string& detail);

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// `data` cut into consecutive chunks (empty ones among them) whose lengths are read from the
// bytes of `data` themselves, so each input brings its own cuts; `salt` gives another cutting of
// the same input. The chunks joined give `data` back.
std::vector<std::string_view> chunksOf(std::string_view data, unsigned salt);

// Whether `text` is well-formed UTF-8 by the Unicode standard's table of byte sequences (no
// overlong forms, no surrogates, nothing past U+10FFFF).
bool isWellFormedUtf8(std::string_view text);

// `text` quoted for a failure message: printable ASCII as it is, other bytes as \xNN.
std::string shown(std::string_view text);

// Hands `read` the JSON value and every value inside it, down to `maxDepth` levels.
template <typename Json, typename Read>
void eachValue(const Json& value, int maxDepth, const Read& read, int depth = 0) {
    read(value);
    if (depth == maxDepth || !value.is_structured()) {
        return;
    }
    for (const auto& item : value) {
        eachValue(item, maxDepth, read, depth + 1);
    }
}

}  // namespace fuzz
