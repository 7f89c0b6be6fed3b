#pragma once

#include <QtCore/QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"

// Runs a profile's override script on the core configuration in QuickJS.
//
// Contract: each call gets a fresh runtime and context (no std/os modules, no fetch, nothing
// kept between calls) on a worker thread, so the event loop keeps serving. The script's
// `main(config)` must return a plain object; it is read back through JSON.stringify inside the
// engine, so integers stay integers and key order is kept. A script that throws fails with the
// engine's text; one that outlives the deadline or the memory limit fails instead of freezing
// the client. The clock is read from the worker thread while the script runs.

struct ScriptLimits {
    std::size_t memoryBytes = std::size_t{256} * 1024 * 1024;
    Micros deadline = std::chrono::seconds{10};
};

// The configuration the script returned, or why there is none.
struct ScriptOutcome {
    std::optional<Json> config;
    QString error;
    bool isTypeError = false;
    bool ok() const { return config.has_value(); }
};

// The program evaluated for a script and the configuration's JSON text.
std::string buildOverrideProgram(const std::string& script, const std::string& configJson);

// Puts an empty "proxy-providers" map into the configuration when it has none.
void ensureProxyProviders(Json& config);

// Evaluates on the calling thread; the deadline counts from the call on `clock`'s monotonic axis.
ScriptOutcome evaluateOverrideScriptNow(const std::string& script, const Json& config, Clock& clock,
                                        ScriptLimits limits = {});

// Adds "proxy-providers" when absent, then evaluates on a worker thread.
QCoro::Task<ScriptOutcome> evaluateOverrideScript(QString script, Json config, Clock& clock, ScriptLimits limits = {});
