/*
 * Builds the page table afresh at each call; one helper fills an entry from its label, icon name,
 * layouts and keep flag.
 */
#include "models/navigation.h"

namespace {

using M = NavigationItemMode;

NavigationItem item(PageLabel label, const char* icon, std::vector<M> modes, bool keep = true) {
    NavigationItem out;
    out.icon = QString::fromLatin1(icon);
    out.label = label;
    // One key per page, so a rebuilt list finds the same page again.
    const auto name = enumName(label);
    // The key is "page." followed by the label's enum name, so a changed enum name also changes
    // the page's key.
    out.builder = QStringLiteral("page.") + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    out.keep = keep;
    out.modes = std::move(modes);
    return out;
}

}  // namespace

// A page with an empty layout list still stands in the result, so with openLogs false the logs
// entry keeps its position and key and loses only its layouts.
std::vector<NavigationItem> Navigation::getItems(bool openLogs) {
    return {
        item(PageLabel::dashboard, "dashboard_rounded", {M::mobile, M::desktop}, false),
        item(PageLabel::account, "account_circle_rounded", {M::mobile, M::desktop}),
        item(PageLabel::store, "store_rounded", {M::mobile, M::desktop}),
        item(PageLabel::connections, "cable_rounded", {M::desktop, M::more}),
        item(PageLabel::share, "ios_share_rounded", {M::desktop, M::more}),
        item(PageLabel::settings, "settings_rounded", {M::desktop, M::more}),
        item(PageLabel::proxies, "article", {}),
        item(PageLabel::profiles, "folder", {}),
        item(PageLabel::requests, "view_timeline", {}),
        item(PageLabel::logs, "terminal_rounded", openLogs ? std::vector<M>{M::desktop, M::more} : std::vector<M>{}),
        item(PageLabel::tools, "widgets_rounded", {M::mobile}),
        item(PageLabel::resources, "storage", {}),
    };
}
