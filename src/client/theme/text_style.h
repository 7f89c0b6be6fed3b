#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <optional>

// How a piece of text is drawn: the parts the screens set, each optional (unset parts come
// from the surrounding style). Sizes are logical pixels.
struct TextStyle {
    std::optional<QString> fontFamily;
    std::optional<double> fontSize;
    // CSS weights, 100 to 900.
    std::optional<int> fontWeight;
    std::optional<QColor> color;
    // Line height as a multiple of the font size; none takes the font's own line height.
    std::optional<double> height;

    bool operator==(const TextStyle&) const = default;

    // The font to lay the text out with, its size multiplied by `scale`.
    QFont font(double scale = 1.0) const;
};

namespace TextStyleExtension {

// A copy with the font size plus `step`; the style must have a size (unchanged otherwise).
TextStyle adjustSize(const TextStyle& style, double step);
// A copy with the colour at 80 % opacity; a style without colour stays as it is.
TextStyle toLight(const TextStyle& style);
// A copy with the colour at 60 % opacity.
TextStyle toLighter(const TextStyle& style);
// A copy with weight 700.
TextStyle toBold(const TextStyle& style);
// A copy in the "JetBrainsMono" family.
TextStyle toJetBrainsMono(const TextStyle& style);

}  // namespace TextStyleExtension
