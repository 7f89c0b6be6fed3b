/*
 * Darkens colours through HSL and picks the colour for a log level. darken() turns the channels
 * into hue, saturation and lightness, lowers the lightness alone and converts back, carrying alpha
 * past the conversion. The warning colour takes the same route, while the other levels use
 * constants or none.
 */
#include "theme/color.h"

#include <algorithm>
#include <cmath>

namespace {

// Lightness steps are hundredths of the 0..1 range.
constexpr double AMOUNT_SCALE = 100.0;
// Amounts beyond this darken past black and give opaque black instead.
constexpr int MAX_AMOUNT = 100;

struct Hsl {
    double hue;  // degrees, 0..360
    double saturation;
    double lightness;
};

// Takes channels in 0..1. For 0xFFAB40 the largest is 1 and the smallest 0.251, which gives
// lightness 0.625, hue 33.6 and saturation 1.
Hsl toHsl(double r, double g, double b) {
    const double maxC = std::max({r, g, b});
    const double minC = std::min({r, g, b});
    const double chroma = maxC - minC;
    const double lightness = (maxC + minC) / 2.0;
    double hue = 0.0;
    if (chroma > 0.0) {
        if (maxC == r) {
            // std::fmod keeps the sign, so a red with more blue than green comes out negative: -30
            // becomes 330 below.
            hue = 60.0 * std::fmod((g - b) / chroma, 6.0);
        } else if (maxC == g) {
            hue = 60.0 * ((b - r) / chroma + 2.0);
        } else {
            hue = 60.0 * ((r - g) / chroma + 4.0);
        }
        if (hue < 0.0) {
            hue += 360.0;
        }
    }
    // Black and white would make the divisor zero, so they get saturation 0.
    const double saturation = (lightness == 0.0 || lightness == 1.0) ? 0.0 : chroma / (1.0 - std::abs(2.0 * lightness - 1.0));
    return {hue, std::clamp(saturation, 0.0, 1.0), lightness};
}

int toChannel(double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }

QRgb fromHsl(const Hsl& hsl, int alpha) {
    // Each channel from its offset on the hue circle (in twelfths), the usual closed form.
    const double spread = hsl.saturation * std::min(hsl.lightness, 1.0 - hsl.lightness);
    // Darkening 0xFFAB40 by 10 leaves lightness 0.525 and spread 0.475; the offsets 0, 8 and 4
    // then give 255, 149 and 13, that is 0xFF950D.
    const auto channel = [&](double offset) {
        const double k = std::fmod(offset + hsl.hue / 30.0, 12.0);
        return toChannel(hsl.lightness - spread * std::max(-1.0, std::min({k - 3.0, 9.0 - k, 1.0})));
    };
    return qRgba(channel(0.0), channel(8.0), channel(4.0), alpha);
}

// Grey 400 and grey 700 of the palette the log views use.
constexpr QRgb GREY_400 = 0xFFBDBDBD;
constexpr QRgb GREY_700 = 0xFF616161;
// The orange and red accent colours.
constexpr QRgb ORANGE_ACCENT = 0xFFFFAB40;
constexpr QRgb RED_ACCENT = 0xFFFF5252;

}  // namespace

QRgb darken(QRgb color, int amount) {
    if (amount < 1) {
        return color;
    }
    if (amount > MAX_AMOUNT) {
        return qRgba(0, 0, 0, 255);
    }
    auto hsl = toHsl(qRed(color) / 255.0, qGreen(color) / 255.0, qBlue(color) / 255.0);
    hsl.lightness = std::clamp(hsl.lightness - amount / AMOUNT_SCALE, 0.0, 1.0);
    return fromHsl(hsl, qAlpha(color));
}

// Goes through 8-bit RGB, so the result is an RGB colour whatever model the argument was stored
// in.
QColor darken(const QColor& color, int amount) { return QColor::fromRgba(darken(color.rgba(), amount)); }

std::optional<QRgb> LogLevelExt::color(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return GREY_400;
    case LogLevel::info:
        return std::nullopt;
    case LogLevel::warning:
        return darken(ORANGE_ACCENT);
    case LogLevel::error:
        return RED_ACCENT;
    case LogLevel::silent:
        return GREY_700;
    }
    // Reached only by a value outside the enumerators; it is treated like info.
    return std::nullopt;
}
