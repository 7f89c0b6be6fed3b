/*
 * Walks the bytes one sequence at a time: the lead byte fixes the sequence's length and the range
 * of its second byte. A failure is reported at the offset of the sequence's lead, even when a
 * later byte of it is the wrong one.
 */
#include "common/strict_utf8.h"

std::optional<qsizetype> firstInvalidUtf8(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;  // allowed range of the second byte, tightened per lead byte
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;  // overlong
            } else if (lead == 0xED) {
                high = 0x9F;  // surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;  // overlong
            } else if (lead == 0xF4) {
                high = 0x8F;  // above U+10FFFF
            }
        } else {
            return i;
        }
        // Tested before any later byte is read, so E2 82 at the end reports the offset of E2.
        if (i + length > size) {
            return i;
        }
        // E0 9F BF stops here: 9F is below the A0 that E0 demands.
        if (data[i + 1] < low || data[i + 1] > high) {
            return i;
        }
        for (int k = 2; k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) {
                return i;
            }
        }
        i += length;
    }
    return std::nullopt;
}
