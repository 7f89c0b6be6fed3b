#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtQuick/QQuickPaintedItem>

#include "widgets/palette_rules.h"

// An observable colour: the palette writes every change into it, its owner reads it.
class ColorHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    using QObject::QObject;
    QColor color() const { return _color; }
    void setColor(const QColor& color);

signals:
    void colorChanged();

private:
    QColor _color;
};

// The palette's own hue, saturation and value and its pointer input (PaletteRules::press and
// drag over an area of the given size). They start from the holder's colour when it is first
// given; later colours set into the holder from outside do not move them. Each change is
// written into the holder with the holder's alpha.
class PaletteState : public QObject {
    Q_OBJECT
    Q_PROPERTY(ColorHolder* holder READ holder WRITE setHolder NOTIFY holderChanged)
    Q_PROPERTY(double hue READ hue NOTIFY hueChanged)
    Q_PROPERTY(double saturation READ saturation NOTIFY shadeChanged)
    Q_PROPERTY(double value READ value NOTIFY shadeChanged)

public:
    using QObject::QObject;

    ColorHolder* holder() const { return _holder; }
    void setHolder(ColorHolder* holder);
    double hue() const { return _hsv.hue; }
    double saturation() const { return _hsv.saturation; }
    double value() const { return _hsv.value; }

    Q_INVOKABLE void press(double x, double y, double width, double height);
    Q_INVOKABLE void drag(double x, double y, double width, double height);
    Q_INVOKABLE void release();

signals:
    void holderChanged();
    void hueChanged();
    void shadeChanged();

private:
    void take(const PaletteRules::Hsv& next);

    QPointer<ColorHolder> _holder;
    PaletteRules::Hsv _hsv;
    PaletteRules::Region _region = PaletteRules::Region::none;
};

// The palette's layers: each draws over the whole area and asks for a repaint only when one of
// its own inputs changes (`repaints` counts the asks, a resize aside).
class PaletteLayer : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(int repaints READ repaints NOTIFY repaintsChanged)

public:
    explicit PaletteLayer(QQuickItem* parent = nullptr);
    int repaints() const { return _repaints; }

signals:
    void repaintsChanged();

protected:
    // Sets `field` and repaints when it changed.
    void set(double& field, double value);
    void repaint();

private:
    int _repaints = 0;
};

// A layer drawn from saturation and value.
class PaletteShadeLayer : public PaletteLayer {
    Q_OBJECT
    Q_PROPERTY(double saturation READ saturation WRITE setSaturation)
    Q_PROPERTY(double value READ value WRITE setValue)

public:
    using PaletteLayer::PaletteLayer;
    double saturation() const { return _saturation; }
    void setSaturation(double saturation) { set(_saturation, saturation); }
    double value() const { return _value; }
    void setValue(double value) { set(_value, value); }

private:
    double _saturation = 0;
    double _value = 0;
};

// The square: white to the hue's pure colour left to right, then transparent to black top to
// bottom, corners of the kit's superellipse. It repaints when the hue, saturation or value
// change.
class PaletteSquare : public PaletteShadeLayer {
    Q_OBJECT
    Q_PROPERTY(double hue READ hue WRITE setHue)

public:
    using PaletteShadeLayer::PaletteShadeLayer;
    double hue() const { return _hue; }
    void setHue(double hue) { set(_hue, hue); }
    void paint(QPainter* painter) override;

private:
    double _hue = 0;
};

class PaletteSquareThumb : public PaletteShadeLayer {
    Q_OBJECT

public:
    using PaletteShadeLayer::PaletteShadeLayer;
    void paint(QPainter* painter) override;
};

// The hue ring: one arc per whole hue; it depends on the size alone.
class PaletteRing : public PaletteLayer {
    Q_OBJECT

public:
    using PaletteLayer::PaletteLayer;
    void paint(QPainter* painter) override;
};

class PaletteRingThumb : public PaletteLayer {
    Q_OBJECT
    Q_PROPERTY(double hue READ hue WRITE setHue)

public:
    using PaletteLayer::PaletteLayer;
    double hue() const { return _hue; }
    void setHue(double hue) { set(_hue, hue); }
    void paint(QPainter* painter) override;

private:
    double _hue = 0;
};
