/*
 * Gives the fuzz targets a way to stop on a broken property, a repeatable way to cut an input into
 * pieces, and a strict judge of UTF-8 to compare other readers with. A failed check hands its
 * text, often quoted by shown, to fail, which prints it and aborts. Nothing is kept between calls,
 * so the same bytes and salt give the same cuts on every replay.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {
// Longest chunk the cutting makes: short enough that most lines and tokens span several chunks.
constexpr unsigned MAX_CHUNK = 7;
}  // namespace

void fail(const char* condition, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "\n%s:%d: property broken: %s\n  %s\n", file, line, condition, detail.c_str());
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

std::vector<std::string_view> chunksOf(std::string_view data, unsigned salt) {
    std::vector<std::string_view> chunks;
    std::size_t at = 0;
    // Each byte read gives one chunk; empty chunks do not move on, so the count is bounded.
    for (std::size_t i = 0; at < data.size() && i < 2 * data.size() + 8; ++i) {
        // The modulo is reached only while bytes are left, so the size is not zero here. With
        // "abc" and salt 0, 97 % 8 = 1 and 98 % 8 = 2 give "a" and "bc"; with salt 1 the cuts are
        // "ab" and "c".
        const auto byte = static_cast<unsigned char>(data[(i + salt) % data.size()]);
        const std::size_t length = std::min<std::size_t>((byte + salt * i) % (MAX_CHUNK + 1), data.size() - at);
        chunks.push_back(data.substr(at, length));
        at += length;
    }
    // Many zero lengths, as with all-zero bytes and salt 0, can use up the rounds early. The
    // remainder then goes out as one chunk, which may be longer than MAX_CHUNK.
    if (at < data.size()) {
        chunks.push_back(data.substr(at));
    }
    return chunks;
}

bool isWellFormedUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned b0 = byte(i);
        // The first byte fixes the length and the range the second byte must fall in.
        std::size_t length = 0;
        // Only the second byte ever has a narrower range: E0 80 80 fails because 80 is below A0
        // (overlong), and ED A0 80 fails because A0 is above 9F (a surrogate).
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (b0 <= 0x7F) {
            length = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
            length = 3;
        } else if (b0 == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (b0 == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (b0 >= 0xF1 && b0 <= 0xF3) {
            length = 4;
        } else if (b0 == 0xF4) {
            length = 4;
            high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is ill-formed; returning here also keeps the
        // reads below within the text.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned b = byte(i + k);
            const unsigned lo = k == 1 ? low : 0x80;
            const unsigned hi = k == 1 ? high : 0xBF;
            if (b < lo || b > hi) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string shown(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // The quote and the backslash are escaped too, so a quote in the text appears as \x22 and
        // cannot be taken for the closing one.
        if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += HEX[b >> 4];
            out += HEX[b & 0xF];
        }
    }
    return out + "\"";
}

}  // namespace fuzz
