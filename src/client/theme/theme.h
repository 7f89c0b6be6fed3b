/*
 * Exposes the current CommonTheme to QML as bindable colours, fonts and scale factors. A Theme
 * shares ownership of one build, and its colour getters read through that build on each call, so
 * the class keeps no colour of its own that could go stale. Font getters start from the unscaled
 * styles in TypeScale and turn them into a QFont through one private helper. apply() swaps in a
 * build together with its measured line height, and a single signal then tells bindings and C++
 * listeners to read everything again.
 */
#pragma once

#include <QtCore/QObject>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <memory>

#include "theme/common_theme.h"
#include "theme/text_style.h"

// Material 3's type scale: size, weight and line height of each text role, before the text
// scale.
struct TypeScale {
    // A TextStyle's fontSize is optional, so code that reads a size straight from a role needs a
    // fallback for an empty one, as bodyLargeSize() has.
    TextStyle displayLarge;
    TextStyle displayMedium;
    TextStyle displaySmall;
    TextStyle headlineLarge;
    TextStyle headlineMedium;
    TextStyle headlineSmall;
    TextStyle titleLarge;
    TextStyle titleMedium;
    TextStyle titleSmall;
    TextStyle bodyLarge;
    TextStyle bodyMedium;
    TextStyle bodySmall;
    TextStyle labelLarge;
    TextStyle labelMedium;
    TextStyle labelSmall;

    // Static because the scale depends on neither the scheme nor the text scale. The font getters
    // take one role from it on each read and scale only their own result, so the table can be
    // shared by every Theme.
    static const TypeScale& material3();
};

// The theme as QML sees it: the colour roles of the current scheme, the derived colours of the
// current CommonTheme, the text scale and the type scale's fonts (pixel sizes already scaled).
// The theme manager applies each build; every property changes together through `changed`.
class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(double textScaleFactor READ textScaleFactor NOTIFY changed)
    // NumExt::ap's and NumExt::mAp's factors at the text scale: sizes multiply by them.
    Q_PROPERTY(double apFactor READ apFactor NOTIFY changed)
    Q_PROPERTY(double mApFactor READ mApFactor NOTIFY changed)
    // The height of one line of title-small text as the build's Measure measured it.
    Q_PROPERTY(double titleSmallHeight READ titleSmallHeight NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY changed)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor onError READ onError NOTIFY changed)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY changed)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY changed)
    Q_PROPERTY(QColor onInverseSurface READ onInverseSurface NOTIFY changed)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY changed)
    Q_PROPERTY(QColor darken3PrimaryContainer READ darken3PrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor darken2SecondaryContainer READ darken2SecondaryContainer NOTIFY changed)
    // Material's fixed green and red, the same in every scheme (a fast and a failed delay).
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QFont displayLarge READ displayLarge NOTIFY changed)
    Q_PROPERTY(QFont displayMedium READ displayMedium NOTIFY changed)
    Q_PROPERTY(QFont displaySmall READ displaySmall NOTIFY changed)
    Q_PROPERTY(QFont headlineLarge READ headlineLarge NOTIFY changed)
    Q_PROPERTY(QFont headlineMedium READ headlineMedium NOTIFY changed)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall NOTIFY changed)
    Q_PROPERTY(QFont titleLarge READ titleLarge NOTIFY changed)
    Q_PROPERTY(QFont titleMedium READ titleMedium NOTIFY changed)
    Q_PROPERTY(QFont titleSmall READ titleSmall NOTIFY changed)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge NOTIFY changed)
    // The body-large size before the text scale, for sizes scaled by a rule of their own.
    Q_PROPERTY(double bodyLargeSize READ bodyLargeSize NOTIFY changed)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium NOTIFY changed)
    Q_PROPERTY(QFont bodySmall READ bodySmall NOTIFY changed)
    Q_PROPERTY(QFont labelLarge READ labelLarge NOTIFY changed)
    Q_PROPERTY(QFont labelMedium READ labelMedium NOTIFY changed)
    Q_PROPERTY(QFont labelSmall READ labelSmall NOTIFY changed)

public:
    // Starts with Material 3's light baseline at the normal text size.
    explicit Theme(QObject* parent = nullptr);

    // Takes the colours and the text scale of a new build, with the build's measured height of
    // a title-small line.
    void apply(std::shared_ptr<CommonTheme> theme, double titleSmallHeight);
    // The reference points into the build held at this moment. apply() can release that build, so
    // read current() again after `changed` instead of keeping the reference.
    const CommonTheme& current() const { return *_theme; }

    // Comes from the same scheme as the colours below, so it can't disagree with them, even while
    // listeners of `changed` are running.
    bool dark() const { return _theme->scheme().isDark(); }
    double textScaleFactor() const { return _theme->textScaleFactor(); }
    double apFactor() const;
    double mApFactor() const;
    // Stored beside the build, not computed from it. Whoever applies a build has to pass the
    // height measured for that same build, or this value and the fonts disagree. Layout code must
    // cope with 0, the value before any measurement.
    double titleSmallHeight() const { return _titleSmallHeight; }
    QColor primary() const { return _theme->scheme().primary; }
    QColor onPrimary() const { return _theme->scheme().onPrimary; }
    // Asks a scheme method, not a plain field as onPrimaryContainer() does; secondaryContainer()
    // and surfaceContainer() work the same way. C++ code that must match the colour QML shows has
    // to call the same scheme method.
    QColor primaryContainer() const { return _theme->scheme().primaryContainerOrPrimary(); }
    QColor onPrimaryContainer() const { return _theme->scheme().onPrimaryContainer; }
    QColor secondary() const { return _theme->scheme().secondary; }
    QColor onSecondary() const { return _theme->scheme().onSecondary; }
    QColor secondaryContainer() const { return _theme->scheme().secondaryContainerOrSecondary(); }
    QColor onSecondaryContainer() const { return _theme->scheme().onSecondaryContainer; }
    QColor tertiary() const { return _theme->scheme().tertiary; }
    QColor onTertiary() const { return _theme->scheme().onTertiary; }
    QColor tertiaryContainer() const { return _theme->scheme().tertiaryContainer; }
    QColor onTertiaryContainer() const { return _theme->scheme().onTertiaryContainer; }
    QColor error() const { return _theme->scheme().error; }
    QColor onError() const { return _theme->scheme().onError; }
    QColor errorContainer() const { return _theme->scheme().errorContainer; }
    QColor onErrorContainer() const { return _theme->scheme().onErrorContainer; }
    QColor surface() const { return _theme->scheme().surface; }
    QColor onSurface() const { return _theme->scheme().onSurface; }
    QColor onSurfaceVariant() const { return _theme->scheme().onSurfaceVariant; }
    QColor surfaceContainerLowest() const { return _theme->scheme().surfaceContainerLowest; }
    QColor surfaceContainerLow() const { return _theme->scheme().surfaceContainerLow; }
    QColor surfaceContainer() const { return _theme->scheme().surfaceContainerOrSurface(); }
    QColor surfaceContainerHigh() const { return _theme->scheme().surfaceContainerHigh; }
    QColor surfaceContainerHighest() const { return _theme->scheme().surfaceContainerHighest; }
    QColor outline() const { return _theme->scheme().outline; }
    QColor outlineVariant() const { return _theme->scheme().outlineVariant; }
    QColor shadow() const { return _theme->scheme().shadow; }
    QColor scrim() const { return _theme->scheme().scrim; }
    QColor inverseSurface() const { return _theme->scheme().inverseSurface; }
    QColor onInverseSurface() const { return _theme->scheme().onInverseSurface; }
    QColor inversePrimary() const { return _theme->scheme().inversePrimary; }
    // This colour and the next come from the CommonTheme itself, not from its scheme. That is why
    // a Theme takes a whole CommonTheme even where a caller, such as ColorSchemeScope, starts with
    // just a scheme.
    QColor darken3PrimaryContainer() const { return _theme->darken3PrimaryContainer(); }
    QColor darken2SecondaryContainer() const { return _theme->darken2SecondaryContainer(); }
    // fromRgba reads 0xAARRGGBB, so the leading FF is alpha: the result is opaque with red 76,
    // green 175 and blue 80. fromRgb would ignore that byte.
    static QColor green() { return QColor::fromRgba(0xFF4CAF50); }
    // Opaque with red 244, green 67 and blue 54. Like green() it reads no member, which is what
    // allows the property to be CONSTANT; a version that depended on the scheme would need
    // `changed`.
    static QColor red() { return QColor::fromRgba(0xFFF44336); }
    // Each read of a font property builds a new QFont from the unscaled role, so a new text scale
    // needs no refresh beyond `changed`. C++ code that uses a font repeatedly can keep its own
    // copy until that signal.
    QFont displayLarge() const { return font(TypeScale::material3().displayLarge); }
    QFont displayMedium() const { return font(TypeScale::material3().displayMedium); }
    QFont displaySmall() const { return font(TypeScale::material3().displaySmall); }
    QFont headlineLarge() const { return font(TypeScale::material3().headlineLarge); }
    QFont headlineMedium() const { return font(TypeScale::material3().headlineMedium); }
    QFont headlineSmall() const { return font(TypeScale::material3().headlineSmall); }
    QFont titleLarge() const { return font(TypeScale::material3().titleLarge); }
    QFont titleMedium() const { return font(TypeScale::material3().titleMedium); }
    QFont titleSmall() const { return font(TypeScale::material3().titleSmall); }
    QFont bodyLarge() const { return font(TypeScale::material3().bodyLarge); }
    // Falls back to 14 when the role names no size. The value skips font(), so no text scale is in
    // it: the caller must apply one factor itself, whereas the size inside bodyLarge() is used as
    // it is.
    double bodyLargeSize() const { return TypeScale::material3().bodyLarge.fontSize.value_or(14); }
    QFont bodyMedium() const { return font(TypeScale::material3().bodyMedium); }
    QFont bodySmall() const { return font(TypeScale::material3().bodySmall); }
    QFont labelLarge() const { return font(TypeScale::material3().labelLarge); }
    QFont labelMedium() const { return font(TypeScale::material3().labelMedium); }
    QFont labelSmall() const { return font(TypeScale::material3().labelSmall); }

    // The colour helpers, for QML.
    Q_INVOKABLE QColor opacity0(const QColor& color) const;
    // These helpers have no notify signal. A QML binding that calls one is evaluated again because
    // a property it passes in, such as `primary`, has changed; a colour copied into a plain
    // JavaScript variable would not follow the theme.
    Q_INVOKABLE QColor opacity10(const QColor& color) const;
    Q_INVOKABLE QColor opacity15(const QColor& color) const;
    Q_INVOKABLE QColor opacity30(const QColor& color) const;
    Q_INVOKABLE QColor opacity38(const QColor& color) const;
    Q_INVOKABLE QColor opacity50(const QColor& color) const;
    Q_INVOKABLE QColor opacity60(const QColor& color) const;
    Q_INVOKABLE QColor opacity80(const QColor& color) const;
    // The amount is a whole number, 10 if QML leaves it out, and a fraction passed from QML is
    // lost: 2.5 arrives as 2. blendDarken() takes a double and keeps it.
    Q_INVOKABLE QColor darken(const QColor& color, int amount = 10) const;
    Q_INVOKABLE QColor blendDarken(const QColor& color, double amount) const;
    Q_INVOKABLE QString hex(const QColor& color) const;

signals:
    // Carries no value: one emission makes QML read again every bound property except the CONSTANT
    // `green` and `red`. CardStyle and ColorSchemeScope also recompute from a Theme when it fires,
    // so both the build and the line height must be in place before it is emitted.
    void changed();

private:
    // The one place where a role becomes a QFont, shared by all the font getters. It is a member
    // because the text scale belongs to the current build. Pass styles unscaled, or the scale
    // counts twice.
    QFont font(const TextStyle& style) const;

    // Must hold a build from construction on, because the inline getters dereference it without a
    // check. Ownership is shared, so whoever made the build may keep or drop its own pointer.
    std::shared_ptr<CommonTheme> _theme;
    // None measured before the first build.
    double _titleSmallHeight = 0;
};
