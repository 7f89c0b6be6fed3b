// The theme page's model: the swatch grid, the defaults test and its reset button, the removal
// mark, add, delete, reset and the variant dialog, each over a real settings cell and the
// dialogs answered by the fake.

#include <gtest/gtest.h>

#include <QtGui/QColor>

#include "common/dialog_service.h"
#include "l10n/app_localizations.h"
#include "pages/theme/theme_rules.h"
#include "pages/theme/theme_view_model.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/qt_printers.h"

namespace theme_page_test {

using ThemePageRules::DEFAULT_PRIMARY_COLOR;

// A swatch side is the width left after 16 between neighbouring columns, divided by the column
// count. For 500 that is (500 - 5 * 16) / 6 = 70, for 385 it is (385 - 4 * 16) / 5 = 64.2. At 96,
// 97 and 100 the count stays at three and the squares shrink instead, so 100 gives 68 / 3.
TEST(ThemePageRules, GridHasAtLeastThreeColumnsOfEqualSquares) {
    struct Case {
        double width;
        ThemePageRules::SwatchGrid grid;
    };
    const Case cases[] = {
        {200, {3, 56}},
        {500, {6, 70}},
        {100, {3, (100.0 - 32) / 3}},
        {96, {3, (96.0 - 32) / 3}},
        {97, {3, (97.0 - 32) / 3}},
        {385, {5, (385.0 - 64) / 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThemePageRules::swatchGrid(c.width), c.grid) << c.width;
    }
}

TEST(ThemePageRules, TextScaleLabelRoundsHalvesAwayFromZero) {
    const std::pair<double, const char*> cases[] = {{0.8, "80%"}, {1.0, "100%"}, {1.25, "125%"}, {1.4, "140%"}};
    for (const auto& [scale, label] : cases) {
        EXPECT_EQ(ThemePageRules::textScaleLabel(scale), QString::fromLatin1(label)) << scale;
    }
}

// The next mark depends on the event and the pressed swatch's colour alone. Any other event clears
// the mark even when it carries a colour, and a long press without a colour, as on the system
// swatch, leaves nothing marked.
TEST(ThemePageRules, OnlyALongPressOnAColourMarksIt) {
    using ThemePageRules::MarkEvent;
    const std::optional<quint32> colour = 0xFF03A9F4;
    EXPECT_EQ(ThemePageRules::nextMark(MarkEvent::longPress, colour), colour);
    for (const MarkEvent event : {MarkEvent::tap, MarkEvent::cancel, MarkEvent::back, MarkEvent::deleted}) {
        EXPECT_EQ(ThemePageRules::nextMark(event, colour), std::nullopt);
    }
    EXPECT_EQ(ThemePageRules::nextMark(MarkEvent::longPress, std::nullopt), std::nullopt);
}

// Deletion takes out one entry and then settles the primary colour. A primary that is still listed
// stays, a deleted one gives way to the default colour if that is listed, and otherwise the
// primary becomes empty, which selects the system swatch.
TEST(ThemePageRules, DeletingReseatsThePrimaryColour) {
    const qint64 blue = 0xFF03A9F4;
    const qint64 fallback = DEFAULT_PRIMARY_COLOR;
    struct Case {
        const char* name;
        std::optional<qint64> primary;
        std::vector<qint64> colours;
        quint32 marked;
        std::optional<qint64> primaryAfter;
        std::vector<qint64> coloursAfter;
    };
    // The second row pins that only the first match goes: {default, blue, default} becomes {blue,
    // default}, so the selected default is still listed and stays primary. In the fourth row blue
    // goes and the remaining default takes over; in the last row the list ends up empty and so
    // does the primary.
    const Case cases[] = {
        {"selected default goes", fallback, {blue, fallback}, DEFAULT_PRIMARY_COLOR, std::nullopt, {blue}},
        {"selected default listed twice stays", fallback, {fallback, blue, fallback}, DEFAULT_PRIMARY_COLOR, fallback, {blue, fallback}},
        {"unselected colour keeps the primary", fallback, {blue, fallback}, 0xFF03A9F4, fallback, {fallback}},
        {"selected other colour falls back to the listed default", blue, {blue, fallback}, 0xFF03A9F4, fallback, {fallback}},
        {"selected other colour without the default", blue, {blue}, 0xFF03A9F4, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        ThemeProps props;
        props.primaryColor = c.primary;
        props.primaryColors = c.colours;
        const ThemeProps next = ThemePageRules::withoutColor(props, c.marked);
        EXPECT_EQ(next.primaryColor, c.primaryAfter) << c.name;
        EXPECT_EQ(next.primaryColors, c.coloursAfter) << c.name;
    }
}

class ThemePage : public ::testing::Test {
protected:
    // The texts are loaded as English because the tests compare labels and dialog messages
    // literally.
    ThemePage() {
        texts.load(QStringLiteral("en"));
        dialogs.navigator = true;
    }

    ThemeProps props() { return cells.read(themeSettingProvider); }
    void setProps(const ThemeProps& next) { cells.notifier(themeSettingProvider).setValue(next); }
    // The index of the first swatch of `colour` (the system swatch is 0).
    int swatchOf(quint32 colour) {
        // Binding the reference to a member of the returned temporary keeps the whole ThemeProps
        // alive, so the iterators stay valid until the return. The colour is widened without a
        // sign, which lets 0xFF03A9F4 match its stored 64-bit value.
        const auto& colours = props().primaryColors;
        const auto it = std::ranges::find(colours, static_cast<qint64>(colour));
        // List position n is swatch n + 1, because the system swatch comes first; -1 tells that
        // the colour is not listed.
        return it == colours.end() ? -1 : static_cast<int>(it - colours.begin()) + 1;
    }
    // One flag per swatch in display order, so entry 0 speaks for the system swatch and entry n
    // for list position n - 1.
    QList<bool> selection() {
        QList<bool> out;
        for (const QVariant& swatch : model.swatches()) {
            out << swatch.toMap().value(QStringLiteral("selected")).toBool();
        }
        return out;
    }

    ProviderContainer cells;
    AppLocalizations texts;
    FakeDialogService dialogs;
    QStringList notices;
    // The model is declared last because its callbacks reach into dialogs and notices through
    // this: the members above are built before it and destroyed after it. Moving it up would let
    // it outlive what it uses.
    ThemeViewModel model{ThemeViewModel::Services{
        .cells = cells,
        .texts = texts,
        .dialogs = dialogs,
        .showMessage = [this](QString message) { return dialogs.showMessage(MessageDialogRequest{.message = message}); },
        .showCommonDialog = [this](CommonDialogRequest request) { return dialogs.showCommonDialog(std::move(request)); },
        .showNotifier = [this](const QString& text) { notices << text; },
    }};
};

TEST_F(ThemePage, AFreshConfigurationSelectsTheSixthSwatchWithoutReset) {
    // 4292395203 is 0xFFD8C0C3, the sixth of the seven preset colours. With the system swatch at 0
    // it sits at index 6 of eight swatches.
    EXPECT_EQ(props().primaryColor, static_cast<qint64>(4292395203));
    EXPECT_EQ(selection(), (QList<bool>{false, false, false, false, false, false, true, false}));
    EXPECT_FALSE(model.showReset());
    // The swatch of the default seeds its scheme with the opaque colour.
    EXPECT_EQ(model.swatches().at(6).toMap().value(QStringLiteral("color")).value<QColor>(), QColor(0xD8, 0xC0, 0xC3));

    model.tapSwatch(2);
    EXPECT_EQ(props().primaryColor, static_cast<qint64>(0xFF03A9F4));
    EXPECT_TRUE(model.showReset());
    // The system swatch stores an empty primary colour instead of a colour value. That differs
    // from the default as well, so the reset button stays until the confirmed reset below.
    model.tapSwatch(0);
    EXPECT_EQ(props().primaryColor, std::nullopt);
    EXPECT_EQ(selection().first(), true);
    EXPECT_TRUE(model.showReset());

    dialogs.messageAnswers = {true};
    ASSERT_TRUE(runTask(model.handleReset()));
    EXPECT_FALSE(model.showReset());
    EXPECT_EQ(dialogs.messages.back().message, QStringLiteral("Make sure to reset"));
}

TEST_F(ThemePage, AStoredRecordWithoutPrimaryColourSelectsTheSystemSwatch) {
    // A record that lacks the key is read as an empty primary, not as the default colour a fresh
    // configuration starts with. The two must stay apart, or a stored choice of the system swatch
    // would turn into the default colour on loading.
    setProps(ThemeProps::fromJson(Json::parse(R"({"themeMode":"light"})")));
    EXPECT_EQ(props().primaryColor, std::nullopt);
    EXPECT_TRUE(selection().first());
    EXPECT_TRUE(model.showReset());
}

TEST_F(ThemePage, ModesPureBlackAndTextScaleChangeOnlyTheirFields) {
    // This copy follows each setter by one field, and the whole record is compared after each
    // step, so a setter that touched a neighbouring field would fail here.
    ThemeProps expected = props();
    const std::pair<const char*, ThemeMode> modes[] = {{"system", ThemeMode::system}, {"light", ThemeMode::light}, {"dark", ThemeMode::dark}};
    for (const auto& [mode, stored] : modes) {
        model.setThemeMode(QString::fromLatin1(mode));
        expected.themeMode = stored;
        EXPECT_EQ(props(), expected);
        EXPECT_EQ(model.themeMode(), QString::fromLatin1(mode));
    }
    QStringList labels;
    for (const QVariant& option : model.themeModes()) {
        labels << option.toMap().value(QStringLiteral("label")).toString();
    }
    EXPECT_EQ(labels, (QStringList{"Auto", "Light", "Dark"}));

    model.setPureBlack(true);
    expected.pureBlack = true;
    EXPECT_EQ(props(), expected);

    // The scale and its switch are independent. Setting 1.25 does not turn scaling on, the label
    // shows 125% while it is off, and switching on and off again keeps the 1.25.
    model.setTextScale(1.25);
    expected.textScale.scale = 1.25;
    EXPECT_EQ(props(), expected);
    EXPECT_FALSE(props().textScale.enable);
    EXPECT_EQ(model.textScaleLabel(), QStringLiteral("125%"));
    model.setTextScaleEnabled(true);
    model.setTextScaleEnabled(false);
    expected.textScale = {false, 1.25};
    EXPECT_EQ(props(), expected);
    EXPECT_EQ(model.textScaleLabel(), QStringLiteral("125%"));
}

TEST_F(ThemePage, TheVariantDialogListsTheNineAndADismissalWritesNothing) {
    EXPECT_EQ(model.variantLabel(), QStringLiteral("Content"));
    // No answer is queued for this call, which stands for closing the dialog: the options are
    // still asked for, but the variant stays content.
    ASSERT_TRUE(runTask(model.handleChangeSchemeVariant()));
    ASSERT_EQ(dialogs.optionsRequests.size(), 1U);
    const OptionsRequest& asked = dialogs.optionsRequests.front();
    EXPECT_EQ(asked.title, QStringLiteral("Color schemes"));
    EXPECT_EQ(asked.texts, (QStringList{"TonalSpot", "Fidelity", "Monochrome", "Neutral", "Vibrant", "Expressive", "Content",
                                        "Rainbow", "FruitSalad"}));
    // The current choice and the answer are the stored names, such as "content" and "rainbow",
    // while the listed texts are the display names. Mixing the two would leave the dialog without
    // a matching current entry.
    EXPECT_EQ(asked.current, QVariant(QStringLiteral("content")));
    EXPECT_EQ(props().schemeVariant, DynamicSchemeVariant::content);

    dialogs.optionsAnswers = {OptionsResult{true, QVariant(QStringLiteral("rainbow"))}};
    ASSERT_TRUE(runTask(model.handleChangeSchemeVariant()));
    EXPECT_EQ(props().schemeVariant, DynamicSchemeVariant::rainbow);
    EXPECT_EQ(model.variantLabel(), QStringLiteral("Rainbow"));
    // Only the variant has changed here, the colours are untouched, so a variant other than the
    // default is enough to show the reset button.
    EXPECT_TRUE(model.showReset());
}

TEST_F(ThemePage, AddAppendsThePaletteColourUnlessListed) {
    const ThemeProps before = props();
    // Cancel and a tap outside both answer none.
    ASSERT_TRUE(runTask(model.handleAdd()));
    EXPECT_EQ(props(), before);
    ASSERT_EQ(dialogs.commonDialogs.size(), 1U);
    EXPECT_EQ(dialogs.commonDialogs.front().content, QUrl(QStringLiteral("qrc:/Vemra/Pages/Theme/PaletteDialog.qml")));

    // Confirm untouched: transparent black, stored as 0.
    dialogs.commonAnswers = {QVariant(QColor::fromRgba(0x00000000))};
    ASSERT_TRUE(runTask(model.handleAdd()));
    EXPECT_EQ(props().primaryColors.back(), qint64{0});
    // Adding a colour does not select it. The reset button shows all the same, because the list
    // now differs from the preset one.
    EXPECT_EQ(props().primaryColor, before.primaryColor);
    EXPECT_TRUE(model.showReset());

    dialogs.commonAnswers = {QVariant(QColor::fromRgba(0x00000000))};
    ASSERT_TRUE(runTask(model.handleAdd()));
    // Seven presets and the first addition make 8. The second transparent black is already listed,
    // so the size stays and the user gets a notice instead.
    EXPECT_EQ(props().primaryColors.size(), 8U);
    EXPECT_EQ(notices, (QStringList{"Current Color schemes already exists"}));

    // A preset's red, green and blue with alpha 0 is another colour.
    dialogs.commonAnswers = {QVariant(QColor::fromRgba(0x00FFFF00))};
    ASSERT_TRUE(runTask(model.handleAdd()));
    EXPECT_EQ(props().primaryColors.back(), qint64{0x00FFFF00});
    EXPECT_EQ(props().primaryColors.at(2), qint64{0xFFFFFF00});
    // Its swatch still shows the opaque colour's scheme.
    EXPECT_EQ(model.swatches().last().toMap().value(QStringLiteral("color")).value<QColor>(), QColor(0xFF, 0xFF, 0x00));
}

TEST_F(ThemePage, RemovalModeMarksDeletesAndLeaves) {
    const int selectedDefault = swatchOf(DEFAULT_PRIMARY_COLOR);
    // The system swatch has no colour to delete, so a long press on it does not start the removal
    // mode.
    model.longPressSwatch(0);
    EXPECT_FALSE(model.removalMode());

    model.longPressSwatch(selectedDefault);
    EXPECT_EQ(model.mark(), DEFAULT_PRIMARY_COLOR);
    // Marking writes nothing to the settings, so the configuration still counts as the default
    // one.
    EXPECT_FALSE(model.showReset());
    // Cancel in the question keeps the mode and the list.
    dialogs.messageAnswers = {false};
    ASSERT_TRUE(runTask(model.handleDel()));
    EXPECT_EQ(dialogs.messages.back().message, QStringLiteral("Are you sure you want to delete the current Color schemes?"));
    EXPECT_TRUE(model.removalMode());
    EXPECT_EQ(props().primaryColors.size(), 7U);

    dialogs.messageAnswers = {true};
    ASSERT_TRUE(runTask(model.handleDel()));
    EXPECT_FALSE(model.removalMode());
    // The deleted colour was both the primary and the only default in the list, so nothing is left
    // to fall back to and the primary becomes empty.
    EXPECT_EQ(props().primaryColor, std::nullopt);
    EXPECT_EQ(props().primaryColors.size(), 6U);
    EXPECT_TRUE(model.showReset());

    // A colour that is not selected goes alone.
    model.tapSwatch(1);
    model.longPressSwatch(2);
    dialogs.messageAnswers = {true};
    ASSERT_TRUE(runTask(model.handleDel()));
    EXPECT_EQ(props().primaryColor, static_cast<qint64>(0xFF795548));

    // A tap on the marked swatch selects it and leaves; back and Cancel leave too.
    model.longPressSwatch(2);
    model.tapSwatch(2);
    EXPECT_FALSE(model.removalMode());
    EXPECT_EQ(props().primaryColor, props().primaryColors.at(1));
    model.longPressSwatch(1);
    // The first request to leave is refused and spent on ending the removal mode; only the next
    // one lets the page go. Asking therefore changes state, and the order of these three checks
    // matters.
    EXPECT_FALSE(model.mayLeave());
    EXPECT_FALSE(model.removalMode());
    EXPECT_TRUE(model.mayLeave());
    model.longPressSwatch(1);
    model.cancelRemoval();
    EXPECT_FALSE(model.removalMode());
    model.longPressSwatch(1);
    // Opening the page clears a mark left from before, so a page shown again does not start in
    // removal mode.
    model.open();
    EXPECT_FALSE(model.removalMode());
}

TEST_F(ThemePage, ResetRestoresColoursAndVariantAndKeepsTheRest) {
    ThemeProps changed = props();
    changed.primaryColor = std::nullopt;
    // Each of the six fields set here is meant to differ from its default, so the comparison after
    // the reset tells which ones were restored and which were kept.
    changed.primaryColors = {0x00FF0000};
    changed.schemeVariant = DynamicSchemeVariant::vibrant;
    changed.themeMode = ThemeMode::light;
    changed.pureBlack = true;
    changed.textScale = {true, 1.3};
    setProps(changed);

    // An empty answer is a dismissed question and counts like a refusal: nothing is written.
    dialogs.messageAnswers = {std::nullopt};
    ASSERT_TRUE(runTask(model.handleReset()));
    EXPECT_EQ(props(), changed);

    dialogs.messageAnswers = {true};
    ASSERT_TRUE(runTask(model.handleReset()));
    // Starting from the changed record and overwriting three fields states the rule: primary
    // colour, colour list and variant go back together, while theme mode, pure black and text
    // scale stay as the user set them.
    ThemeProps expected = changed;
    expected.primaryColor = 4292395203;
    expected.primaryColors = {4286141768, 4278430196, 4294967040, 4290496972, 4289450903, 4292395203, 4284896144};
    expected.schemeVariant = DynamicSchemeVariant::content;
    EXPECT_EQ(props(), expected);
}

}  // namespace theme_page_test
