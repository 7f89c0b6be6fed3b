#pragma once

#include <QtCore/QString>

#include <functional>

#include "enum/gw_layer.h"

// The core's answer to a data probe, in the least form the core requests need until node
// selection brings the full reading (layers and error codes by the gateway's rules).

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
};

// Reads the core's answer text.
using CoreDataProbeReader = std::function<CoreDataProbeDetail(const QString& answer)>;

// The least reading: an empty answer is "core_silent", one that is not a JSON object or whose
// "bytes" or "ms" is no number is "bad_core_reply" (both with layer core, bytes and ms -1);
// otherwise "ok" (JSON true), "bytes" and "ms" (cut to integers, -1 when absent), and for a
// failed probe the core's "err" as the error code ("probe_failed" without one) and its "phase".
CoreDataProbeDetail leastCoreDataProbeDetail(const QString& answer);
