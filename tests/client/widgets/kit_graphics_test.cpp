// The screen kit's graphics: the staggered grid's placement, the palette's geometry, input and
// layers, the empty states' recolouring, backdrops and assets, and the colour boxes' schemes.

#include <QtCore/QFile>
#include <QtCore/QLineF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QTransform>
#include <QtSvg/QSvgRenderer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/state_inputs.h"
#include "support/fixtures.h"
#include "support/qt_printers.h"
#include "theme/common_theme.h"
#include "theme/theme.h"
#include "widgets/color_scheme_scope.h"
#include "widgets/grid_rules.h"
#include "widgets/illustration_rules.h"
#include "widgets/palette_items.h"
#include "widgets/palette_rules.h"

namespace {

using GridRules::GridCell;
using PaletteRules::Hsv;
using PaletteRules::Region;

// Stands in for the callback that supplies a cell's own height. It suits grids whose cells all
// give a row count, since their heights come from the stride and the returned 0 does not show in
// the boxes.
double noHeight(int /*index*/, double /*width*/) { return 0; }

// Cells are placed in list order, each at the top of the shortest run of columns wide enough for
// it. Here the stride is 72 / 2 = 36: the first cell fills column 0 down to 72, so the second and
// third both go into column 1, at 0 and 36.
TEST(GridLayout, PlacesCellsInTheHighestFreeRun) {
    const auto placement = GridRules::layout({{1, 2}, {1, 1}, {1, 1}}, 72, 2, 0, 0, noHeight);
    const std::vector<QRectF> expected{{0, 0, 36, 72}, {36, 0, 36, 36}, {36, 36, 36, 36}};
    EXPECT_EQ(placement.boxes, expected);
    EXPECT_EQ(placement.contentHeight, 72);

    // With gaps: stride (W + cs) / N across and downwards, a cell c × stride − ms high.
    const auto spaced = GridRules::layout({{1, 2}, {1, 1}}, 100, 2, 10, 4, noHeight);
    // The stride is (100 + 10) / 2 = 55. Taking off the cross gap leaves a width of 45, and taking
    // off the main gap leaves 2 × 55 − 4 = 106 for the tall cell and 51 for the short one. The
    // content height is also 106, so no gap trails the last cell.
    EXPECT_EQ(spaced.boxes[0], QRectF(0, 0, 45, 2 * 55 - 4));
    EXPECT_EQ(spaced.boxes[1], QRectF(55, 0, 45, 55 - 4));
    EXPECT_EQ(spaced.contentHeight, 2 * 55 - 4);
}

TEST(GridLayout, Rules) {
    // Only cell 0 has a height of its own. The cells with a row count must ignore this callback:
    // they come out 50 high although it returns 0 for them.
    const auto natural = [](int index, double /*width*/) { return index == 0 ? 30.0 : 0.0; };
    struct Case {
        const char* name;
        std::vector<GridCell> cells;
        int columns;
        std::function<double(int, double)> heights;
        std::vector<QRectF> boxes;
        double contentHeight;
    } cases[] = {
        {"a span beyond the columns is cut", {{5, 1}}, 2, noHeight, {{0, 0, 100, 50}}, 50},
        {"own height, next below it in its column only",
         {{1, std::nullopt}, {1, 1}, {1, 1}},
         2,
         natural,
         {{0, 0, 50, 30}, {50, 0, 50, 50}, {0, 30, 50, 50}},
         80},
        {"no children", {}, 2, noHeight, {}, 0},
    };
    // In the second case the bottoms after two cells are 30 and 50, so the third cell goes under
    // the first at y = 30 and ends at 80, which becomes the content height. A cell without a row
    // count moves on only the column it occupies.
    for (const auto& c : cases) {
        const auto placement = GridRules::layout(c.cells, 100, c.columns, 0, 0, c.heights);
        EXPECT_EQ(placement.boxes, c.boxes) << c.name;
        EXPECT_EQ(placement.contentHeight, c.contentHeight) << c.name;
    }
    // Without children the height is −ms, which the grid fits to 0.
    EXPECT_EQ(GridRules::layout({}, 100, 2, 0, 8, noHeight).contentHeight, -8);
}

// The origin is a column and a y. Bottoms up to about 1 apart count as level, so small rounding
// differences cannot push a cell to a later column. The y returned is the chosen run's own bottom,
// not the smallest one: {10.5, 10, 10.9} gives 10.5, and a span of two over {0, 20, 0} must start
// at 20 to clear the middle column.
TEST(GridLayout, PlacementSearchTreatsNearBottomsAsLevel) {
    struct Case {
        std::vector<double> bottoms;
        int span;
        GridRules::GridOrigin origin;
    } cases[] = {
        {{10, 10.9, 10.5}, 1, {0, 10}},        // within the tolerance: leftmost
        {{10.5, 10, 10.9}, 1, {0, 10.5}},      // the first level column wins, not the lowest
        {{12, 10}, 1, {1, 10}},                // 2 apart: the lower
        {{11.0000000002, 10}, 1, {1, 10}},     // just beyond the tolerance
        {{0, 20, 0, 0}, 2, {2, 0}},            // a high column breaks the run
        {{0, 20, 0}, 2, {0, 20}},              // no run of two below 20
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GridRules::placementOrigin(c.bottoms, c.span), c.origin) << c.bottoms.front() << " span " << c.span;
    }
    EXPECT_EQ(GridRules::describe({1, 2}), QStringLiteral("crossAxisCellCount=1; mainAxisCellCount=2;"));
}

// The ring is 20 wide and touches the area's edge, so it spans radii 105 to 125 about (125, 125).
// An 8 wide gap follows, and the square's corners lie on radius 97. A press first decides the
// region and then derives the colour from it; where no region is hit the starting colour must come
// back unchanged.
TEST(PaletteInput, PressAndDragOnA250Area) {
    const QSizeF area(250, 250);
    const QPointF c(125, 125);
    const double r = 125 - 20;  // the ring's inner edge
    // Half the square's side: its half diagonal is 105 − 8 = 97, and 97 / √2 is about 68.6.
    const double s = (r - 8) / std::numbers::sqrt2;
    const Hsv start{200, 0.5, 0.5};
    struct Case {
        const char* name;
        QPointF at;
        PaletteRules::Input expected;
    } cases[] = {
        {"inner edge of the ring", c + QPointF(r, 0), {Region::ring, {0, 0.5, 0.5}}},
        {"below the centre on the ring", c + QPointF(0, r + 10), {Region::ring, {90, 0.5, 0.5}}},
        {"gap between square and ring", c + QPointF(r - 4, 0), {Region::none, start}},
        {"outside the ring", c + QPointF(r + 21, 0), {Region::none, start}},
        {"square's top right", c + QPointF(s / 2, -s / 2), {Region::square, {200, 0.75, 0.75}}},
        {"square's centre", c, {Region::square, {200, 0.5, 0.5}}},
    };
    // At (s / 2, −s / 2) the point is three quarters of the way across, so saturation is 0.75, and
    // a quarter of the way down, so value is 1 − 0.25 = 0.75. A ring press replaces the hue alone
    // and a square press leaves it at 200. Hue grows clockwise because y points down, hence 90
    // below the centre.
    for (const auto& caseItem : cases) {
        const auto input = PaletteRules::press(caseItem.at, area, start);
        EXPECT_EQ(input.region, caseItem.expected.region) << caseItem.name;
        EXPECT_NEAR(input.hsv.hue, caseItem.expected.hsv.hue, 1e-9) << caseItem.name;
        EXPECT_NEAR(input.hsv.saturation, caseItem.expected.hsv.saturation, 1e-9) << caseItem.name;
        EXPECT_NEAR(input.hsv.value, caseItem.expected.hsv.value, 1e-9) << caseItem.name;
    }
    // Dragging from the square far out pins saturation and value to its edges; from the ring
    // any distance picks the hue; from elsewhere nothing.
    EXPECT_EQ(PaletteRules::drag(Region::square, c + QPointF(1000, 1000), area, start), (Hsv{200, 1, 0}));
    EXPECT_EQ(PaletteRules::drag(Region::square, c + QPointF(-1000, -1000), area, start), (Hsv{200, 0, 1}));
    // The point is 3 from the centre, well inside the square. The region passed in decides the
    // outcome, not the pointer's position, so a drag that began on the ring keeps turning the hue
    // wherever it goes.
    EXPECT_NEAR(PaletteRules::drag(Region::ring, c + QPointF(-3, 0), area, start).hue, 180, 1e-9);
    EXPECT_EQ(PaletteRules::drag(Region::none, c, area, start), start);
}

// The state reads its hue from the holder when it is attached, so the colour has to be set first.
// After that the state leads: its edits are written to the holder with the holder's alpha kept,
// and a colour set on the holder from elsewhere does not flow back.
TEST(PaletteInput, StateKeepsAlphaAndIgnoresOutsideColours) {
    ColorHolder holder;
    holder.setColor(QColor::fromRgba(0x80FF0000));
    PaletteState state;
    state.setHolder(&holder);
    EXPECT_NEAR(state.hue(), 0, 1e-9);
    state.press(125 + 105, 125, 250, 250);  // ring, hue 0
    // Only 50 below the centre, which is inside the square, yet the hue turns to 90 because the
    // press was on the ring.
    state.drag(125, 125 + 50, 250, 250);    // hue 90
    EXPECT_NEAR(state.hue(), 90, 1e-9);
    EXPECT_EQ(holder.color().alpha(), 0x80);
    state.release();
    // The square's centre sets saturation and value to 0.5, which the last check of this test
    // relies on.
    state.press(125, 125, 250, 250);  // square
    EXPECT_EQ(holder.color().alpha(), 0x80);
    state.release();

    // A press in the gap, then a drag from it, changes nothing.
    const QColor before = holder.color();
    // 100 right of the centre lies past the square's side at 68.6 and short of the ring at 105.
    // The drag then ends on the square's centre, but a drag that began in no region must not pick
    // one up on its way.
    state.press(125 + 100, 125, 250, 250);
    state.drag(125, 125, 250, 250);
    EXPECT_EQ(holder.color(), before);

    // Blue has hue 240 and full saturation, so the values 90 and 0.5 below show that the state
    // kept its own.
    holder.setColor(Qt::blue);
    EXPECT_NEAR(state.hue(), 90, 1e-9);
    EXPECT_NEAR(state.saturation(), 0.5, 1e-9);
}

// vectorToHue answers in degrees from 0 up to 360, so straight up is 270 rather than atan2's −90.
// hueToVector takes radians, a centre and a radius: π / 2 at radius 5 from (10, 10) lands 5 lower,
// at (10, 15).
TEST(PaletteGeometry, HueVectorsAndArcs) {
    EXPECT_NEAR(PaletteRules::vectorToHue({1, 0}), 0, 1e-12);
    EXPECT_NEAR(PaletteRules::vectorToHue({0, 1}), 90, 1e-12);
    EXPECT_NEAR(PaletteRules::vectorToHue({-1, 0}), 180, 1e-12);
    EXPECT_NEAR(PaletteRules::vectorToHue({0, -1}), 270, 1e-12);
    const QPointF p = PaletteRules::hueToVector({10, 10}, std::numbers::pi / 2, 5);
    EXPECT_NEAR(p.x(), 10, 1e-12);
    EXPECT_NEAR(p.y(), 15, 1e-12);
    // Clockwise (i − 0.5)° sweeping −1.5° is QPainter's −(i − 0.5)° sweeping +1.5°.
    EXPECT_EQ(PaletteRules::ringArc(0), (PaletteRules::Arc{8, 24}));
    EXPECT_EQ(PaletteRules::ringArc(90), (PaletteRules::Arc{-1432, 24}));
    const auto g = PaletteRules::geometry({250, 250});
    const double s = (125 - 28) / std::numbers::sqrt2;
    EXPECT_EQ(PaletteRules::squareThumb(g, 1, 1), QPointF(125 + s, 125 - s));
    // A quarter along a side of 2s is s / 2 from that edge, so the thumb sits s / 2 left of the
    // centre and, as value grows upwards, s / 2 below it.
    EXPECT_EQ(PaletteRules::squareThumb(g, 0.25, 0.25), QPointF(125 - s / 2, 125 + s / 2));
}

// Renders one layer off screen by calling its paint directly, without a window. The size must be
// set before painting, and the image must be cleared because a new QImage holds undefined pixels,
// while the tests read alpha 0 as "nothing drawn here".
QImage paintLayer(PaletteLayer& layer, const QSizeF& size) {
    layer.setSize(size);
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layer.paint(&painter);
    painter.end();
    return image;
}

// Compares channel by channel, alpha included, so a half covered pixel does not pass for an opaque
// one. The tolerance absorbs antialiasing and gradient rounding.
bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

TEST(PaletteLayers, PaintSquareRingAndThumbs) {
    const QSizeF area(250, 250);
    const auto g = PaletteRules::geometry(area);
    const double s = (125 - 28) / std::numbers::sqrt2;
    // An assertion rather than an expectation, since the square's sample points below are computed
    // from s and would mean nothing if it were off.
    ASSERT_NEAR(g.squareHalf, s, 1e-12);

    PaletteSquare square;
    square.setHue(120);
    const QImage shade = paintLayer(square, area);
    const auto at = [&shade](double x, double y) { return shade.pixelColor(static_cast<int>(x), static_cast<int>(y)); };
    // 6 in from the top left: mostly white, a little toward green and black.
    const double f = 6 / (2 * s);
    const QColor expectedCorner = QColor::fromRgbF(static_cast<float>((1 - f) * (1 - f)), static_cast<float>(1 - f),
                                                   static_cast<float>((1 - f) * (1 - f)));
    EXPECT_TRUE(near(at(125 - s + 6, 125 - s + 6), expectedCorner, 4)) << at(125 - s + 6, 125 - s + 6).name().toStdString();
    // Six pixels from the pure hue, green is still about 244 and red and blue about 11, which is
    // why this corner needs a tolerance of 14.
    EXPECT_TRUE(near(at(125 + s - 6, 125 - s + 6), QColor(0, 255, 0), 14)) << at(125 + s - 6, 125 - s + 6).name().toStdString();
    EXPECT_TRUE(near(at(125, 125 + s - 2), Qt::black, 8));
    EXPECT_EQ(at(125 - s - 4, 125).alpha(), 0);  // outside the square

    PaletteRing ring;
    const QImage track = paintLayer(ring, area);
    // Hue i covers the clockwise angles from i − 2 to i − 0.5: at 89° (clockwise, below the
    // centre) hue 90's colour, on the stroke's middle radius.
    const double radians = 89.0 * std::numbers::pi / 180;
    const QPointF onRing = g.centre + g.ringRadius * QPointF(std::cos(radians), std::sin(radians));
    // One degree of hue changes a channel by 255 / 60, about 4, so a tolerance of 16 accepts the
    // overlapping neighbour arcs but not a ring that runs the wrong way or starts a quarter turn
    // off.
    EXPECT_TRUE(near(track.pixelColor(onRing.toPoint()), PaletteRules::colorOf({90, 1, 1}, 1), 16))
        << track.pixelColor(onRing.toPoint()).name().toStdString();
    EXPECT_EQ(track.pixelColor(125, 125).alpha(), 0);
    EXPECT_EQ(track.pixelColor(125 + 125 - 20 - 3, 125).alpha(), 0);  // inside the stroke's inner edge
    EXPECT_GT(track.pixelColor(125 + 125 - 2, 125).alpha(), 200);     // 20 wide, out to m / 2

    // Saturation and value of 0.5 put the thumb on the square's centre, so the samples to its
    // right can be read as plain distances from (125, 125).
    PaletteSquareThumb thumb;
    thumb.setSaturation(0.5);
    thumb.setValue(0.5);
    const QImage thumbImage = paintLayer(thumb, area);
    // Radius 12 about (125, 125): white from 10.5 to 13.5, black out to 14.5 under it.
    EXPECT_TRUE(near(thumbImage.pixelColor(125 + 11, 125), Qt::white, 8)) << thumbImage.pixelColor(136, 125).name().toStdString();
    // This pixel spans 14 to 15 and the black ends at 14.5, so it is only partly covered. Its
    // alpha therefore has a low bound, while its colour must still be dark.
    const QColor rim = thumbImage.pixelColor(125 + 14, 125);
    EXPECT_TRUE(rim.red() < 40 && rim.alpha() > 60) << rim.name(QColor::HexArgb).toStdString();
    EXPECT_EQ(thumbImage.pixelColor(125, 125).alpha(), 0);
    EXPECT_EQ(thumbImage.pixelColor(125 + 16, 125).alpha(), 0);

    PaletteRingThumb ringThumb;
    ringThumb.setHue(90);
    const QImage ringThumbImage = paintLayer(ringThumb, area);
    // Hue 90 puts the thumb on the ring's middle radius, 115 below the centre. It is still white
    // 14 from its own centre, where the square's thumb already shows its dark rim.
    EXPECT_TRUE(near(ringThumbImage.pixelColor(QPoint(125 + 14, 125 + 115)), Qt::white, 40));
}

// The counters follow changes of a layer's inputs, not of its size: they are still 0 after the
// first sizing, and the ring, which is given no input here, stays at 0 through both. The lambdas
// pass each value to the layers that have a setter for it.
TEST(PaletteLayers, RepaintOnlyForTheirOwnInputs) {
    PaletteSquare square;
    PaletteSquareThumb squareThumb;
    PaletteRing ring;
    PaletteRingThumb ringThumb;
    const auto counts = [&] { return std::vector{square.repaints(), squareThumb.repaints(), ring.repaints(), ringThumb.repaints()}; };
    for (QQuickItem* item : std::initializer_list<QQuickItem*>{&square, &squareThumb, &ring, &ringThumb}) {
        item->setSize({250, 250});
    }
    const auto setHue = [&](double hue) {
        square.setHue(hue);
        ringThumb.setHue(hue);
    };
    const auto setSaturation = [&](double saturation) {
        square.setSaturation(saturation);
        squareThumb.setSaturation(saturation);
    };
    setHue(30);
    EXPECT_EQ(counts(), (std::vector{1, 0, 0, 1}));
    setSaturation(0.3);
    EXPECT_EQ(counts(), (std::vector{2, 1, 0, 1}));
    // Setting an equal value must not count, otherwise each pointer move along one axis would
    // redraw layers whose input stayed the same.
    setSaturation(0.3);  // unchanged
    EXPECT_EQ(counts(), (std::vector{2, 1, 0, 1}));
    for (QQuickItem* item : std::initializer_list<QQuickItem*>{&square, &squareThumb, &ring, &ringThumb}) {
        item->setSize({300, 300});
    }
    EXPECT_EQ(ring.repaints(), 0);
}

// Four fixed fill colours in the drawings are exchanged for scheme colours by plain text
// replacement. The match is case-sensitive, and replacements are written as six lower-case digits,
// so the last colour's alpha of 0x40 is dropped from the result.
TEST(Illustrations, RecolourPlaceholdersInOrder) {
    const IllustrationRules::SvgColors colors{QColor(0x11, 0x22, 0x33), QColor(0xAA, 0xBB, 0xCC), QColor(0, 0, 1),
                                              QColor(0xFF, 0xEE, 0xDD, 0x40)};
    struct Case {
        const char* name;
        QByteArray svg;
        QByteArray expected;
    } cases[] = {
        {"all four", R"(<a fill="#E8DEF8"/><b fill="#6750A4"/><c fill="#FDF7FF"/><d fill="#C4C7C5"/>)",
         R"(<a fill="#112233"/><b fill="#aabbcc"/><c fill="#000001"/><d fill="#ffeedd"/>)"},
        {"lower case stays", R"(<a fill="#e8def8"/>)", R"(<a fill="#e8def8"/>)"},
        {"no placeholders", R"(<svg><rect fill="#123456"/></svg>)", R"(<svg><rect fill="#123456"/></svg>)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IllustrationRules::recolorSvg(c.svg, colors), c.expected) << c.name;
    }
    // Replacements run in order on the result: a secondary container equal to the primary
    // placeholder is written lower-case and so not replaced again.
    IllustrationRules::SvgColors same = colors;
    same.secondaryContainer = QColor::fromRgba(0xFF6750A4);
    EXPECT_EQ(IllustrationRules::recolorSvg(R"(<a fill="#E8DEF8"/>)", same), QByteArray(R"(<a fill="#6750a4"/>)"));
}

// `count` points spread evenly along the outline.
std::vector<QPointF> outlineSamples(const QPainterPath& path, int count = 720) {
    std::vector<QPointF> points;
    for (int i = 0; i < count; ++i) {
        // The fraction stops short of 1, because on a closed outline 1 is the starting point again
        // and would give a duplicate.
        points.push_back(path.pointAtPercent(static_cast<double>(i) / count));
    }
    return points;
}

// Treats the samples as a closed polygon and returns the distance to its nearest side. Each point
// is projected on a side and clamped to its ends: for the side (0, 0) to (10, 0) and the point
// (12, 5), t is 1.2, cut to 1, and the distance is √29. Repeated samples make a side of length
// zero, where t = 0 avoids a division by zero. An empty outline gives infinity.
double distanceToOutline(const QPointF& point, const std::vector<QPointF>& outline) {
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < outline.size(); ++i) {
        const QPointF a = outline[i];
        const QPointF b = outline[(i + 1) % outline.size()];
        const QPointF ab = b - a;
        const double length2 = QPointF::dotProduct(ab, ab);
        const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(point - a, ab) / length2, 0.0, 1.0) : 0;
        best = std::min(best, QLineF(point, a + t * ab).length());
    }
    return best;
}

TEST(Illustrations, BackdropsAreSymmetricBoundedAndTurned) {
    const struct {
        const char* name;
        IllustrationRules::StarShape shape;
    } shapes[] = {
        {"connection", {4, 1.0, 0, 1.0, 45, 0.1}},
        {"log", {5, 0.7, 0.1, 0.5, 0, 0.8}},
        {"sharp", {6, 0, 0, 0, 10, 0.4}},
    };
    const QRectF bounds(0, 0, 200, 200);
    const QPointF centre = bounds.center();
    for (const auto& [name, shape] : shapes) {
        const QPainterPath path = IllustrationRules::roundedStar(shape, bounds);
        const auto outline = outlineSamples(path);
        double farthest = 0;
        QPointF tip;
        for (const QPointF& point : outline) {
            const double radius = QLineF(centre, point).length();
            EXPECT_LE(radius, 100 + 1e-6) << name;
            // With an inner ratio of 0 this bound is empty, so the sharp star is held by the outer
            // radius of 100 alone.
            EXPECT_GE(radius, 100 * shape.innerRatio - 1e-6) << name;
            // The small margin keeps the first of several equally far tips; without it rounding
            // could move the choice from tip to tip.
            if (radius > farthest + 1e-9) {
                farthest = radius;
                tip = point;
            }
        }
        // Symmetric under a turn by one point.
        QTransform turn;
        // QTransform applies the last call first: a point is moved to the origin, turned, and
        // moved back.
        turn.translate(centre.x(), centre.y());
        turn.rotate(360.0 / shape.points);
        turn.translate(-centre.x(), -centre.y());
        // Every 37th of the 720 samples gives 20 probes around the outline. Half a unit of slack
        // covers the difference between the curve and its sampled polygon.
        for (int i = 0; i < static_cast<int>(outline.size()); i += 37) {
            EXPECT_LT(distanceToOutline(turn.map(outline[static_cast<size_t>(i)]), outline), 0.5) << name;
        }
        // A point stands at the rotation, clockwise from straight up (or a turn by a point from it).
        const double tipAngle = std::atan2(tip.y() - centre.y(), tip.x() - centre.x()) * 180 / std::numbers::pi + 90;
        const double step = 360.0 / shape.points;
        // The double fmod brings a negative difference into 0 to step. With step 60 and rotation
        // 10, a tip at 9.8 gives −0.2 and then 59.8; the check below also measures from the other
        // end, so that counts as 0.2 off.
        const double offset = std::fmod(std::fmod(tipAngle - shape.rotation, step) + step, step);
        EXPECT_LT(std::min(offset, step - offset), 1.0) << name << " tip at " << tipAngle;
    }
}

TEST(Illustrations, AssetsLoadInQtSvgWithoutWarnings) {
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture anything.
    static QStringList warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg) {
            warnings << text;
        }
    });
    for (const char* name : {"connection", "log", "proxy", "profile", "rule", "data"}) {
        QFile file(QStringLiteral(":/assets/images/empty/%1.svg").arg(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray text = file.readAll();
        // Recolouring searches for exactly this spelling, so a drawing saved with lower-case
        // colours would keep them in each theme.
        EXPECT_TRUE(text.contains("#6750A4")) << name;  // drawn in the placeholders
        QSvgRenderer renderer(text);
        EXPECT_TRUE(renderer.isValid()) << name;
        EXPECT_EQ(renderer.defaultSize(), QSize(200, 200)) << name;
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Looks up one expected role colour by seed, brightness and variant. The fixture is parsed once
// and kept. Roles must be written as # and eight hex digits with alpha first, because fromRgba
// reads alpha from the top byte. An unknown combination throws, so a misspelt case fails the test
// instead of comparing with a default colour.
QColor fixtureRole(const std::string& seed, const std::string& brightness, const std::string& variant, const std::string& role) {
    static const auto cases = nlohmann::json::parse(readFixture("color_scheme/color_schemes.json"));
    for (const auto& c : cases) {
        if (c.at("seed") == seed && c.at("brightness") == brightness && c.at("variant") == variant) {
            const std::string hex = c.at("roles").at(role);
            return QColor::fromRgba(static_cast<QRgb>(std::stoul(hex.substr(1), nullptr, 16)));
        }
    }
    throw std::runtime_error("no fixture for " + seed);
}

// A scope combines three inputs: the seed from its own colour, the brightness from the base theme
// and the variant from the theme setting. The test changes them one at a time and expects the same
// roles object to follow each change.
TEST(ColorBoxes, PrimaryColorBoxTakesTheSchemeOfItsColour) {
    ProviderContainer state;
    // The accent is set up front but must stay without effect until the scope's colour is cleared
    // at the end.
    state.notifier(platformColorSeedsProvider).setValue(PlatformColorSeeds{std::nullopt, 0xFF795548});
    state.notifier(themeSettingProvider).update([](ThemeProps props) {
        props.primaryColor = 0xFF0000FF;  // the configured colour plays no part
        props.schemeVariant = DynamicSchemeVariant::tonalSpot;
        return props;
    });
    ColorSchemes schemes(state);
    Theme dark;
    dark.apply(std::make_shared<CommonTheme>(ColorScheme::baseline(Brightness::dark), 1.0), 0);

    ColorSchemeScope scope;
    scope.setSource(&schemes);
    scope.setBase(&dark);
    scope.setColor(QColor::fromRgba(0xFF665390));
    EXPECT_EQ(scope.roles()->primary(), fixtureRole("#FF665390", "dark", "tonalSpot", "primary"));
    EXPECT_EQ(scope.roles()->tertiary(), fixtureRole("#FF665390", "dark", "tonalSpot", "tertiary"));

    int redraws = 0;
    QObject::connect(scope.roles(), &Theme::changed, [&redraws] { ++redraws; });
    state.notifier(themeSettingProvider).update([](ThemeProps props) {
        props.schemeVariant = DynamicSchemeVariant::vibrant;
        return props;
    });
    // At least one signal, not exactly one, since a single change may be announced more than once.
    EXPECT_GE(redraws, 1);
    EXPECT_EQ(scope.roles()->primary(), fixtureRole("#FF665390", "dark", "vibrant", "primary"));

    // Nothing is called on the scope here: the base theme's own change has to reach it and switch
    // the brightness.
    dark.apply(std::make_shared<CommonTheme>(ColorScheme::baseline(Brightness::light), 1.0), 0);
    EXPECT_EQ(scope.roles()->primary(), fixtureRole("#FF665390", "light", "vibrant", "primary"));

    // Without a colour: the system accent.
    scope.setColor(QVariant());
    EXPECT_EQ(scope.roles()->primary(), fixtureRole("#FF795548", "light", "vibrant", "primary"));
}

}  // namespace
