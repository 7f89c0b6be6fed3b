#pragma once

#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "models/system_states.h"

// The merge of a profile's parsed configuration with the user's settings into the map that
// becomes "config.yaml". Pure: it touches no file, cell or core request. A key it sets keeps
// its place when the profile had it and goes to the end otherwise, in the order of the steps:
// controller and UI keys, core switches, ports, "tun", "sniffer" ports as texts, "profile",
// remote providers' paths, "geox-url", "global-ua", "hosts", "dns", and "rules" last.
//
// Fails with ProfileShapeError when a section it edits is not of the kind the core writes
// ("rules" element not a text, a provider, sniffer entry or hosts section not a map, a "url" or
// "path" not a text) or an added rule does not parse; nlohmann's type errors may also escape
// for other misshapen sections.
Json makeRealProfile(MakeRealProfileState state);

// The merge on a worker (the background job of every profile application).
QCoro::Task<Json> makeRealProfileTask(MakeRealProfileState state);

class ProfileShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
