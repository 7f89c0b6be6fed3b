/*
 * Holds the palette's arithmetic as free functions without state. `geometry` derives the ring and
 * the square from the area, and input and thumb placement both start from it, so a thumb lands
 * where the pointer picked. Screen y grows downwards, which is why angles run clockwise and a
 * smaller y means a higher value.
 */
#include "widgets/palette_rules.h"

#include <QtCore/QLineF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace PaletteRules {

// The shorter side decides. For 200 by 200 the ring's stroke runs at radius 90, its inner edge is
// at 80, and the square's half side is (80 - 8) / √2, about 50.9, which puts its corners 72 from
// the centre. At a shorter side of 56 or less the half side is not positive, and no press can hit
// the square.
Geometry geometry(const QSizeF& area) {
    const double m = std::min(area.width(), area.height());
    Geometry g;
    g.centre = QPointF(area.width() / 2, area.height() / 2);
    g.ringRadius = m / 2 - TRACK_WIDTH / 2;
    g.innerRadius = m / 2 - TRACK_WIDTH;
    g.squareHalf = (g.innerRadius - GAP) / std::numbers::sqrt2;
    return g;
}

QPointF hueToVector(const QPointF& centre, double radians, double radius) {
    return centre + radius * QPointF(std::cos(radians), std::sin(radians));
}

double vectorToHue(const QPointF& vector) {
    // atan2 answers -180 to 180, so adding 360 before the modulo removes negatives: straight up is
    // -90, which becomes 270.
    return std::fmod(std::atan2(vector.y(), vector.x()) * 180 / std::numbers::pi + 360, 360);
}

Hsv hsvOf(const QColor& color) {
    const QColor hsv = color.toHsv();
    // Qt gives greys a hue of -1, which is raised to 0 here.
    return {std::max(0.0, static_cast<double>(hsv.hsvHueF())) * 360, hsv.hsvSaturationF(), hsv.valueF()};
}

QColor colorOf(const Hsv& hsv, double alpha) {
    // A hue of 360 wraps to 0, the same red.
    return QColor::fromHsvF(static_cast<float>(std::fmod(hsv.hue, 360) / 360), static_cast<float>(hsv.saturation),
                            static_cast<float>(hsv.value), static_cast<float>(alpha));
}

namespace {

// Maps -s..s to 0..1, with y turned over, and leaves the hue alone. With s = 50, the offset (25,
// -50) gives saturation 0.75 and value 1. The clamp matters for drags that leave the square.
Hsv paletteSquareValues(const QPointF& v, double s, const Hsv& current) {
    Hsv next = current;
    next.saturation = std::clamp(v.x() * 0.5 / s + 0.5, 0.0, 1.0);
    next.value = std::clamp(0.5 - v.y() * 0.5 / s, 0.0, 1.0);
    return next;
}

}  // namespace

Input press(const QPointF& position, const QSizeF& area, const Hsv& current) {
    const Geometry g = geometry(area);
    const QPointF v = position - g.centre;
    const double s = g.squareHalf;
    // The strict comparison also ensures that s is above zero before it is divided by.
    if (std::abs(v.x()) < s && std::abs(v.y()) < s) {
        return {Region::square, paletteSquareValues(v, s, current)};
    }
    const double distance = QLineF(QPointF(), v).length();
    if (distance >= g.innerRadius && distance <= g.innerRadius + TRACK_WIDTH) {
        Hsv next = current;
        next.hue = vectorToHue(v);
        return {Region::ring, next};
    }
    return {Region::none, current};
}

Hsv drag(Region region, const QPointF& position, const QSizeF& area, const Hsv& current) {
    const Geometry g = geometry(area);
    const QPointF v = position - g.centre;
    switch (region) {
    case Region::square:
        return paletteSquareValues(v, g.squareHalf, current);
    case Region::ring: {
        Hsv next = current;
        next.hue = vectorToHue(v);
        return next;
    }
    case Region::none:
        break;
    }
    return current;
}

// The inverse of the square's mapping: with a half side of 50, saturation 0.75 and value 1 give
// the offset (25, -50).
QPointF squareThumb(const Geometry& geometry, double saturation, double value) {
    return geometry.centre + QPointF((2 * saturation - 1) * geometry.squareHalf, (1 - 2 * value) * geometry.squareHalf);
}

QPointF ringThumb(const Geometry& geometry, double hue) {
    return hueToVector(geometry.centre, (hue + 360) * std::numbers::pi / 180, geometry.ringRadius);
}

Arc ringArc(int hue) {
    // QPainter's angles grow counter-clockwise on screen: a clockwise angle a is -a there.
    return {static_cast<int>(std::lround(-(hue - 0.5) * 16)), static_cast<int>(std::lround(1.5 * 16))};
}

}  // namespace PaletteRules
