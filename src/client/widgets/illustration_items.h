/*
 * Declares two painted items for QML whose properties drive their repainting. The SVG item holds
 * its inputs, a load status and a parsed renderer, and each input setter leads to a load or a
 * redraw. The star item keeps its geometry in one StarShape, which the shape setters change
 * through a shared template and paint() turns into a path.
 */
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtQuick/QQuickPaintedItem>
#include <QtSvg/QSvgRenderer>

#include "widgets/illustration_rules.h"
#include "widgets/svg_assets.h"

class Theme;

// An SVG asset drawn in the colours of `roles` (IllustrationRules::recolorSvg), redrawn when
// the roles change. While the asset's text is being read it is an empty 200 × 200 box; when it
// cannot be read its status is Error and it draws nothing (the QML shows the error icon).
class ThemeAwareSvg : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(SvgAssets* assets READ assets WRITE setAssets NOTIFY assetsChanged)
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Theme* roles READ roles WRITE setRoles NOTIFY rolesChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    // Registered with Q_ENUM so QML can compare the status by name; paint() renders in Ready
    // alone.
    enum Status { Loading, Ready, Error };
    Q_ENUM(Status)

    explicit ThemeAwareSvg(QQuickItem* parent = nullptr);

    SvgAssets* assets() const { return _assets; }
    void setAssets(SvgAssets* assets);
    QString source() const { return _source; }
    void setSource(const QString& source);
    Theme* roles() const { return _roles; }
    void setRoles(Theme* roles);
    Status status() const { return _status; }

    void paint(QPainter* painter) override;

signals:
    void assetsChanged();
    void sourceChanged();
    void rolesChanged();
    void statusChanged();

private:
    void request();
    void onLoaded(const QString& path, bool ok);
    void redraw();
    void setStatus(Status status);

    // A QPointer turns null when the object is destroyed elsewhere, so the null checks in
    // request() and redraw() also cover a store or theme that is gone. This item does not own
    // either of them.
    QPointer<SvgAssets> _assets;
    QString _source;
    QPointer<Theme> _roles;
    // Starts as Loading even before a source is set, which matches the placeholder size given by
    // the constructor.
    Status _status = Loading;
    // Holds the last parsed drawing; it may be out of date while the status is not Ready, which is
    // why paint() checks the status first.
    QSvgRenderer _renderer;
};

// The rounded star behind an illustration (IllustrationRules::roundedStar), filled with
// `color` over the item's whole box.
class StarBackdrop : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(int points READ points WRITE setPoints NOTIFY shapeChanged)
    Q_PROPERTY(double pointRounding READ pointRounding WRITE setPointRounding NOTIFY shapeChanged)
    Q_PROPERTY(double valleyRounding READ valleyRounding WRITE setValleyRounding NOTIFY shapeChanged)
    Q_PROPERTY(double squash READ squash WRITE setSquash NOTIFY shapeChanged)
    Q_PROPERTY(double starRotation READ starRotation WRITE setStarRotation NOTIFY shapeChanged)
    Q_PROPERTY(double innerRatio READ innerRatio WRITE setInnerRatio NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit StarBackdrop(QQuickItem* parent = nullptr);

    int points() const { return _shape.points; }
    // The value is stored as given and limited only when the path is built: setPoints(1) reads
    // back as 1, yet the star is drawn with 3 points.
    void setPoints(int points) { setShape(&IllustrationRules::StarShape::points, points); }
    double pointRounding() const { return _shape.pointRounding; }
    void setPointRounding(double value) { setShape(&IllustrationRules::StarShape::pointRounding, value); }
    double valleyRounding() const { return _shape.valleyRounding; }
    void setValleyRounding(double value) { setShape(&IllustrationRules::StarShape::valleyRounding, value); }
    double squash() const { return _shape.squash; }
    void setSquash(double value) { setShape(&IllustrationRules::StarShape::squash, value); }
    double starRotation() const { return _shape.rotation; }
    void setStarRotation(double value) { setShape(&IllustrationRules::StarShape::rotation, value); }
    double innerRatio() const { return _shape.innerRatio; }
    void setInnerRatio(double value) { setShape(&IllustrationRules::StarShape::innerRatio, value); }
    QColor color() const { return _color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();
    void colorChanged();

private:
    // Takes a pointer to the member to change, so one body serves the int and the double fields; T
    // is deduced from both arguments, which must therefore agree. An equal value returns early,
    // which stops needless repaints and signals. The single shapeChanged makes bindings on every
    // shape property re-evaluate, whichever field changed.
    template <typename T>
    void setShape(T IllustrationRules::StarShape::*field, T value) {
        if (_shape.*field == value) {
            return;
        }
        _shape.*field = value;
        emit shapeChanged();
        update();
    }

    IllustrationRules::StarShape _shape;
    QColor _color;
};
