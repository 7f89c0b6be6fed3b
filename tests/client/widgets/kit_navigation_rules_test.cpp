/*
 * Checks the value rules behind the kit's bars, dialogs, sheets, search field, scrolling and
 * option lists. The tests pass plain values to a function and compare the whole result with a
 * table, so no widget is built and no state carries over from one case to the next. Search is the
 * one rule with a history: a step takes the old state and an event and returns the new state with
 * an optional report, and the caller feeds that state into the next step.
 */
#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "widgets/kit_navigation_rules.h"

namespace {

using namespace KitRules;

// A slot holds an action's index and a width, and index −1 marks a gap. The chosen space goes
// between neighbours only; the closing gap is 8 whatever the space, and remains even when there
// are no actions.
TEST(KitNavigationRules, GenActionsSpacesNeighboursAndEndsWithEight) {
    struct Case {
        int count;
        double space;
        std::vector<ActionSlot> entries;
    };
    const Case cases[] = {
        {3, 4, {{0, 0}, {-1, 4}, {1, 0}, {-1, 4}, {2, 0}, {-1, 8}}},
        {2, 8, {{0, 0}, {-1, 8}, {1, 0}, {-1, 8}}},
        {1, 4, {{0, 0}, {-1, 8}}},
        {0, 4, {{-1, 8}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(genActions(c.count, c.space), c.entries) << c.count << " actions, space " << c.space;
    }
    // Without a second argument the space is 4.
    EXPECT_EQ(genActions(2), (std::vector<ActionSlot>{{0, 0}, {-1, 4}, {1, 0}, {-1, 8}}));
}

// Each visible action carries the gap before it, except the first visible one. With {false, true,
// false, true} action 1 comes first and gets 0, and action 3 gets 4, so hidden neighbours never
// add up to a wider gap. The closing 8 stays even if nothing is visible.
TEST(KitNavigationRules, HiddenActionsTakeNoGap) {
    EXPECT_EQ(actionGaps({true, true, true}), (ActionGaps{{0, 4, 4}, 8}));
    EXPECT_EQ(actionGaps({false, true, false, true}), (ActionGaps{{0, 0, 0, 4}, 8}));
    EXPECT_EQ(actionGaps({true, true}, 8), (ActionGaps{{0, 8}, 8}));
    EXPECT_EQ(actionGaps({false}), (ActionGaps{{0}, 8}));
    EXPECT_EQ(actionGaps({}), (ActionGaps{{}, 8}));
}

// The results equal the view less 40, held to 200 to 300 across and 100 to 500 down. A 300 × 300
// view gives 260 × 260. For 100 × 50 the lower bounds win, so the content is then larger than the
// view.
TEST(KitNavigationRules, DialogContentFollowsTheViewWithinItsBounds) {
    struct Case {
        double w, h;
        QSizeF size;
    };
    const Case cases[] = {
        {760, 760, {300, 500}}, {200, 760, {200, 500}}, {760, 100, {300, 100}},
        {300, 300, {260, 260}}, {100, 50, {200, 100}},  {2000, 2000, {300, 500}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dialogContentSize(c.w, c.h), c.size) << c.w << " x " << c.h;
    }
}

TEST(KitNavigationRules, SideSheetSlidesFromBeyondTheRightEdge) {
    EXPECT_EQ(sideSheetX(760, 360, 0), 760);
    // Half way in, half of the sheet's 360 shows: 760 − 0.5 × 360 = 580.
    EXPECT_EQ(sideSheetX(760, 360, 0.5), 580);
    EXPECT_EQ(sideSheetX(760, 360, 1), 400);
    EXPECT_EQ(sideSheetX(760, 200, 1), 560);  // narrower content keeps its own width
}

TEST(KitNavigationRules, ListHeaderInsetsScaleAndShrinkTheFirstTop) {
    EXPECT_EQ(listHeaderInsets(false, 1.0), QMarginsF(16, 24, 8, 8));
    EXPECT_EQ(listHeaderInsets(true, 1.0), QMarginsF(16, 8, 8, 8));
    // A text scale of 0.8 gives the factor 0.9, half as far from 1 as the scale itself: 16 becomes
    // 14.4 and 24 becomes 21.6. At 1.4 that factor is 1.2, which only the first header's top of 8
    // takes up, as 9.6.
    EXPECT_EQ(listHeaderInsets(false, 0.8), QMarginsF(14.4, 21.6, 7.2, 7.2));
    EXPECT_EQ(listHeaderInsets(true, 1.4), QMarginsF(16, 9.6, 8, 8));  // mAp stops at 1, ap grows
}

// A state is a query and a text. No query means search is closed, while an empty query means it is
// open, so the two must not be merged. In the expected step an empty {} is no report, but
// {QString()} reports an empty text. Changes that come from the parent are never reported, so its
// own value is not echoed back to it.
TEST(KitNavigationRules, SearchStepsReportOnlyWhatTheUserChanged) {
    using K = SearchEvent::Kind;
    const SearchState idle{std::nullopt, QString()};
    const SearchState idleWithText{std::nullopt, QStringLiteral("old")};
    const SearchState empty{QString(), QString()};
    const SearchState typed{QString(), QStringLiteral("ab")};
    struct Case {
        const char* what;
        SearchState from;
        SearchEvent event;
        SearchStep step;
    };
    const Case cases[] = {
        {"the magnifier keeps an earlier text without a report", idleWithText, {K::open, {}, {}},
         {{QString(), QStringLiteral("old")}, {}}},
        {"typing reports the whole text", empty, {K::edit, QStringLiteral("a"), {}},
         {{QString(), QStringLiteral("a")}, {QStringLiteral("a")}}},
        {"the same text again reports nothing", typed, {K::edit, QStringLiteral("ab"), {}}, {typed, {}}},
        {"the cross with text clears it and stays", typed, {K::clear, {}, {}}, {empty, {QString()}}},
        {"the cross without text leaves search silently", empty, {K::clear, {}, {}}, {idle, {}}},
        {"the cross outside search does nothing", idle, {K::clear, {}, {}}, {idle, {}}},
        {"leaving clears and reports once", typed, {K::exit, {}, {}}, {idle, {QString()}}},
        {"leaving outside search does nothing", idleWithText, {K::exit, {}, {}}, {idleWithText, {}}},
        {"a parent's state without query ends search silently", typed, {K::parent, {}, std::nullopt},
         {{std::nullopt, QStringLiteral("ab")}, {}}},
        {"a parent's query starts search", idle, {K::parent, {}, QStringLiteral("x")}, {{QStringLiteral("x"), QString()}, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(searchStep(c.from, c.event), c.step) << c.what;
    }
}

// Turning the option on wins over changed data and goes to the end quickly. Once it was already
// on, only new data triggers a scroll, and that one is the milder attempt. While it is off nothing
// scrolls.
TEST(KitNavigationRules, ScrollToEndRunsOnEnablingOrChangedData) {
    struct Case {
        bool enabled, wasEnabled, changed;
        ScrollToEndAction action;
    };
    const Case cases[] = {
        {true, false, false, ScrollToEndAction::fastToEnd}, {true, false, true, ScrollToEndAction::fastToEnd},
        {true, true, false, ScrollToEndAction::none},       {true, true, true, ScrollToEndAction::tryToEnd},
        {false, true, true, ScrollToEndAction::none},       {false, false, true, ScrollToEndAction::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scrollToEndAction(c.enabled, c.wasEnabled, c.changed), c.action)
            << c.enabled << c.wasEnabled << c.changed;
    }
}

// The range is 0 to 100 and 50 is the lowest speed that counts. Outside the range the list settles
// on the nearer edge whatever the speed. Inside, a slow fling of 10 does nothing, nor does one
// that pushes outwards from an edge.
TEST(KitNavigationRules, OverscrolledFlingsLandOnTheEdgeAtOnce) {
    using K = FlingPlan::Kind;
    struct Case {
        double pixels, velocity;
        FlingPlan plan;
    };
    const Case cases[] = {
        {120, 0, {K::settleAt, 100}},  {120, 500, {K::settleAt, 100}}, {-20, -500, {K::settleAt, 0}},
        {50, 10, {K::none, 0}},        {100, 500, {K::none, 0}},       {0, -500, {K::none, 0}},
        {50, 500, {K::clamping, 0}},   {50, -500, {K::clamping, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flingPlan(c.pixels, 0, 100, c.velocity, 50), c.plan) << c.pixels << " at " << c.velocity;
    }
}

TEST(KitNavigationRules, FloatingButtonFoldsTowardTheEnd) {
    EXPECT_FALSE(fabExtended(0, 10, true));
    EXPECT_TRUE(fabExtended(10, 0, false));
    // Equal offsets mean no movement, so the button keeps the state passed as the third argument.
    EXPECT_TRUE(fabExtended(10, 10, true));
    EXPECT_FALSE(fabExtended(10, 10, false));
}

// Tapping the text of the current option still counts as choosing it, but tapping its radio button
// does not. Without a choice the index is −1. A current of −1 means nothing is selected yet, and a
// tap on option 0 must still work then.
TEST(KitNavigationRules, OptionsTellAChoiceFromADismissal) {
    struct Case {
        OptionsTap tap;
        int tapped, current;
        OptionsOutcome outcome;
    };
    const Case cases[] = {
        {OptionsTap::text, 2, 1, {true, 2}},  {OptionsTap::text, 1, 1, {true, 1}},
        {OptionsTap::radio, 2, 1, {true, 2}}, {OptionsTap::radio, 1, 1, {false, -1}},
        {OptionsTap::outside, -1, 1, {false, -1}}, {OptionsTap::text, 0, -1, {true, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(optionsOutcome(c.tap, c.tapped, c.current), c.outcome) << c.tapped << " of " << c.current;
    }
}

TEST(KitNavigationRules, FormsFollowTheLayout) {
    // Either flag alone is enough to turn the side sheet into a page.
    EXPECT_EQ(extendForm(false, false), SheetType::sideSheet);
    EXPECT_EQ(extendForm(false, true), SheetType::page);
    EXPECT_EQ(extendForm(true, false), SheetType::page);
    EXPECT_EQ(sheetForm(false), SheetType::sideSheet);
    EXPECT_EQ(sheetForm(true), SheetType::bottomSheet);
    // A reset is offered only if there is a default and the text differs from it.
    EXPECT_TRUE(inputResetShown(QStringLiteral("backup.zip"), QStringLiteral("b.zip")));
    EXPECT_FALSE(inputResetShown(QStringLiteral("backup.zip"), QStringLiteral("backup.zip")));
    EXPECT_FALSE(inputResetShown(std::nullopt, QStringLiteral("b.zip")));
}

}  // namespace
