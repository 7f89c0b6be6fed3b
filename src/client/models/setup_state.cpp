/*
 * Compares the wanted state with the last applied one, going from profile to overwrite inputs to
 * DNS and stopping at the first difference that matters.
 */
#include "models/setup_state.h"

bool SetupStateExt::needSetup(const SetupState& next, const std::optional<SetupState>& last) {
    if (!last) {
        return false;
    }
    if (next.profileId != last->profileId || next.profileLastUpdateDate != last->profileLastUpdateDate) {
        return true;
    }
    const bool scriptChanged = next.script != last->script;
    const bool rulesChanged = next.addedRules != last->addedRules;
    // While the mode stays the same, only its own input counts: in script mode, changed rules
    // alone cause no rebuild.
    if (next.overwriteType == last->overwriteType) {
        if (next.overwriteType == OverwriteType::script && scriptChanged) {
            return true;
        }
        if (next.overwriteType == OverwriteType::standard && rulesChanged) {
            return true;
        }
    } else if (rulesChanged || scriptChanged) {
        return true;
    }
    if (next.overrideDns != last->overrideDns) {
        return true;
    }
    return next.overrideDns && !(next.dns == last->dns);
}

std::optional<qint64> SetupStateExt::lastUpdateMillis(const std::optional<WallTime>& lastUpdateDate) {
    if (!lastUpdateDate) {
        return std::nullopt;
    }
    // floor rounds down even before 1970: -0.5 ms becomes -1, not 0.
    return std::chrono::floor<Millis>(lastUpdateDate->time_since_epoch()).count();
}
