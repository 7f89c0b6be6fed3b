/*
 * Builds the fixed type scale and holds the theme in force, through which fonts and colours are
 * derived. A new theme arrives through apply, which replaces the old one whole and then signals
 * the change. The colour methods hand over to shared helpers, and only blendDarken also reads the
 * current scheme.
 */
#include "theme/theme.h"

#include <cmath>

#include "theme/color.h"
#include "theme/color_extension.h"
#include "common/num_ext.h"

namespace {

// Line heights of the type scale as multiples of the size.
constexpr double lineHeight(double size, double line) { return line / size; }

}  // namespace

const TypeScale& TypeScale::material3() {
    static const TypeScale scale = [] {
        const auto style = [](double size, int weight, double line) {
            TextStyle s;
            s.fontSize = size;
            s.fontWeight = weight;
            // Stored as a ratio so that the line grows with the text: 24 over 16 is 1.5, and 1.5
            // times the size gives 24 back.
            s.height = lineHeight(size, line);
            return s;
        };
        TypeScale t;
        t.displayLarge = style(57, 400, 64);
        t.displayMedium = style(45, 400, 52);
        t.displaySmall = style(36, 400, 44);
        t.headlineLarge = style(32, 400, 40);
        t.headlineMedium = style(28, 400, 36);
        t.headlineSmall = style(24, 400, 32);
        t.titleLarge = style(22, 400, 28);
        t.titleMedium = style(16, 500, 24);
        t.titleSmall = style(14, 500, 20);
        t.bodyLarge = style(16, 400, 24);
        t.bodyMedium = style(14, 400, 20);
        t.bodySmall = style(12, 400, 16);
        t.labelLarge = style(14, 500, 20);
        t.labelMedium = style(12, 500, 16);
        t.labelSmall = style(11, 500, 16);
        return t;
    }();
    return scale;
}

// Starting with a baseline light theme at scale 1 keeps the pointer non-null before the first
// apply, since the methods below dereference it unchecked.
Theme::Theme(QObject* parent)
    : QObject(parent), _theme(std::make_shared<CommonTheme>(ColorScheme::baseline(Brightness::light), 1.0)) {}

void Theme::apply(std::shared_ptr<CommonTheme> theme, double titleSmallHeight) {
    // A null theme is ignored entirely: the old theme and title height stay, and no signal goes
    // out.
    if (!theme) {
        return;
    }
    // Both values are stored before the signal, so directly connected slots read the new pair.
    _theme = std::move(theme);
    _titleSmallHeight = titleSmallHeight;
    emit changed();
}

double Theme::apFactor() const { return NumExt::ap(1, textScaleFactor()); }

double Theme::mApFactor() const { return NumExt::mAp(1, textScaleFactor()); }

QFont Theme::font(const TextStyle& style) const {
    QFont out;
    // Pixel sizes are whole numbers here, so 11 at scale 1.25 is 13.75 and becomes 14. The style's
    // family and line height are not carried over.
    out.setPixelSize(static_cast<int>(std::lround(style.fontSize.value_or(14) * _theme->textScaleFactor())));
    out.setWeight(static_cast<QFont::Weight>(style.fontWeight.value_or(400)));
    return out;
}

QColor Theme::opacity0(const QColor& color) const { return ColorExtension::opacity0(color); }
QColor Theme::opacity10(const QColor& color) const { return ColorExtension::opacity10(color); }
QColor Theme::opacity15(const QColor& color) const { return ColorExtension::opacity15(color); }
QColor Theme::opacity30(const QColor& color) const { return ColorExtension::opacity30(color); }
QColor Theme::opacity38(const QColor& color) const { return ColorExtension::opacity38(color); }
QColor Theme::opacity50(const QColor& color) const { return ColorExtension::opacity50(color); }
QColor Theme::opacity60(const QColor& color) const { return ColorExtension::opacity60(color); }
QColor Theme::opacity80(const QColor& color) const { return ColorExtension::opacity80(color); }
// The leading colons are needed: a plain darken would find this method itself.
QColor Theme::darken(const QColor& color, int amount) const { return ::darken(color, amount); }
QColor Theme::blendDarken(const QColor& color, double amount) const {
    return ColorExtension::blendDarken(color, _theme->scheme().brightness, amount);
}
QString Theme::hex(const QColor& color) const { return ColorExtension::hex(color); }
