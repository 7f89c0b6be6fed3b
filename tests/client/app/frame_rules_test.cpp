// The frame's pure decisions: the region view's texts by locale, the title with the observed
// country, the network key and type of connectivity reports, the frame's locale and its theme.

#include <gtest/gtest.h>

#include <QtCore/QLocale>

#include "app/application.h"
#include "app/frame_locale.h"
#include "app/frame_theme.h"
#include "providers/state/color_scheme_cells.h"
#include "shell/app_state_manager.h"
#include "app/region_gate_rules.h"
#include "l10n/intl/messages_all.h"
#include "pages/region_unavailable/region_unavailable_view_model.h"
#include "support/qt_printers.h"

namespace {

using region_gate_rules::localeParts;

// The region page's texts from the compiled-in catalogues.
RegionCopy regionUnavailableCopy(const UtilsExt::LocaleParts& locale) {
    // The registry and its catalogues are built anew on each call, so no row of a table depends on
    // what an earlier locale left in them.
    MessageRegistry catalogues(std::make_shared<ResourceCatalogues>());
    return region_unavailable::regionCopy(catalogues, locale);
}

// Also the expected copy for a language without texts of its own: German below is compared with it
// whole.
const RegionCopy ENGLISH{QStringLiteral("Service unavailable in this region"),
                         QStringLiteral("We will check again automatically. You can also retry after changing networks."),
                         QStringLiteral("Check again")};
const QString SIMPLIFIED = QStringLiteral("此地区暂不可用");
const QString TRADITIONAL = QStringLiteral("此地區暫時無法使用");

// Each locale name is split into parts, the parts pick the copy, and the copy's title is joined
// with the country. An empty country leaves the title bare.
TEST(RegionGateRules, TheViewTakesItsTextsAndTitleFromTheLocale) {
    struct Case {
        const char* locale;
        QString country;
        QString title;  // with the country
    };
    // For Chinese the script or the region picks the characters: zh_HK, zh_MO and zh_tw give
    // traditional ones, plain zh simplified ones. In zh-HANT-SG the script alone decides, and
    // hyphens and upper case are accepted. The country stands in full-width brackets after a
    // Chinese title and in ordinary ones, after a space, elsewhere.
    const Case cases[] = {
        {"en", QStringLiteral("DE"), QStringLiteral("Service unavailable in this region (DE)")},
        {"en_US", QString(), QStringLiteral("Service unavailable in this region")},
        {"de_DE", QStringLiteral("DE"), QStringLiteral("Service unavailable in this region (DE)")},
        {"zh_CN", QStringLiteral("DE"), QStringLiteral("此地区暂不可用（DE）")},
        {"zh_Hans_CN", QString(), SIMPLIFIED},
        {"zh", QString(), SIMPLIFIED},
        {"zh_HK", QString(), TRADITIONAL},
        {"zh_MO", QString(), TRADITIONAL},
        {"zh_tw", QString(), TRADITIONAL},
        {"zh_Hant", QString(), TRADITIONAL},
        {"zh-HANT-SG", QStringLiteral("SG"), TRADITIONAL + QStringLiteral("（SG）")},
        {"ru", QString(), QStringLiteral("Сервис недоступен в этом регионе")},
        {"ja_JP", QString(), QStringLiteral("この地域ではサービスを利用できません")},
        {"fa", QStringLiteral("IR"), QStringLiteral("این سرویس در این منطقه در دسترس نیست (IR)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const UtilsExt::LocaleParts locale = localeParts(QString::fromLatin1(c.locale));
        const RegionCopy copy = regionUnavailableCopy(locale);
        // The language code is passed along with the title because the style of the brackets
        // depends on it.
        EXPECT_EQ(region_unavailable::regionTitle(copy.title, c.country, locale.languageCode), c.title);
    }
    EXPECT_EQ(regionUnavailableCopy(localeParts(QStringLiteral("de"))), ENGLISH);
    // The table compares titles only; here the message and the button must be traditional as well.
    EXPECT_EQ(regionUnavailableCopy(localeParts(QStringLiteral("zh_TW"))),
              (RegionCopy{TRADITIONAL, QStringLiteral("我們會定期重新檢查。切換網路後也可以立即重試。"), QStringLiteral("重新檢查")}));

    // Persian joins its words with zero-width non-joiners: compared code point by code point.
    const RegionCopy persian = regionUnavailableCopy(localeParts(QStringLiteral("fa_IR")));
    // The joiners are written as escapes because they can't be seen in an editor. The escape takes
    // exactly four hex digits, so the letter after it is not swallowed.
    const std::u32string message = U"دسترسی را به\u200Cطور دوره\u200Cای بررسی می\u200Cکنیم. پس از تغییر شبکه نیز "
                                   U"می\u200Cتوانید فوراً دوباره بررسی کنید.";
    EXPECT_EQ(persian.message.toStdU32String(), message);
    EXPECT_EQ(persian.button, QStringLiteral("بررسی دوباره"));
}

// Both rules read the same report: the key names the adapters, while the type reduces them to one
// word and needs the previous type for reports that tell nothing.
TEST(RegionGateRules, TheNetworkKeyLeavesOutVpnAdaptersAndTheTypeKeepsTheLastKnownOne) {
    using C = Connectivity;
    struct Case {
        ConnectivityReport report;
        QString key;
        QString type;  // after a previous "wifi"
    };
    // With wifi and ethernet together the key lists ethernet first whatever the report's order,
    // and ethernet gives the type. Bluetooth keeps its name in the key but has the type "other". A
    // lone vpn or an empty report yields an empty key and leaves the type at "wifi", whereas an
    // explicit none replaces it.
    const Case cases[] = {
        {{C::wifi}, QStringLiteral("wifi"), QStringLiteral("wifi")},
        {{C::vpn, C::wifi}, QStringLiteral("wifi"), QStringLiteral("wifi")},
        {{C::wifi, C::ethernet}, QStringLiteral("ethernet,wifi"), QStringLiteral("ethernet")},
        {{C::mobile}, QStringLiteral("mobile"), QStringLiteral("mobile")},
        {{C::bluetooth}, QStringLiteral("bluetooth"), QStringLiteral("other")},
        {{C::none}, QStringLiteral("none"), QStringLiteral("none")},
        {{C::vpn}, QString(), QStringLiteral("wifi")},
        {{}, QString(), QStringLiteral("wifi")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(region_gate_rules::regionNetworkKey(c.report), c.key);
        EXPECT_EQ(region_gate_rules::nextNetworkType(QStringLiteral("wifi"), c.report), c.type);
    }
}

TEST(FrameLocale, TheSettingChoosesTheLocaleAndAnyOtherShapeFollowsTheSystem) {
    // A fixed system locale keeps the result independent of the machine. No setting in the table
    // names de_DE, so that name in a result proves the fallback.
    const QLocale system(QStringLiteral("de_DE"));
    struct Case {
        std::optional<QString> setting;
        QString name;
        bool mirrored;
    };
    // One to three parts are taken as language, script and region; four parts, an empty text and
    // no setting at all fall back to the system. Persian is the one row laid out from right to
    // left.
    const Case cases[] = {
        {QStringLiteral("zh_TW"), QStringLiteral("zh_TW"), false},
        {QStringLiteral("zh_Hant_TW"), QStringLiteral("zh_Hant_TW"), false},
        {QStringLiteral("fa"), QStringLiteral("fa"), true},
        {std::nullopt, QStringLiteral("de_DE"), false},
        {QStringLiteral("a_b_c_d"), QStringLiteral("de_DE"), false},
        {QString(), QStringLiteral("de_DE"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or(QStringLiteral("(none)")).toStdString());
        const UtilsExt::LocaleParts locale = frame_locale::frameLocale(c.setting, system);
        EXPECT_EQ(frame_locale::localeName(locale), c.name);
        EXPECT_EQ(frame_locale::isRightToLeft(locale), c.mirrored);
    }
}

TEST(FrameTheme, TheModeChoosesTheSchemeAndPureBlackDarkensOnlyTheDarkOne) {
    // Both schemes grow from the same seed and variant, so they differ by brightness alone.
    const ColorScheme light = generateColorScheme(0xFF6750A4, Brightness::light, DynamicSchemeVariant::content);
    const ColorScheme dark = generateColorScheme(0xFF6750A4, Brightness::dark, DynamicSchemeVariant::content);
    const QColor black(Qt::black);
    struct Case {
        ThemeMode mode;
        Brightness system;
        bool pureBlack;
        Brightness drawn;
        bool blackSurface;
    };
    // The system's brightness counts only in system mode. Pure black takes effect by the
    // brightness drawn, not by the mode chosen: system mode on a dark desktop gets the black
    // surface, light mode on the same desktop does not.
    const Case cases[] = {
        {ThemeMode::dark, Brightness::light, true, Brightness::dark, true},
        {ThemeMode::dark, Brightness::light, false, Brightness::dark, false},
        {ThemeMode::light, Brightness::dark, true, Brightness::light, false},
        {ThemeMode::system, Brightness::dark, true, Brightness::dark, true},
        {ThemeMode::system, Brightness::light, true, Brightness::light, false},
    };
    for (const Case& c : cases) {
        // Packs the row into one number for the failure message: the mode counts tens, the
        // system's brightness twos and pure black one.
        SCOPED_TRACE(int(c.mode) * 10 + int(c.system) * 2 + int(c.pureBlack));
        const Brightness drawn = frame_theme_rules::frameBrightness(c.mode, c.system);
        EXPECT_EQ(drawn, c.drawn);
        // The drawn brightness picks the scheme first, and pure black is applied to that choice.
        const ColorScheme scheme = frame_theme_rules::frameScheme(drawn == Brightness::light ? light : dark, c.pureBlack);
        // Comparing truth values checks the negative rows too: a dark scheme without pure black
        // must have a surface that is not black.
        EXPECT_EQ(scheme.surface == black, c.blackSurface);
    }
    // The loop looks at the surface only; this shows that no other colour of the light scheme
    // changes either.
    EXPECT_EQ(frame_theme_rules::frameScheme(light, true), light);
}

TEST(AppLifecycle, TheToolkitsStatesTakeTheLifecycleNames) {
    // The names are what the log shows on a change of state. Suspended is the one whose name
    // differs in kind: it becomes paused.
    const std::pair<Qt::ApplicationState, const char*> cases[] = {
        {Qt::ApplicationActive, "AppLifecycleState.resumed"},
        {Qt::ApplicationInactive, "AppLifecycleState.inactive"},
        {Qt::ApplicationHidden, "AppLifecycleState.hidden"},
        {Qt::ApplicationSuspended, "AppLifecycleState.paused"},
    };
    for (const auto& [state, name] : cases) {
        // Goes through both steps, from the toolkit's state to the lifecycle value and on to its
        // text, so a slip in either one fails the row.
        EXPECT_EQ(AppLifecycleRules::text(AppLifecycleRules::fromToolkit(state)), QString::fromLatin1(name));
    }
}

}  // namespace
