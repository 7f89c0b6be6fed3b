#pragma once

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <optional>

#include "common/json_value.h"
#include "models/result.h"

class Clock;

// The local DPI trial: a file named by VEMRA_DPI_CLIENT_CONFIG may mark one proxy of the core
// configuration with a DPI-evasion profile for at most an hour, only when VEMRA_DPI_TRIAL opts
// the core in and only for the trial peer's own transports. Pure functions over copies; every
// failure is a Result error carrying one of the "DPI trial: ..." texts.

// The variable naming the local trial file.
inline constexpr auto DPI_CLIENT_CONFIG_VARIABLE = "VEMRA_DPI_CLIENT_CONFIG";

// The largest trial file read, in bytes.
inline constexpr qint64 DPI_TRIAL_FILE_MAX = 4096;

// Reads the trial file: at most 4096 bytes of UTF-8 JSON holding one object. A larger file
// fails as too large; text that is no JSON object fails as "configuration must be an object";
// a file that cannot be read fails with the reason.
Result<JsonValue> readDpiTrialFile(const QString& path);

// The configuration copied with every proxy's "dpi-trial" and "dpi-trial-expires" removed, then,
// when `local` enables a trial, the checks of the trial (opt-in, expiry within the hour after
// `now`, one inline proxy of that name on `peerAddress` with a matching transport and profile)
// and the marks on that proxy. `now` is in whole Unix seconds.
Result<JsonValue> applyDpiTrial(const Json& config, bool optIn, qint64 now, const std::optional<Json>& local,
                                const QString& peerAddress);

// applyDpiTrial with the trial file and opt-in of `environment`, and the clock's current time.
Result<JsonValue> loadLocalDpiTrial(const Json& config, const QProcessEnvironment& environment, Clock& clock,
                                    const QString& peerAddress);
// The same at `now` (whole Unix seconds): touches no clock, so it may run on a worker.
Result<JsonValue> loadLocalDpiTrialAt(const Json& config, const QProcessEnvironment& environment, qint64 now,
                                      const QString& peerAddress);
