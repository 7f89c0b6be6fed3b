/*
 * Builds the context around a clock and a random source that it owns from then on.
 */
#include "app_context.h"

#include "common/clock.h"
#include "common/random.h"

AppContext::AppContext(std::unique_ptr<Clock> clock, std::unique_ptr<Random> random)
    : _clock(std::move(clock)), _random(std::move(random)) {}

// Defined here because unique_ptr needs the complete Clock and Random to delete them; the header
// only declares them.
AppContext::~AppContext() = default;

std::unique_ptr<AppContext> AppContext::createDefault() {
    return std::make_unique<AppContext>(std::make_unique<SystemClock>(), std::make_unique<SystemRandom>());
}
