/*
 * Splits output that arrives in arbitrary chunks into lines, and checks byte strings for valid
 * UTF-8. Text after the last line feed waits in _pending for the next feed(), and finish() hands
 * it over once the stream ends. For example, "ab\r" gives no line, then "\ncd" gives "ab" and
 * leaves "cd" waiting.
 */
#include "service/hub/line_splitter.h"

#include <cstdint>

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < chunk.size()) {
        const std::size_t feedAt = chunk.find('\n', start);
        if (feedAt == std::string_view::npos) {
            _pending.append(chunk.substr(start));
            break;
        }
        _pending.append(chunk.substr(start, feedAt - start));
        // Looks at _pending, not at the chunk, so a carriage return that ended the previous chunk
        // is found too.
        if (!_pending.empty() && _pending.back() == '\r') {
            _pending.pop_back();
        }
        lines.push_back(std::move(_pending));
        // A moved-from string has unspecified contents, so it is emptied before reuse.
        _pending.clear();
        start = feedAt + 1;
    }
    return lines;
}

std::vector<std::string> LineSplitter::finish() {
    std::vector<std::string> lines;
    if (!_pending.empty()) {
        lines.push_back(std::move(_pending));
        _pending.clear();
    }
    return lines;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        // The smallest value that needs this many bytes; anything below it is an overlong form.
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}
