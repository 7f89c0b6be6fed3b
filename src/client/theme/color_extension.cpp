/*
 * Derives colours from a given one by replacing its alpha, by moving its channels toward white or
 * black, or by writing it as hexadecimal text. The functions keep no state and leave their
 * argument unchanged.
 */
#include "theme/color_extension.h"

#include <algorithm>
#include <cmath>

namespace {

// The alpha levels, named by their rounded percentages; the 10 % level is a lighter 15.
constexpr int ALPHA_0 = 0;
// 15 of 255 is about 6 %, so this constant does not follow from its name.
constexpr int ALPHA_10 = 15;
constexpr int ALPHA_15 = 38;
constexpr int ALPHA_30 = 77;
constexpr int ALPHA_38 = 97;
constexpr int ALPHA_50 = 128;
constexpr int ALPHA_60 = 153;
constexpr int ALPHA_80 = 204;

QColor withAlpha(const QColor& color, int alpha) {
    QColor out = color;
    out.setAlpha(alpha);
    return out;
}

// Clamping the fraction keeps the result between the two ends, so an amount of 1.5 acts like 1.
int lerp(int from, int to, double t) { return static_cast<int>(std::lround(from + (to - from) * std::clamp(t, 0.0, 1.0))); }

}  // namespace

namespace ColorExtension {

QColor opacity0(const QColor& color) { return withAlpha(color, ALPHA_0); }
QColor opacity10(const QColor& color) { return withAlpha(color, ALPHA_10); }
QColor opacity15(const QColor& color) { return withAlpha(color, ALPHA_15); }
QColor opacity30(const QColor& color) { return withAlpha(color, ALPHA_30); }
QColor opacity38(const QColor& color) { return withAlpha(color, ALPHA_38); }
QColor opacity50(const QColor& color) { return withAlpha(color, ALPHA_50); }
QColor opacity60(const QColor& color) { return withAlpha(color, ALPHA_60); }
QColor opacity80(const QColor& color) { return withAlpha(color, ALPHA_80); }

// With amount 0.2 a channel of 100 becomes 80 on a light scheme and 131 on a dark one, where the
// colour gets lighter despite the name.
QColor blendDarken(const QColor& color, Brightness schemeBrightness, double amount) {
    // Toward opaque white or black: the alpha channel moves too.
    const int target = schemeBrightness == Brightness::dark ? 255 : 0;
    const QColor rgb = color.toRgb();
    return QColor(lerp(rgb.red(), target, amount), lerp(rgb.green(), target, amount), lerp(rgb.blue(), target, amount),
                  lerp(rgb.alpha(), 255, amount));
}

// Each channel is padded to two digits, so 10 is written as 0A; without the padding the text would
// have a varying length.
QString hex(const QColor& color) {
    const QRgb value = color.rgba();
    return QStringLiteral("#%1%2%3")
        .arg(qRed(value), 2, 16, QLatin1Char('0'))
        .arg(qGreen(value), 2, 16, QLatin1Char('0'))
        .arg(qBlue(value), 2, 16, QLatin1Char('0'))
        .toUpper();
}

}  // namespace ColorExtension
