#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>

// The empty states' drawings: recolouring their SVG text to the theme, and the rounded star
// they stand on.
namespace IllustrationRules {

// The theme colours that take the place of the drawings' placeholder colours.
struct SvgColors {
    QColor secondaryContainer;  // for "#E8DEF8"
    QColor primary;             // for "#6750A4"
    QColor surface;             // for "#FDF7FF"
    QColor outlineVariant;      // for "#C4C7C5"
};

// Each placeholder, matched exactly as written (upper case, with "#"), becomes "#rrggbb" of
// its colour, in the order above, each on the result of the one before.
QByteArray recolorSvg(QByteArray svg, const SvgColors& colors);

// A star polygon with `points` points on the outer radius and valleys on innerRatio × outer,
// the valleys moved toward the regular polygon's edges by `squash` (0: none, 1: on them), each
// point and valley rounded by its fraction of the shorter edge beside it, then turned
// `rotation` degrees clockwise; the first point is straight up before the turn.
struct StarShape {
    int points = 5;
    double pointRounding = 0;
    double valleyRounding = 0;
    double squash = 0;
    double rotation = 0;
    double innerRatio = 0.5;
};

// The outline of `shape` inscribed in `bounds` (outer radius half its shorter side, centred).
QPainterPath roundedStar(const StarShape& shape, const QRectF& bounds);

}  // namespace IllustrationRules
