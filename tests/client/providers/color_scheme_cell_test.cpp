/*
 * Checks how a seed colour is picked and how the generated scheme follows its inputs. The first
 * test runs the plain rule over a table of requests; the fixture tests then drive the same choice
 * through cells, changing theme settings and comparing the scheme with a direct
 * generateColorScheme call. Notification counts show which settings are inputs of the scheme.
 */
#include "providers/state/color_scheme_cells.h"

#include <gtest/gtest.h>

#include "theme/tonal_palette.h"
#include "derived_state_fixture.h"

namespace {

// Has no palette, so the seed rule falls through to the accent colour.
const PlatformColorSeeds ACCENT_ONLY{std::nullopt, 0xFF112233};
const PlatformColorSeeds WITH_PALETTE{CorePalette{0xFF3F88A8, 0xFF667788, 0xFF998877, 0xFF777777, 0xFF787878}, 0xFF112233};

TEST(ColorSchemeSeedRule, precedence) {
    const auto platformPrimary = material::TonalPalette::fromHct(material::Hct(0xFF3F88A8));
    // The palette branch does not return the stored primary itself: it takes tone 40 of it for a
    // light request and tone 80 for a dark one.
    const QRgb paletteLight = platformPrimary.tone(40);
    const QRgb paletteDark = platformPrimary.tone(80);
    const struct {
        const char* name;
        ColorSchemeRequest request;
        std::optional<qint64> primaryColor;
        PlatformColorSeeds platform;
        QRgb seed;
    } cases[] = {
        {"given wins", {Brightness::light, 0xFF00FF00, false}, 0xFF0000FF, WITH_PALETTE, 0xFF00FF00},
        {"given wins when ignoring", {Brightness::light, 0xFF00FF00, true}, 0xFF0000FF, WITH_PALETTE, 0xFF00FF00},
        {"configured", {Brightness::light, std::nullopt, false}, 0xFF0000FF, WITH_PALETTE, 0xFF0000FF},
        {"configured ignored: palette light", {Brightness::light, std::nullopt, true}, 0xFF0000FF, WITH_PALETTE, paletteLight},
        {"palette dark", {Brightness::dark, std::nullopt, false}, std::nullopt, WITH_PALETTE, paletteDark},
        {"accent", {Brightness::dark, std::nullopt, false}, std::nullopt, ACCENT_ONLY, 0xFF112233},
        {"alpha dropped", {Brightness::dark, 0x00336699, false}, std::nullopt, ACCENT_ONLY, 0xFF336699},
        {"configured alpha dropped", {Brightness::dark, std::nullopt, false}, 0x10336699, ACCENT_ONLY, 0xFF336699},
    };
    // The order the table fixes is the requested colour, the configured one unless the request
    // ignores it, the platform palette, then the accent. A given or configured colour is made
    // opaque, so 0x00336699 comes out as 0xFF336699.
    for (const auto& c : cases) {
        EXPECT_EQ(colorSchemeSeed(c.request, c.primaryColor, c.platform), c.seed) << c.name;
    }
}

class ColorSchemeCellTest : public DerivedStateTest {};

TEST_F(ColorSchemeCellTest, followsTheThemeSettings) {
    container.notifier(platformColorSeedsProvider).setValue(ACCENT_ONLY);
    auto scheme = watch(genColorSchemeProvider(ColorSchemeRequest{Brightness::dark, std::nullopt, false}));
    // Ignores the configured primary, so it stays on the accent 0xFF112233 while the other scheme
    // moves to 0xFF795548.
    auto preview = watch(genColorSchemeProvider(ColorSchemeRequest{Brightness::light, std::nullopt, true}));
    auto& theme = container.notifier(themeSettingProvider);
    theme.update([](ThemeProps props) {
        props.primaryColor = 0xFF795548;
        props.schemeVariant = DynamicSchemeVariant::tonalSpot;
        return props;
    });
    EXPECT_EQ(scheme.value(), generateColorScheme(0xFF795548, Brightness::dark, DynamicSchemeVariant::tonalSpot));
    EXPECT_TRUE(scheme.value().isDark());
    EXPECT_EQ(preview.value(), generateColorScheme(0xFF112233, Brightness::light, DynamicSchemeVariant::tonalSpot));

    // Taken as a baseline because the test does not fix how many notifications the setup above
    // caused.
    const int changes = scheme.count();
    theme.update([](ThemeProps props) {
        props.pureBlack = !props.pureBlack;  // not an input of the scheme
        return props;
    });
    EXPECT_EQ(scheme.count(), changes);
    theme.update([](ThemeProps props) {
        props.schemeVariant = DynamicSchemeVariant::monochrome;
        return props;
    });
    EXPECT_EQ(scheme.count(), changes + 1);
    EXPECT_EQ(scheme.value().primary, QColor::fromRgb(0xFFFFFFFF));  // monochrome dark primary is tone 100
}

}  // namespace
