#include "widgets/kit_drawing.h"

#include <QtCore/QPointF>
#include <QtGui/QFontInfo>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The corner curve |x|^n + |y|^n = 1: squarer than a circle, with no visible start of the bend.
constexpr double SUPERELLIPSE_EXPONENT = 4;
// A superellipse corner looks smaller than a circular one of the same reach.
constexpr double CORNER_REACH = 1.3;
constexpr int CORNER_STEPS = 12;

}  // namespace

QFont KitDrawing::withEmoji(const QFont& font) const {
    QFont out = font;
    // The family the text would really get, first: a family that is not installed would
    // otherwise leave digits and spaces to the emoji font, which has them too.
    QStringList families{QFontInfo(font).family()};
    families << QString::fromLatin1(EMOJI_FAMILY);
    out.setFamilies(families);
    return out;
}

QVariantList KitDrawing::superellipse(double width, double height, double radius, double inset) const {
    const double w = std::max(0.0, width - 2 * inset);
    const double h = std::max(0.0, height - 2 * inset);
    const double reach = std::clamp(radius * CORNER_REACH, 0.0, std::min(w, h) / 2);
    // Clockwise on screen (y grows downwards) from the top: each corner's centre and the
    // angle its quarter starts at.
    const struct {
        double cx, cy, from;
    } corners[] = {
        {w - reach, reach, -std::numbers::pi / 2},
        {w - reach, h - reach, 0},
        {reach, h - reach, std::numbers::pi / 2},
        {reach, reach, std::numbers::pi},
    };
    const double power = 2 / SUPERELLIPSE_EXPONENT;
    const auto bend = [power](double v) { return std::copysign(std::pow(std::abs(v), power), v); };
    QVariantList points;
    for (const auto& corner : corners) {
        for (int step = 0; step <= CORNER_STEPS; ++step) {
            const double t = corner.from + (std::numbers::pi / 2) * step / CORNER_STEPS;
            points << QPointF(inset + corner.cx + reach * bend(std::cos(t)), inset + corner.cy + reach * bend(std::sin(t)));
        }
    }
    points << points.front();
    return points;
}
