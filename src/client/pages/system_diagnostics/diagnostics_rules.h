#pragma once

#include <QtCore/QString>

#include <optional>

#include "enum/core_enums.h"
#include "gateway/endpoint_pool.h"
#include "l10n/copy_table.h"

// What the system diagnostics page decides: the texts of its own four-language table and the
// outcome of each check from what the check read. Pure; the view model runs the checks.

// The state of a row, in the order of its severity on screen.
enum class DiagnosticsState {
    checking,  // the check runs (or has not run yet)
    ok,        // green
    warn,      // orange
    fail,      // red
    na,        // not applicable, muted
};

// The repair a row offers; each ends by running all checks again.
enum class DiagnosticsFix {
    none,
    reconnect,  // the gateway's connection repair
    optimize,   // the Cloudflare address optimiser
    refresh,    // the endpoint refresh
};

// One check's outcome as its row shows it.
struct DiagnosticsOutcome {
    DiagnosticsState state = DiagnosticsState::checking;
    QString detail;
    QString fixLabel;  // empty without a fix
    DiagnosticsFix fix = DiagnosticsFix::none;

    bool operator==(const DiagnosticsOutcome&) const = default;
};

namespace diagnostics_rules {

// The page's language: the prefix rule of the message locale name.
copy_table::CopyLanguage languageOf(const QString& locale);
// The text of `key` in the page's table ("title.net", "net.online", "recheck", ...).
QString tr(const char* key, copy_table::CopyLanguage language);

// The eight rows' keys, in the order they are checked and shown.
inline constexpr const char* ROW_KEYS[] = {"net", "gw", "cf", "table", "login", "sub", "core", "clock"};

DiagnosticsOutcome netOutcome(bool online, copy_table::CopyLanguage language);
// `usage`: the usage record of the "control" endpoints, when the pool holds one. `reached` is
// false when the version call raised; its reply code does not matter.
DiagnosticsOutcome gatewayOutcome(bool reached, const std::optional<EndpointUsage>& usage, QString reconnectLabel,
                                  copy_table::CopyLanguage language);
DiagnosticsOutcome cloudflareOutcome(qsizetype preferred, bool stale, copy_table::CopyLanguage language);
DiagnosticsOutcome tableOutcome(const QString& listVersion, copy_table::CopyLanguage language);
// `uid`: the signed-in session's user id, none without a session.
DiagnosticsOutcome loginOutcome(std::optional<qint64> uid, copy_table::CopyLanguage language);
// Signed out: not applicable; otherwise whether a fresh configuration came.
DiagnosticsOutcome subscriptionOutcome(bool signedIn, bool fetched, QString reconnectLabel, copy_table::CopyLanguage language);
DiagnosticsOutcome coreOutcome(CoreStatus status, copy_table::CopyLanguage language);
// Server time minus local time, in milliseconds; 0 when no reply told it.
DiagnosticsOutcome clockOutcome(qint64 offsetMs, copy_table::CopyLanguage language);

// Whether a fetched configuration counts: a fresh copy whose text is not only white space.
bool subscriptionUsable(const QString& yaml, bool fromFallback);

// The icon name and the colour role of a state (the detail text's colour; "muted" is the
// theme's secondary text colour).
QString stateIcon(DiagnosticsState state);
QString stateColor(DiagnosticsState state);

}  // namespace diagnostics_rules
