/*
 * Computes two blended container colours from a scheme on demand and keeps them in a map under
 * their names.
 */
#include "theme/common_theme.h"

#include "common/collection_ext.h"
#include "theme/color_extension.h"

namespace {

// How far the containers move toward black (light) or white (dark).
constexpr double PRIMARY_CONTAINER_BLEND = 0.3;
constexpr double SECONDARY_CONTAINER_BLEND = 0.2;

}  // namespace

CommonTheme::CommonTheme(ColorScheme scheme, double textScaleFactor)
    : _scheme(std::move(scheme)), _textScaleFactor(textScaleFactor) {}

QColor CommonTheme::darken3PrimaryContainer() {
    // The key must be unique to this colour, since a shared one would return the other's value.
    // The scheme has no setter, so a kept colour does not go stale.
    return MapExt::updateCacheValue(_cache, QStringLiteral("darken3PrimaryContainer"), [this] {
        return ColorExtension::blendDarken(_scheme.primaryContainerOrPrimary(), _scheme.brightness, PRIMARY_CONTAINER_BLEND);
    });
}

QColor CommonTheme::darken2SecondaryContainer() {
    return MapExt::updateCacheValue(_cache, QStringLiteral("darken2SecondaryContainer"), [this] {
        return ColorExtension::blendDarken(_scheme.secondaryContainerOrSecondary(), _scheme.brightness, SECONDARY_CONTAINER_BLEND);
    });
}
