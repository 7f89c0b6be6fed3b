/*
 * Hands reading and writing to the record kit, driven by Schema<Config>; read errors reach the
 * caller.
 */
#include "models/config.h"

Config Config::realFromJson(const std::optional<Json>& json) { return json ? fromJson(*json) : Config{}; }

Config Config::fromJson(const Json& json) { return record::fromJson<Config>(json); }

Json Config::toJson() const { return record::toJson(*this); }
