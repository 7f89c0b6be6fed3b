#pragma once

#include <QtGui/QRgb>

#include <optional>

#include "theme/color_scheme.h"
#include "common/record.h"
#include "models/toolkit_enums.h"
#include "providers/state/computed_family.h"
#include "providers/state/state_inputs.h"

// The colour scheme of the application and of colour previews.

// The arguments of one scheme: the brightness, a given seed colour (ARGB) and whether the
// configured primary colour is to be passed over.
struct ColorSchemeRequest {
    Brightness brightness = Brightness::light;
    std::optional<qint64> color;
    bool ignoreConfig = false;
    bool operator==(const ColorSchemeRequest&) const = default;
};

template <>
struct record::Schema<ColorSchemeRequest> {
    static constexpr std::string_view name = "ColorSchemeRequest";
    static const auto& fields() {
        using R = ColorSchemeRequest;
        static const auto f = std::tuple{field("brightness", &R::brightness).notInJson(), field("color", &R::color).notInJson(),
                                         field("ignoreConfig", &R::ignoreConfig).notInJson()};
        return f;
    }
};

// The seed of a scheme: the given colour, else the configured primary colour unless ignored,
// else the platform palette's primary for the brightness, else the accent colour. Only red,
// green and blue count: the answer is opaque.
QRgb colorSchemeSeed(const ColorSchemeRequest& request, std::optional<qint64> primaryColor, const PlatformColorSeeds& platform);

// The Material 3 scheme of the seed in that brightness and variant (standard contrast).
ColorScheme generateColorScheme(QRgb seed, Brightness brightness, DynamicSchemeVariant variant);

extern const ComputedFamily<ColorScheme, ColorSchemeRequest> genColorSchemeProvider;
