#pragma once

#include <vector>

#include "models/view_state.h"

// The single list of the client's pages: label, icon, the layouts that show an entry for it,
// whether the home page keeps it alive, and the key of the page it builds.
namespace Navigation {

// Always the 12 pages in their fixed order; only the logs entry's layouts depend on `openLogs`.
std::vector<NavigationItem> getItems(bool openLogs);

}  // namespace Navigation
