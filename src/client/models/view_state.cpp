/*
 * Derives navigation and layout state from the full entry list, the view width and the view mode.
 * The functions keep no state between calls, and the filtered lists keep the order of the entries
 * they are given.
 */
#include "models/view_state.h"

#include <algorithm>
#include <cmath>

#include "enum/view_enums.h"

namespace {

// Width of one profile card with its gap.
constexpr double PROFILE_CARD_WIDTH = 280.0;

}  // namespace

bool NavigationItem::hasMode(NavigationItemMode mode) const { return std::ranges::find(modes, mode) != modes.end(); }

NavigationItemsState NavigationItemsState::currentLayout(const std::vector<NavigationItem>& all, double viewWidth) {
    const auto mode = viewWidth > MOBILE_MAX_WIDTH ? NavigationItemMode::desktop : NavigationItemMode::mobile;
    NavigationItemsState out;
    std::ranges::copy_if(all, std::back_inserter(out.value), [mode](const NavigationItem& item) { return item.hasMode(mode); });
    return out;
}

NavigationState NavigationState::make(PageLabel pageLabel, std::vector<NavigationItem> items, ViewMode viewMode,
                                      std::optional<QString> locale) {
    // The loop has no break, so a label found at 1 and 3 gives 3. An empty list also gives 0,
    // which then points at no entry.
    int index = 0;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        if (items[static_cast<std::size_t>(i)].label == pageLabel) {
            index = i;
        }
    }
    return {pageLabel, std::move(items), viewMode, std::move(locale), index};
}

MoreToolsSelectorState MoreToolsSelectorState::make(const std::vector<NavigationItem>& all, ViewMode viewMode) {
    MoreToolsSelectorState out;
    std::ranges::copy_if(all, std::back_inserter(out.navigationItems), [viewMode](const NavigationItem& item) {
        if (!item.hasMode(NavigationItemMode::more)) {
            return false;
        }
        // Outside the mobile layout an entry that also has desktop is left out, as currentLayout
        // picks it for the desktop navigation.
        return viewMode == ViewMode::mobile || !item.hasMode(NavigationItemMode::desktop);
    });
    return out;
}

int ProfilesStateExt::columns(double contentWidth) {
    // 900 / 280 is about 3.2, so 3 cards; 200 / 280 floors to 0 and is raised to 1.
    const double whole = std::floor(contentWidth / PROFILE_CARD_WIDTH);
    return whole >= 1 ? static_cast<int>(whole) : 1;
}
