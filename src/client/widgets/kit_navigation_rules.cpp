/*
 * Decides the kit's layout and interaction outcomes as plain functions of their arguments. Rows,
 * dialogs and sheets get sizes and positions, while search, scrolling and option taps get a next
 * state or an action to carry out. Nothing is stored between calls, so callers pass in the
 * previous state where a rule depends on it. actionGaps() builds on genActions(), which keeps the
 * spacing of both the same.
 */
#include "widgets/kit_navigation_rules.h"

#include <algorithm>
#include <cmath>

#include "common/num_ext.h"
#include "config/constants.h"

namespace {

constexpr double TRAILING_ACTION_GAP = 8;
// A dialog keeps 20 of the view free on each side.
constexpr double DIALOG_VIEW_MARGIN = 40;
constexpr double DIALOG_MIN_WIDTH = 200;
constexpr double DIALOG_MAX_WIDTH = 300;
constexpr double DIALOG_MIN_HEIGHT = 100;
constexpr double DIALOG_MAX_HEIGHT = 500;
constexpr double FIRST_HEADER_TOP = 8;

}  // namespace

namespace KitRules {

std::vector<ActionSlot> genActions(int count, double space) {
    std::vector<ActionSlot> entries;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            entries.push_back({-1, space});
        }
        entries.push_back({i, 0});
    }
    // Added outside the loop, so the trailing gap is there even when count is 0.
    entries.push_back({-1, TRAILING_ACTION_GAP});
    return entries;
}

ActionGaps actionGaps(const std::vector<bool>& shown, double space) {
    // Maps a position among the shown actions back to its index in the full row.
    std::vector<int> shownIndex;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i]) {
            shownIndex.push_back(static_cast<int>(i));
        }
    }
    ActionGaps gaps{std::vector<double>(shown.size(), 0.0), 0};
    // Carries a gap until the next action takes it. For shown {true, false, true} and a space of
    // 4, the gaps before are {0, 0, 4} and the 8 left over at the end becomes the trailing gap.
    double pending = 0;
    for (const auto& entry : genActions(static_cast<int>(shownIndex.size()), space)) {
        if (entry.action >= 0) {
            gaps.before[static_cast<std::size_t>(shownIndex[static_cast<std::size_t>(entry.action)])] = pending;
            pending = 0;
        } else {
            pending = entry.gap;
        }
    }
    gaps.trailing = pending;
    return gaps;
}

QSizeF dialogContentSize(double viewWidth, double viewHeight) {
    // A 400 × 300 view gives 360 capped to 300 in width and 260 in height; a view 220 wide would
    // leave 180, so the minimum of 200 applies.
    const double width = std::min(std::max(viewWidth - DIALOG_VIEW_MARGIN, DIALOG_MIN_WIDTH), DIALOG_MAX_WIDTH);
    const double height = std::clamp(viewHeight - DIALOG_VIEW_MARGIN, DIALOG_MIN_HEIGHT, DIALOG_MAX_HEIGHT);
    return {width, height};
}

// With an area of 1000 and a sheet of 300, x goes from 1000 at t = 0 through 850 at 0.5 to 700 at
// 1.
double sideSheetX(double areaWidth, double sheetWidth, double t) { return areaWidth - sheetWidth * t; }

QMarginsF listHeaderInsets(bool isFirst, double textScale) {
    QMarginsF insets = listHeaderPadding(textScale);
    if (isFirst) {
        insets.setTop(NumExt::ap(FIRST_HEADER_TOP, textScale));
    }
    return insets;
}

SearchStep searchStep(const SearchState& state, const SearchEvent& event) {
    // Starts as a copy of the old state with no reports, so an event that doesn't apply changes
    // nothing.
    SearchStep step{state, {}};
    const bool searching = state.query.has_value();
    switch (event.kind) {
    case SearchEvent::Kind::open:
        step.state.query = QString();
        break;
    case SearchEvent::Kind::edit:
        // An unchanged text is not reported again, and edits outside search mode are ignored.
        if (searching && event.text != state.text) {
            step.state.text = event.text;
            step.reports.append(event.text);
        }
        break;
    case SearchEvent::Kind::clear:
        if (!searching) {
            break;
        }
        // Leaving a search that has text takes two clears: the first empties the text and reports
        // that, the second ends the search without a report.
        if (!state.text.isEmpty()) {
            step.state.text.clear();
            step.reports.append(QString());
        } else {
            step.state.query.reset();
        }
        break;
    case SearchEvent::Kind::exit:
        // Unlike clear, this ends the search in one step and reports an empty text even if the
        // field was already empty.
        if (searching) {
            step.state.text.clear();
            step.reports.append(QString());
            step.state.query.reset();
        }
        break;
    case SearchEvent::Kind::parent:
        // Only the query is replaced: an empty optional ends the search, the field's text stays,
        // and nothing is reported back to the parent.
        step.state.query = event.query;
        break;
    }
    return step;
}

ScrollToEndAction scrollToEndAction(bool enabled, bool wasEnabled, bool dataChanged) {
    if (!enabled) {
        return ScrollToEndAction::none;
    }
    if (!wasEnabled) {
        return ScrollToEndAction::fastToEnd;
    }
    return dataChanged ? ScrollToEndAction::tryToEnd : ScrollToEndAction::none;
}

FlingPlan flingPlan(double pixels, double minExtent, double maxExtent, double velocity, double minFlingVelocity) {
    // Overscroll is handled before the velocity test, so even a slow release settles: on 0..500, a
    // position of 520 lands on 500.
    if (pixels > maxExtent) {
        return {FlingPlan::Kind::settleAt, maxExtent};
    }
    if (pixels < minExtent) {
        return {FlingPlan::Kind::settleAt, minExtent};
    }
    // Positive velocity heads for maxExtent. At 500 on 0..500 a velocity of 800 does nothing,
    // while -800 flings if the minimum is below that speed.
    if (std::abs(velocity) < minFlingVelocity || (velocity > 0 && pixels >= maxExtent) ||
        (velocity < 0 && pixels <= minExtent)) {
        return {};
    }
    return {FlingPlan::Kind::clamping, 0};
}

bool fabExtended(double previousY, double y, bool wasExtended) {
    if (y > previousY) {
        return false;
    }
    if (y < previousY) {
        return true;
    }
    return wasExtended;
}

OptionsOutcome optionsOutcome(OptionsTap tap, int tappedIndex, int currentIndex) {
    switch (tap) {
    case OptionsTap::text:
        return {true, tappedIndex};
    case OptionsTap::radio:
        // Only the radio compares with the current option; tapping the current option's text still
        // counts as choosing it.
        if (tappedIndex == currentIndex) {
            return {};
        }
        return {true, tappedIndex};
    case OptionsTap::outside:
        break;
    }
    return {};
}

SheetType extendForm(bool narrow, bool openAsPage) {
    return narrow || openAsPage ? SheetType::page : SheetType::sideSheet;
}

SheetType sheetForm(bool narrow) { return narrow ? SheetType::bottomSheet : SheetType::sideSheet; }

bool inputResetShown(const std::optional<QString>& resetValue, const QString& text) {
    return resetValue.has_value() && *resetValue != text;
}

}  // namespace KitRules
