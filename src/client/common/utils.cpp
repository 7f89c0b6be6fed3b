/*
 * Makes identifiers and random texts from the injected clock and random source, so their results
 * follow from what those two return.
 */
#include "common/utils.h"

#include <iterator>

#include "common/clock.h"
#include "common/random.h"

namespace {

// Random letters after the microsecond count of Utils::id.
constexpr int ID_LETTERS = 8;
constexpr int LETTER_COUNT = 26;
constexpr int UUID_BYTES = 16;
constexpr qsizetype UUID_TEXT_LENGTH = 36;
constexpr char16_t HEX_DIGITS[] = u"0123456789abcdef";
// Length of a random text: 20 plus 0..180.
constexpr int RANDOM_TEXT_MIN = 20;
constexpr int RANDOM_TEXT_SPREAD = 181;
constexpr char16_t ALPHANUMERIC[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The CJK Unified Ideographs block up to U+9FA5: 20902 characters.
constexpr char16_t FIRST_IDEOGRAPH = 0x4E00;
// Both ends count, hence the + 1.
constexpr int IDEOGRAPH_COUNT = 0x9FA5 - 0x4E00 + 1;

}  // namespace

Utils::Utils(Clock& clock, Random& random) : _clock(clock), _random(random) {}

QString Utils::id() {
    QString text = QString::number(_clock.now().time_since_epoch().count());
    text.reserve(text.size() + ID_LETTERS);
    for (int i = 0; i < ID_LETTERS; ++i) {
        text.append(QChar(u'a' + static_cast<char16_t>(_random.below(LETTER_COUNT))));
    }
    return text;
}

QString Utils::uuidV4() {
    QByteArray bytes = _random.bytes(UUID_BYTES);
    // The high half of byte 6 becomes the version, 4: FF turns into 4F.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10, the variant, so its first digit is 8, 9, a or b: FF
    // turns into bf.
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    // Written straight into the text, 8-4-4-4-12.
    QString text(UUID_TEXT_LENGTH, Qt::Uninitialized);
    QChar* out = text.data();
    for (int i = 0; i < UUID_BYTES; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10; with 32 digits that fills the 36 characters
        // exactly, so a change here must also change the length.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            *out++ = u'-';
        }
        // Unsigned, since a negative char shifted right would give a negative index.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        *out++ = QChar(HEX_DIGITS[byte >> 4]);
        *out++ = QChar(HEX_DIGITS[byte & 0x0F]);
    }
    return text;
}

QString Utils::generateRandomString() {
    const auto length = RANDOM_TEXT_MIN + static_cast<int>(_random.below(RANDOM_TEXT_SPREAD));
    // Leaves out the literal's closing zero, giving 62 characters to draw from.
    constexpr auto alphanumericCount = std::size(ALPHANUMERIC) - 1;
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        // Draws the kind first, so letters and digits are not crowded out by the far larger set of
        // ideographs.
        if (_random.below(2) == 0) {
            text.append(QChar(ALPHANUMERIC[_random.below(alphanumericCount)]));
        } else {
            text.append(QChar(static_cast<char16_t>(FIRST_IDEOGRAPH + _random.below(IDEOGRAPH_COUNT))));
        }
    }
    return text;
}
