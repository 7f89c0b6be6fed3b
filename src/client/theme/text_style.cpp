#include "theme/text_style.h"

#include <cmath>

namespace {

// Opacities of the light and lighter variants.
constexpr double LIGHT_OPACITY = 0.8;
constexpr double LIGHTER_OPACITY = 0.6;
// Weight of bold text.
constexpr int BOLD_WEIGHT = 700;

TextStyle withOpacity(TextStyle style, double opacity) {
    if (style.color) {
        style.color->setAlpha(static_cast<int>(std::lround(opacity * 255)));
    }
    return style;
}

}  // namespace

QFont TextStyle::font(double scale) const {
    QFont out;
    if (fontFamily) {
        out.setFamily(*fontFamily);
    }
    if (fontSize) {
        // Point sizes stand for pixels here: the metrics are taken at 72 dots per inch.
        out.setPointSizeF(*fontSize * scale);
    }
    if (fontWeight) {
        out.setWeight(static_cast<QFont::Weight>(*fontWeight));
    }
    return out;
}

namespace TextStyleExtension {

TextStyle adjustSize(const TextStyle& style, double step) {
    Q_ASSERT(style.fontSize);
    TextStyle out = style;
    if (out.fontSize) {
        *out.fontSize += step;
    }
    return out;
}

TextStyle toLight(const TextStyle& style) { return withOpacity(style, LIGHT_OPACITY); }

TextStyle toLighter(const TextStyle& style) { return withOpacity(style, LIGHTER_OPACITY); }

TextStyle toBold(const TextStyle& style) {
    TextStyle out = style;
    out.fontWeight = BOLD_WEIGHT;
    return out;
}

TextStyle toJetBrainsMono(const TextStyle& style) {
    TextStyle out = style;
    out.fontFamily = QStringLiteral("JetBrainsMono");
    return out;
}

}  // namespace TextStyleExtension
