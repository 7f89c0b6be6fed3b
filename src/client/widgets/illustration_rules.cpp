/*
 * Computes the illustrations' recoloured SVG text and star outline without keeping any state. The
 * recolouring is a chain of byte replacements, while the star is built around the origin as
 * alternating points and valleys, rounded corner by corner, and only then turned and moved into
 * its box.
 */
#include "widgets/illustration_rules.h"

#include <QtCore/QLineF>
#include <QtGui/QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace IllustrationRules {

namespace {

QByteArray svgHexOf(const QColor& color) {
    // The mask drops alpha, and the padding keeps six digits: a blue of 10 alone gives "#00000a",
    // not "#a".
    return QByteArray("#") + QByteArray::number(color.rgb() & 0xFFFFFF, 16).rightJustified(6, '0');
}

// The point `distance` from `from` toward `to`.
QPointF starToward(const QPointF& from, const QPointF& to, double distance) {
    const QLineF line(from, to);
    // Coinciding points have no direction, so the start is returned instead of dividing by zero.
    return line.length() > 0 ? from + (to - from) * (distance / line.length()) : from;
}

}  // namespace

QByteArray recolorSvg(QByteArray svg, const SvgColors& colors) {
    const std::array<std::pair<const char*, QColor>, 4> replacements{{
        {"#E8DEF8", colors.secondaryContainer},
        {"#6750A4", colors.primary},
        {"#FDF7FF", colors.surface},
        {"#C4C7C5", colors.outlineVariant},
    }};
    // The inserted hex is lower case and each placeholder has upper-case letters, so a colour put
    // in by one pass is not replaced again by a later one.
    for (const auto& [placeholder, color] : replacements) {
        svg.replace(placeholder, svgHexOf(color));
    }
    return svg;
}

QPainterPath roundedStar(const StarShape& shape, const QRectF& bounds) {
    const int n = std::max(3, shape.points);
    const QPointF centre = bounds.center();
    const double outer = std::min(bounds.width(), bounds.height()) / 2;
    const double polygonValley = outer * std::cos(std::numbers::pi / n);
    const double inner = outer * shape.innerRatio;
    // With 5 points, outer 100 and innerRatio 0.5, polygonValley is about 80.9 and inner 50, so a
    // squash of 0.5 puts the valleys at about 65.5.
    const double valley = inner + (polygonValley - inner) * std::clamp(shape.squash, 0.0, 1.0);

    // Corners alternate point, valley, starting with the point straight up.
    std::vector<QPointF> corners;
    std::vector<double> rounding;
    for (int i = 0; i < 2 * n; ++i) {
        const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / n;
        const double radius = i % 2 == 0 ? outer : valley;
        corners.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
        rounding.push_back(std::clamp(i % 2 == 0 ? shape.pointRounding : shape.valleyRounding, 0.0, 1.0));
    }

    // Each corner is cut back along both edges by its fraction of half the shorter edge, and
    // the cut is bridged by a curve through the corner's tangents.
    const size_t count = corners.size();
    QPainterPath path;
    for (size_t i = 0; i < count; ++i) {
        const QPointF& previous = corners[(i + count - 1) % count];
        const QPointF& corner = corners[i];
        const QPointF& next = corners[(i + 1) % count];
        // Rounding is at most 1, so a cut takes at most half an edge and the cuts from both ends
        // can meet but not overlap.
        const double cut = rounding[i] * std::min(QLineF(corner, previous).length(), QLineF(corner, next).length()) / 2;
        const QPointF in = starToward(corner, previous, cut);
        const QPointF out = starToward(corner, next, cut);
        if (i == 0) {
            path.moveTo(in);
        } else {
            path.lineTo(in);
        }
        if (cut > 0) {
            path.quadTo(corner, out);
        }
    }
    path.closeSubpath();

    // QTransform applies the later call first: the star turns about its own centre, then moves to
    // the box's.
    QTransform place;
    place.translate(centre.x(), centre.y());
    place.rotate(shape.rotation);
    return place.map(path);
}

}  // namespace IllustrationRules
