/*
 * Checks the numeric rules for text scale and top padding, then the manager that applies a scale
 * while building themes. Each `build` takes settings and a colour scheme, replaces the manager's
 * theme and measure, and updates the one `Theme` object that QML reads. The system's text scale
 * comes from a fake that counts its reads, and layout reports end in a recorder.
 */
#include "shell/theme_manager.h"

#include <QtTest/QSignalSpy>

#include "theme/common_theme.h"
#include "theme/measure.h"
#include "theme/theme.h"
#include "platform/fake/fake_text_scale.h"
#include "support/shell_fakes.h"

#include <gtest/gtest.h>

namespace {

TEST(ThemeRules, TextScaleFactorIsClamped) {
    struct Case {
        bool enable;
        double scale;
        double system;
        double expected;
    };
    // An enabled user scale is used and the system's ignored; a disabled one leaves the choice to
    // the system. Either way the result is kept within 0.8 and 1.4: a user's 2.0 gives 1.4, a
    // system's 0.5 gives 0.8.
    const Case cases[] = {
        {true, 2.0, 1.0, 1.4}, {true, 0.5, 1.0, 0.8}, {true, 1.2, 2.0, 1.2},
        {false, 2.0, 1.1, 1.1}, {false, 1.0, 3.0, 1.4}, {false, 1.0, 0.5, 0.8},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ThemeRules::textScaleFactor(TextScale{c.enable, c.scale}, c.system), c.expected)
            << c.enable << " " << c.scale << " " << c.system;
    }
}

TEST(ThemeRules, TopPaddingAboveThirtyPercentBecomesTwenty) {
    EXPECT_EQ(ThemeRules::topPadding(300, 800), 20);
    EXPECT_EQ(ThemeRules::topPadding(200, 800), 200);
    // 240 is exactly 30% of 800 and is kept, so only a padding above the limit is replaced; 300 is
    // 37.5% and becomes 20.
    EXPECT_EQ(ThemeRules::topPadding(240, 800), 240);
    EXPECT_EQ(ThemeRules::topPadding(0, 800), 0);
}

TEST(ThemeManager, EachBuildMakesANewThemeForQml) {
    FakeTextScale system(1.25);
    Theme theme;
    RecordingShellActions actions;
    ThemeManager manager(system, theme, actions);
    QSignalSpy changed(&theme, &Theme::changed);
    EXPECT_EQ(manager.theme(), nullptr);

    ThemeProps settings;
    const ColorScheme dark = ColorScheme::baseline(Brightness::dark);
    manager.build(settings, dark);

    ASSERT_NE(manager.theme(), nullptr);
    EXPECT_DOUBLE_EQ(manager.theme()->textScaleFactor(), 1.25);
    EXPECT_DOUBLE_EQ(manager.measure()->textScaleFactor(), 1.25);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(theme.dark());
    EXPECT_EQ(theme.primary(), dark.primary);
    EXPECT_EQ(theme.bodyMedium().pixelSize(), 18);  // 14 x 1.25, rounded
    // `apFactor` moves half as far from 1 as the text scale: 1.25 gives 1.125, 1.4 gives 1.2 and
    // 0.8 gives 0.9. `mApFactor` follows it below 1 but stays at 1.0 above.
    EXPECT_DOUBLE_EQ(theme.apFactor(), 1.125);
    EXPECT_DOUBLE_EQ(theme.mApFactor(), 1.0);
    EXPECT_DOUBLE_EQ(theme.titleSmallHeight(), manager.measure()->titleSmallHeight());
    EXPECT_GT(theme.titleSmallHeight(), 0);

    const auto first = manager.theme();
    // Asks the first theme for a derived colour, so that the empty cache checked after the next
    // build shows nothing was carried over.
    first->darken3PrimaryContainer();
    settings.textScale = TextScale{true, 2.0};
    manager.build(settings, ColorScheme::baseline(Brightness::light));
    EXPECT_NE(manager.theme(), first);
    EXPECT_TRUE(manager.theme()->cache().empty());
    EXPECT_DOUBLE_EQ(theme.textScaleFactor(), 1.4);
    EXPECT_DOUBLE_EQ(theme.apFactor(), 1.2);
    EXPECT_DOUBLE_EQ(theme.mApFactor(), 1.0);
    settings.textScale = TextScale{true, 0.8};
    manager.build(settings, ColorScheme::baseline(Brightness::light));
    EXPECT_DOUBLE_EQ(theme.apFactor(), 0.9);
    EXPECT_DOUBLE_EQ(theme.mApFactor(), 0.9);
    EXPECT_DOUBLE_EQ(theme.titleSmallHeight(), manager.measure()->titleSmallHeight());
    EXPECT_FALSE(theme.dark());
    // The system's factor is asked for only without a scale of the user's.
    EXPECT_EQ(system.reads, 1);
}

TEST(ThemeManager, LayoutReportsTheViewSize) {
    FakeTextScale system;
    Theme theme;
    RecordingShellActions actions;
    ThemeManager manager(system, theme, actions);
    manager.reportLayout(760, 720);
    EXPECT_EQ(actions.calls, QStringList{QStringLiteral("updateViewSize 760x720")});
}

}  // namespace
