#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cuts a byte stream into lines at line feeds. The line feed is dropped, and one carriage
// return right before it; a last line without a line feed is delivered unchanged by finish().
class LineSplitter {
public:
    // The lines completed by `chunk`.
    std::vector<std::string> feed(std::string_view chunk);
    // The unterminated rest at the end of the stream, if any.
    std::vector<std::string> finish();

private:
    std::string _pending;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);
