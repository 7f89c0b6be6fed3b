#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtGui/QColor>

// The colour palette's geometry and input: a hue ring around a saturation and value square,
// in a painting area of any size. Angles run clockwise on screen from the positive x axis.
namespace PaletteRules {

inline constexpr double TRACK_WIDTH = 20;
// Between the ring's inner edge and the square's corners.
inline constexpr double GAP = 8;
inline constexpr double CORNER_RADIUS = 4;
inline constexpr int HUE_STEPS = 360;
inline constexpr double SQUARE_THUMB_RADIUS = 12;
inline constexpr double RING_THUMB_RADIUS = 14;

struct Geometry {
    QPointF centre;
    // The ring's stroke runs along this radius, TRACK_WIDTH wide.
    double ringRadius = 0;
    double innerRadius = 0;
    // Half the square's side.
    double squareHalf = 0;
};
Geometry geometry(const QSizeF& area);

// centre + radius × (cos angle, sin angle), the angle in radians.
QPointF hueToVector(const QPointF& centre, double radians, double radius);
// The clockwise angle of `vector` in degrees, 0 to 360.
double vectorToHue(const QPointF& vector);

struct Hsv {
    double hue = 0;         // degrees, 0 to 360
    double saturation = 0;  // 0 to 1
    double value = 0;       // 0 to 1
    bool operator==(const Hsv&) const = default;
};
Hsv hsvOf(const QColor& color);
// HSV(hue, saturation, value) with `alpha` (0 to 1).
QColor colorOf(const Hsv& hsv, double alpha);

// Where a press began: the square picks saturation and value, the ring the hue.
enum class Region { none, square, ring };

struct Input {
    Region region = Region::none;
    Hsv hsv;
    bool operator==(const Input&) const = default;
};
// A press at `position` of the area: in the square, saturation and value from it; on the ring
// (its inner edge included), the hue; elsewhere nothing changes and no region is taken.
Input press(const QPointF& position, const QSizeF& area, const Hsv& current);
// A drag to `position` after a press in `region`: the square's values clamped to its edges, or
// the hue at any distance; nothing after a press elsewhere.
Hsv drag(Region region, const QPointF& position, const QSizeF& area, const Hsv& current);

// The square thumb's centre.
QPointF squareThumb(const Geometry& geometry, double saturation, double value);
// The ring thumb's centre.
QPointF ringThumb(const Geometry& geometry, double hue);

// The arc of hue `hue` for QPainter::drawArc: it starts at (hue - 0.5)° and sweeps 1.5°
// counter-clockwise on screen, in 1/16 degrees of QPainter's counter-clockwise angles.
struct Arc {
    int start = 0;
    int span = 0;
    bool operator==(const Arc&) const = default;
};
Arc ringArc(int hue);

}  // namespace PaletteRules
