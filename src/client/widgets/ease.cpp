/*
 * Builds each curve as a flat list of six numbers (two control points and the end point) and turns
 * such lists into Qt easing curves. The same lists serve QML animations directly and valueAt here,
 * so both follow one shape.
 */
#include "widgets/ease.h"

#include <QtCore/QPointF>

namespace {

QVariantList cubic(double x1, double y1, double x2, double y2) { return {x1, y1, x2, y2, 1.0, 1.0}; }

}  // namespace

QVariantList Ease::easeOut() { return cubic(0, 0, 0.58, 1); }
QVariantList Ease::easeOutCubic() { return cubic(0.215, 0.61, 0.355, 1); }
QVariantList Ease::easeInOut() { return cubic(0.42, 0, 0.58, 1); }
QVariantList Ease::easeOutBack() { return cubic(0.175, 0.885, 0.32, 1.275); }
QVariantList Ease::easeInBack() { return cubic(0.6, -0.28, 0.735, 0.045); }
QVariantList Ease::ease() { return cubic(0.25, 0.1, 0.25, 1); }
QVariantList Ease::standardDecelerate() { return cubic(0, 0, 0, 1); }

QEasingCurve Ease::curve(const QVariantList& points) {
    QEasingCurve out(QEasingCurve::BezierSpline);
    // Each six numbers make one segment and an incomplete tail is ignored: 8 numbers give one
    // segment, 5 give none.
    for (qsizetype i = 0; i + 5 < points.size(); i += 6) {
        out.addCubicBezierSegment(QPointF(points[i].toDouble(), points[i + 1].toDouble()),
                                  QPointF(points[i + 2].toDouble(), points[i + 3].toDouble()),
                                  QPointF(points[i + 4].toDouble(), points[i + 5].toDouble()));
    }
    return out;
}

double Ease::valueAt(const QVariantList& points, double progress) const { return curve(points).valueForProgress(progress); }
