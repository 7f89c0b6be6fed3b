#pragma once

#include <QtGui/QRgb>

#include <optional>

#include "common/log_sink.h"
#include "platform/system_appearance.h"
#include "providers/app_cells.h"
#include "providers/provider.h"

// Inputs of the derived cells that the client seeds at start from the global state.

// The seeds the platform offered for the colour scheme (GlobalState::corePalette and
// GlobalState::accentColor, read once at start).
struct PlatformColorSeeds {
    std::optional<CorePalette> corePalette;
    QRgb accentColor = 0xFFD8C0C3;  // the global state's own fallback
    bool operator==(const PlatformColorSeeds&) const = default;
};

extern const Provider<ValueCell<PlatformColorSeeds>> platformColorSeedsProvider;  // kept

// Where the derived cells log; none logs nothing.
extern const Provider<ValueCell<LogSink*>> stateLogSinkProvider;  // kept
