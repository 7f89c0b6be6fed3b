#pragma once

#include <QtCore/QMarginsF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

// What the kit's scaffold, sheets, rows and dialogs decide; their QML only draws it.
namespace KitRules {

// One slot of an action row: the caller's action `action` (its index), or a gap `gap` wide.
struct ActionSlot {
    int action = -1;
    double gap = 0;
    bool operator==(const ActionSlot&) const = default;
};
// `count` actions with a gap of `space` between neighbours and one of 8 after the last; no
// actions give just that trailing gap.
std::vector<ActionSlot> genActions(int count, double space = 4);
// The same rule over a row whose actions may be hidden: the gap before each action (0 for a
// hidden one and for the first shown), and the trailing gap.
struct ActionGaps {
    std::vector<double> before;
    double trailing = 0;
    bool operator==(const ActionGaps&) const = default;
};
ActionGaps actionGaps(const std::vector<bool>& shown, double space = 4);

// The content area of a dialog in a view of `viewWidth` × `viewHeight`: width
// max(W − 40, 200) up to 300; height at most H − 40 held within 100..500.
QSizeF dialogContentSize(double viewWidth, double viewHeight);

// Where a side sheet of `sheetWidth` stands in an area `areaWidth` wide at eased progress `t`:
// just beyond the right edge at 0, against it at 1.
double sideSheetX(double areaWidth, double sheetWidth, double t);

// A list section header's padding: listHeaderPadding, with a top of 8 (scaled by ap) for the
// first section.
QMarginsF listHeaderInsets(bool isFirst, double textScale);

// The scaffold's search mode. Searching while `query` holds a text (the empty one too); `text`
// is the search field's text, kept across searches.
struct SearchState {
    std::optional<QString> query;
    QString text;
    bool operator==(const SearchState&) const = default;
};
// What happens to search mode.
struct SearchEvent {
    enum class Kind {
        open,    // the magnifier: searching starts with the field's old text
        edit,    // the field's text became `text`
        clear,   // the cross: clears a text, or leaves search when there is none
        exit,    // the back arrow, a back request or a screen's request
        parent,  // the parent hands a new search state whose query is `query`
    };
    Kind kind = Kind::open;
    QString text;
    std::optional<QString> query;
};
// The state after `event` and the texts handed to onSearch, in order.
struct SearchStep {
    SearchState state;
    QStringList reports;
    bool operator==(const SearchStep&) const = default;
};
SearchStep searchStep(const SearchState& state, const SearchEvent& event);

// What a ScrollToEndBox does when its parent hands new parameters.
enum class ScrollToEndAction {
    none,
    fastToEnd,  // newly enabled: to the end even when the data did not change
    tryToEnd,   // still enabled and the data changed
};
ScrollToEndAction scrollToEndAction(bool enabled, bool wasEnabled, bool dataChanged);

// A fling of `velocity` from `pixels` on a list spanning minExtent..maxExtent: nothing, a
// stop right at `edge` (an overscrolled list lands on its edge at once), or the clamping fling.
struct FlingPlan {
    enum class Kind { none, settleAt, clamping };
    Kind kind = Kind::none;
    double edge = 0;
    bool operator==(const FlingPlan&) const = default;
};
FlingPlan flingPlan(double pixels, double minExtent, double maxExtent, double velocity, double minFlingVelocity);

// A floating button folds its label while the body scrolls toward its end and unfolds it on the
// way back; it keeps its state while the body stands still.
bool fabExtended(double previousY, double y, bool wasExtended);

// How an options dialog ends after a tap. The current option's radio and a tap outside
// dismiss; an option's text and another option's radio choose it.
enum class OptionsTap { text, radio, outside };
struct OptionsOutcome {
    bool chosen = false;
    int index = -1;  // the chosen option
    bool operator==(const OptionsOutcome&) const = default;
};
OptionsOutcome optionsOutcome(OptionsTap tap, int tappedIndex, int currentIndex);

// The form a sheet's content is shown in.
enum class SheetType { page, bottomSheet, sideSheet };
// showExtend: a page in the narrow view or when asked for one, else a side sheet.
SheetType extendForm(bool narrow, bool openAsPage);
// showSheet: a bottom sheet in the narrow view, else a side sheet.
SheetType sheetForm(bool narrow);

// Whether an input dialog offers Reset: a reset value is given and the text differs from it.
bool inputResetShown(const std::optional<QString>& resetValue, const QString& text);

}  // namespace KitRules
