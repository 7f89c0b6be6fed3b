#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "common/json_value.h"
#include "platform/system_proxy_settings.h"
#include "storage/prefs_guard.h"

// The decisions of the process entry and the boot, as pure functions.
namespace boot_rules {

// Whether one argument equals "--auto-start" exactly; every other argument is ignored.
bool hasAutoStartArgument(const QStringList& arguments);

// The root's first screen, in the order the rules are tried.
enum class FirstScreen {
    regionUnavailable,  // the region decision is "deny"
    home,               // entered and signed in
    booting,            // the post-frame boot step still runs
    signIn,             // otherwise
};
FirstScreen firstScreen(bool regionDenied, bool appReady, bool loggedIn, bool booting);
QString firstScreenName(FirstScreen screen);  // "home", "booting", ...

// After "--auto-start" with silent launch on, entering the client keeps the window hidden.
bool showWindowOnEntry(bool isAutoStart, bool silentLaunch);

// The port of a system proxy a previous run may have left behind: enabled, and the trimmed
// server exactly "127.0.0.1:" with 2 to 5 digits. The number may lie outside the port range.
std::optional<int> staleProxyPort(const SystemProxyReading& reading);

// The snack bar after a revoked device, by the prefix of the message locale (zh, ja, ru, else
// English).
QString deviceRevokedNotice(const QString& locale);

// The preferences guard's short state name ("repaired", "unusable").
QString prefsStateName(PrefsStoreState state);
// "prefs store <state>: <detail>[ (backup: <path>)]"; none when healthy.
std::optional<QString> prefsGuardLine(const PrefsGuardResult& result);
// {"detail", "has_backup"} of the "prefs_store_<state>" event.
Json prefsGuardProperties(const PrefsGuardResult& result);

// The longest "error" of the start-up failure event.
inline constexpr int INIT_FAILURE_ERROR_LIMIT = 1024;
// {"error" (cleaned and cut), "error_type", "auto_start"} of "app_init_failed".
Json initFailureProperties(const QString& error, const QString& errorType, bool autoStart);

// "ok(len=<n>)" for an address, "null" without one.
QString subscriptionUrlText(const std::optional<QString>& url);

}  // namespace boot_rules
