#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariantList>
#include <QtGui/QFont>

// Drawing helpers of the kit for QML: fonts that fall back to the colour emoji font, and the
// outline of the kit's superellipse corners.
class KitDrawing : public QObject {
    Q_OBJECT

public:
    // The family that draws emoji in colour.
    static constexpr auto EMOJI_FAMILY = "Noto Color Emoji";

    using QObject::QObject;

    // `font` with the colour emoji font after its own family, so emoji runs are drawn in it.
    Q_INVOKABLE QFont withEmoji(const QFont& font) const;
    // A closed outline of a w × h box whose corners are superellipses reaching `radius` along
    // each side, moved `inset` inwards (half a stroke width keeps a border inside): a list of
    // points for PathPolyline.
    Q_INVOKABLE QVariantList superellipse(double width, double height, double radius, double inset = 0) const;
};
