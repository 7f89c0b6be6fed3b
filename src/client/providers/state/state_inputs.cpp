/*
 * Defines two value cells as kept, so what is seeded at start stays while nothing watches them.
 */
#include "providers/state/state_inputs.h"

const Provider<ValueCell<PlatformColorSeeds>> platformColorSeedsProvider =
    makeProvider<ValueCell<PlatformColorSeeds>>(QStringLiteral("platformColorSeedsProvider"), CellLifetime::kept);
const Provider<ValueCell<LogSink*>> stateLogSinkProvider =
    makeProvider<ValueCell<LogSink*>>(QStringLiteral("stateLogSinkProvider"), CellLifetime::kept);
