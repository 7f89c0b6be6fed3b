#pragma once

// Preference keys of the dashboard's two hint banners: how often the user ignored each (an
// integer, missing means 0). The banners count them up; the shell reads them and stops raising a
// banner the user has ignored twice.
namespace hint_ignores {
inline constexpr auto DATA_STUCK_KEY = "data_stuck_hint_ignores";
inline constexpr auto ENHANCED_KEY = "enhanced_hint_ignores";
}  // namespace hint_ignores
