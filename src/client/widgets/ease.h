#pragma once

#include <QtCore/QEasingCurve>
#include <QtCore/QObject>
#include <QtCore/QVariantList>

// The kit's motion curves as cubic Béziers from (0, 0) to (1, 1), for QML as
// `easing { type: Easing.BezierSpline; bezierCurve: Ease.easeOut }`: each list holds the two
// control points and the end point.
class Ease : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList easeOut READ easeOut CONSTANT)
    Q_PROPERTY(QVariantList easeOutCubic READ easeOutCubic CONSTANT)
    Q_PROPERTY(QVariantList easeInOut READ easeInOut CONSTANT)
    Q_PROPERTY(QVariantList easeOutBack READ easeOutBack CONSTANT)
    Q_PROPERTY(QVariantList easeInBack READ easeInBack CONSTANT)
    Q_PROPERTY(QVariantList ease READ ease CONSTANT)
    Q_PROPERTY(QVariantList standardDecelerate READ standardDecelerate CONSTANT)

public:
    using QObject::QObject;

    static QVariantList easeOut();
    static QVariantList easeOutCubic();
    static QVariantList easeInOut();
    static QVariantList easeOutBack();
    static QVariantList easeInBack();
    static QVariantList ease();
    static QVariantList standardDecelerate();

    // The curve a list describes, as QML's animations build it.
    static QEasingCurve curve(const QVariantList& points);
    // The curve's value at `progress` (0..1), for animations that run a curve backwards.
    Q_INVOKABLE double valueAt(const QVariantList& points, double progress) const;
};
