/*
 * Starts from the field defaults and changes only the mode, from rule to global.
 */
#include "models/clash_config.h"

ClashConfig ClashConfig::initialPatch() {
    ClashConfig patch;
    patch.mode = Mode::global;
    return patch;
}
