#pragma once

#include <QtCore/QString>

#include "core/core_data_probe.h"

// The core's data-probe answer read in full: the least reading, and for a failed probe the layer
// from the core's error, phase and byte count and the error code from its error ("probe_failed"
// without one, cut to 40 characters), both by the gateway's rules for core failures.
CoreDataProbeDetail coreDataProbeDetailFromRaw(const QString& answer);
