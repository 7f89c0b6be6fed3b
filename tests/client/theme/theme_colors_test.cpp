/*
 * Tests the colour helpers and the two consumers built on them: the pure black scheme and
 * CommonTheme. Expected scheme colours are mostly computed with darken and blendDarken, whose own
 * results are pinned here with literal values, so a fault in a helper is best looked for in its
 * own test first.
 */
#include "theme/color.h"
#include "theme/color_extension.h"
#include "theme/color_scheme.h"
#include "theme/common_theme.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorExtension, AlphaLevelsKeepTheChannels) {
    const QColor base = QColor::fromRgba(0xFF123456);
    // Alpha is on the 0 to 255 scale: for opacity38, 0.38 × 255 = 96.9 gives 97, and for
    // opacity50, 127.5 rounds up to 128.
    const std::pair<QColor (*)(const QColor&), int> levels[] = {
        {&ColorExtension::opacity0, 0},    {&ColorExtension::opacity10, 15}, {&ColorExtension::opacity15, 38},
        {&ColorExtension::opacity30, 77},  {&ColorExtension::opacity38, 97}, {&ColorExtension::opacity50, 128},
        {&ColorExtension::opacity60, 153}, {&ColorExtension::opacity80, 204},
    };
    for (const auto& [level, alpha] : levels) {
        const QColor out = level(base);
        EXPECT_EQ(out.alpha(), alpha);
        // rgb() reports full opacity whatever the alpha, so this compares only red, green and
        // blue.
        EXPECT_EQ(out.rgb(), base.rgb());
    }
}

TEST(ColorExtension, HexLeavesAlphaOutInUpperCase) {
    EXPECT_EQ(ColorExtension::hex(QColor::fromRgba(0x8012AB05)), QStringLiteral("#12AB05"));
    EXPECT_EQ(ColorExtension::hex(QColor(Qt::red)), QStringLiteral("#FF0000"));
    EXPECT_EQ(ColorExtension::hex(QColor::fromRgba(0x00000000)), QStringLiteral("#000000"));
}

TEST(ColorExtension, DarkenEdges) {
    const QColor color = QColor::fromRgba(0xCC4080C0);
    EXPECT_EQ(darken(color, 0), color);
    EXPECT_EQ(darken(color, -3), color);
    EXPECT_EQ(darken(color, 101), QColor(0, 0, 0, 255));
    // At 100 the lightness reaches zero but the alpha survives; one step further, at 101, the
    // result is opaque black.
    const QColor none = darken(color, 100);
    EXPECT_EQ(none.lightnessF(), 0.0);
    EXPECT_EQ(none.alpha(), 0xCC);
}

TEST(ColorExtension, BlendDarkenMovesTowardBlackOnLightAndWhiteOnDark) {
    const QColor color(100, 150, 200);
    EXPECT_EQ(ColorExtension::blendDarken(color, Brightness::light, 0), color);
    EXPECT_EQ(ColorExtension::blendDarken(color, Brightness::light, 1), QColor(0, 0, 0));
    EXPECT_EQ(ColorExtension::blendDarken(color, Brightness::dark, 1), QColor(255, 255, 255));
    EXPECT_EQ(ColorExtension::blendDarken(color, Brightness::light, 0.5), QColor(50, 75, 100));
    // Each channel goes 0.3 of the way to 255: 100 + 0.3 × 155 = 146.5, which rounds to 147.
    EXPECT_EQ(ColorExtension::blendDarken(color, Brightness::dark, 0.3), QColor(147, 182, 217));
}

TEST(ColorSchemeExtension, PureBlack) {
    const ColorScheme dark = ColorScheme::baseline(Brightness::dark);
    EXPECT_EQ(ColorSchemeExtension::toPureBlack(dark, false), dark);

    const ColorScheme black = ColorSchemeExtension::toPureBlack(dark, true);
    EXPECT_EQ(black.surface, QColor(Qt::black));
    EXPECT_EQ(black.surfaceContainer, darken(*dark.surfaceContainer, 5));
    EXPECT_EQ(black.primary, dark.primary);

    // With no container colour, the result is derived from the scheme's original surface, not from
    // the black that replaces it.
    ColorScheme withoutContainer = dark;
    withoutContainer.surfaceContainer.reset();
    EXPECT_EQ(ColorSchemeExtension::toPureBlack(withoutContainer, true).surfaceContainer, darken(dark.surface, 5));
}

TEST(CommonTheme, ContainersFallBackAndAreCached) {
    ColorScheme scheme = ColorScheme::baseline(Brightness::light);
    // Removing the container makes the theme fall back to primary in the first call below.
    scheme.primaryContainer.reset();
    CommonTheme theme(scheme, 1.0);
    EXPECT_TRUE(theme.cache().empty());

    const QColor primary = theme.darken3PrimaryContainer();
    EXPECT_EQ(primary, ColorExtension::blendDarken(scheme.primary, Brightness::light, 0.3));
    EXPECT_EQ(theme.cache().size(), 1U);
    // The cache is keyed by method name, and a repeated call must return the stored colour without
    // adding an entry.
    EXPECT_EQ(theme.cache().at(QStringLiteral("darken3PrimaryContainer")), primary);
    EXPECT_EQ(theme.darken3PrimaryContainer(), primary);
    EXPECT_EQ(theme.cache().size(), 1U);

    // This container is still set, so it is the base of the blend instead of a fallback.
    EXPECT_EQ(theme.darken2SecondaryContainer(),
              ColorExtension::blendDarken(*scheme.secondaryContainer, Brightness::light, 0.2));
    EXPECT_EQ(theme.cache().size(), 2U);
}

}  // namespace
