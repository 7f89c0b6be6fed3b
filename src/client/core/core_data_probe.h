#pragma once

#include <QtCore/QString>

#include <functional>

#include "enum/gw_layer.h"

// The core's answer to a data probe. The least reading lives here; node selection's reader adds
// a failure's layer and code by the gateway's rules, and the composition root hands that one to
// the core controller.

struct DataProbeResult {
    bool ok = false;
    qint64 bytes = -1;  // below 0 when nothing was measured
    qint64 ms = -1;
    GwLayer layer = GwLayer::none;  // where it failed; only none and core are told apart here
    QString errorCode;  // empty on success
    bool operator==(const DataProbeResult&) const = default;
};

struct CoreDataProbeDetail {
    DataProbeResult result;
    int status = 0;   // the target's HTTP status, 0 when none
    QString reuse;    // "fresh", "reused", "mux", "dial" or empty
    QString phase;    // where a failed probe broke, as the core names it
    bool operator==(const CoreDataProbeDetail&) const = default;

    // Where a failed probe broke: "node" for phase "dial"; "target" for "tls", "http" or
    // "read"; "local" for "core" or a failure of the core layer; else, and on success, empty.
    QString failAt() const;
    // The probe rode a reused connection.
    bool reused() const { return reuse == QLatin1String("reused"); }
};

// Reads the core's answer text.
using CoreDataProbeReader = std::function<CoreDataProbeDetail(const QString& answer)>;

// The least reading: an empty answer is "core_silent", one that is not a JSON object or whose
// "bytes" or "ms" is no number is "bad_core_reply" (both with layer core, bytes and ms -1);
// otherwise "ok" (JSON true), "bytes" and "ms" (cut to integers, -1 when absent), and for a
// failed probe the core's "err" as the error code ("probe_failed" without one) and its "phase".
CoreDataProbeDetail leastCoreDataProbeDetail(const QString& answer);
