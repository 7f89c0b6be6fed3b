/*
 * Turns pointer input into a colour and paints the palette from it. PaletteState passes presses
 * and drags to PaletteRules, keeps the resulting hue, saturation and value, signals what changed
 * and writes the colour into its ColorHolder. The layers take the same numbers as properties and
 * work out their geometry from their own size, so input and drawing agree only when both use the
 * same area. A drag counts only between a press that hit a region and the release.
 */
#include "widgets/palette_items.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>

#include "widgets/kit_drawing.h"

namespace {

// A thumb: a black ring under a thinner white one, so it shows on any colour.
constexpr double THUMB_OUTER_STROKE = 5;
constexpr double THUMB_INNER_STROKE = 3;

// Both strokes are centred on the same circle, 5 wide and then 3 wide, so 1 unit of black stays
// visible on each side of the white. The black one has to be drawn first.
void paintThumb(QPainter* painter, const QPointF& centre, double radius) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Qt::black, THUMB_OUTER_STROKE));
    painter->drawEllipse(centre, radius, radius);
    painter->setPen(QPen(Qt::white, THUMB_INNER_STROKE));
    painter->drawEllipse(centre, radius, radius);
}

}  // namespace

void ColorHolder::setColor(const QColor& color) {
    // An equal colour is not announced, which keeps bindings from running for nothing.
    if (_color == color) {
        return;
    }
    _color = color;
    emit colorChanged();
}

void PaletteState::setHolder(ColorHolder* holder) {
    if (_holder == holder) {
        return;
    }
    _holder = holder;
    // Clearing the holder keeps the last hue, saturation and value, so the palette goes on showing
    // them.
    if (_holder) {
        _hsv = PaletteRules::hsvOf(_holder->color());
        emit hueChanged();
        emit shadeChanged();
    }
    emit holderChanged();
}

void PaletteState::press(double x, double y, double width, double height) {
    const auto input = PaletteRules::press({x, y}, {width, height}, _hsv);
    // Stored even when it is none, so a press outside both regions makes the drags that follow do
    // nothing.
    _region = input.region;
    if (input.region != PaletteRules::Region::none) {
        take(input.hsv);
    }
}

void PaletteState::drag(double x, double y, double width, double height) {
    if (_region != PaletteRules::Region::none) {
        take(PaletteRules::drag(_region, {x, y}, {width, height}, _hsv));
    }
}

void PaletteState::release() { _region = PaletteRules::Region::none; }

// Both comparisons must come before `_hsv` is overwritten, and the signals after it, so that
// handlers read the new values. The numbers are kept here rather than read back from the holder,
// because a colour can lose them: at value 0 every hue is black, yet `_hsv` still has the hue when
// the value rises again.
void PaletteState::take(const PaletteRules::Hsv& next) {
    const bool hue = next.hue != _hsv.hue;
    const bool shade = next.saturation != _hsv.saturation || next.value != _hsv.value;
    _hsv = next;
    if (hue) {
        emit hueChanged();
    }
    if (shade) {
        emit shadeChanged();
    }
    if (_holder) {
        // Only the alpha comes from the holder: one at 0.5 stays half transparent whatever is
        // picked.
        _holder->setColor(PaletteRules::colorOf(_hsv, _holder->color().alphaF()));
    }
}

PaletteLayer::PaletteLayer(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void PaletteLayer::set(double& field, double value) {
    if (field == value) {
        return;
    }
    field = value;
    repaint();
}

void PaletteLayer::repaint() {
    ++_repaints;
    emit repaintsChanged();
    update();
}

void PaletteSquare::paint(QPainter* painter) {
    const auto g = PaletteRules::geometry(size());
    const double s = g.squareHalf;
    const QRectF square(g.centre.x() - s, g.centre.y() - s, 2 * s, 2 * s);
    QPolygonF outline;
    // The outline's points are moved by the square's top left corner, as the shape is computed
    // from width and height alone.
    for (const QVariant& point : KitDrawing().superellipse(square.width(), square.height(), PaletteRules::CORNER_RADIUS)) {
        outline << point.toPointF() + square.topLeft();
    }
    QPainterPath path;
    path.addPolygon(outline);
    painter->setRenderHint(QPainter::Antialiasing);
    QLinearGradient across(square.topLeft(), square.topRight());
    across.setColorAt(0, Qt::white);
    across.setColorAt(1, PaletteRules::colorOf({_hue, 1, 1}, 1));
    painter->fillPath(path, across);
    // Black laid over the first gradient scales it down: halfway across and halfway down, the
    // colour has saturation 0.5 and value 0.5. This matches what PaletteRules reads from a press
    // there.
    QLinearGradient down(square.topLeft(), square.bottomLeft());
    down.setColorAt(0, Qt::transparent);
    down.setColorAt(1, Qt::black);
    painter->fillPath(path, down);
}

void PaletteSquareThumb::paint(QPainter* painter) {
    const auto g = PaletteRules::geometry(size());
    paintThumb(painter, PaletteRules::squareThumb(g, saturation(), value()), PaletteRules::SQUARE_THUMB_RADIUS);
}

void PaletteRing::paint(QPainter* painter) {
    const auto g = PaletteRules::geometry(size());
    const double r = g.ringRadius;
    const QRectF circle(g.centre.x() - r, g.centre.y() - r, 2 * r, 2 * r);
    painter->setRenderHint(QPainter::Antialiasing);
    // Later arcs paint over the end of earlier ones, as each spans 1.5° but starts only 1° further
    // on. Flat caps keep the strokes from reaching past their angles.
    for (int hue = 0; hue < PaletteRules::HUE_STEPS; ++hue) {
        painter->setPen(QPen(PaletteRules::colorOf({static_cast<double>(hue), 1, 1}, 1), PaletteRules::TRACK_WIDTH,
                             Qt::SolidLine, Qt::FlatCap));
        const auto arc = PaletteRules::ringArc(hue);
        painter->drawArc(circle, arc.start, arc.span);
    }
}

void PaletteRingThumb::paint(QPainter* painter) {
    paintThumb(painter, PaletteRules::ringThumb(PaletteRules::geometry(size()), _hue), PaletteRules::RING_THUMB_RADIUS);
}
