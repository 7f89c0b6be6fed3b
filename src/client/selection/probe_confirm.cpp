/*
 * Holds the probe-confirmation settings and decides whether they apply to this installation.
 * Settings come from the stored preference in `prime` or from a server reply in `ingestConfig`;
 * both parse them with `tryParse` and put them in force through `_set`. `active` then answers them
 * only when they are enabled and the install id falls within the rollout, and `_set` announces a
 * change of that answer's presence. The rest builds the request for a switch and the records of
 * single attempts.
 */
#include "selection/probe_confirm.h"

#include <algorithm>
#include <cmath>

#include "common/json_parse.h"
#include "storage/preferences.h"
#include "telemetry/gw_crc32.h"

namespace {

// Salts the install id so this rollout's buckets differ from other staged features'.
constexpr auto BUCKET_PREFIX = "pconfirm:";
constexpr int BUCKETS = 100;

// The value under `key` truncated and clamped into [low, high] when it is a finite number;
// `fallback` otherwise. Clamped as a double first, so no huge value reaches the conversion.
int clampedInt(const Json& block, const char* key, int fallback, int low, int high) {
    const auto found = block.find(key);
    if (found == block.end() || !found->is_number()) {
        return fallback;
    }
    // Read as a double whatever the number's JSON type. With bounds 0 and 100, 12.9 gives 12, 150
    // gives 100 and -5 gives 0.
    const double value = found->get<double>();
    if (!std::isfinite(value)) {
        return fallback;
    }
    return static_cast<int>(std::clamp(std::trunc(value), static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

std::optional<ProbeConfirmConfig> ProbeConfirmConfig::tryParse(const Json& value) {
    // Text is parsed first, so the stored preference and a reply that carries the block as a
    // string take the same path as an object.
    const Json block = value.is_string() ? parseJson(value.get_ref<const std::string&>()) : value;
    if (!block.is_object()) {
        return std::nullopt;  // a discarded parse too
    }
    ProbeConfirmConfig config;
    const auto enabled = block.find("enabled");
    // Only true and the number 1 (also 1.0) switch it on; 2, the text "true" and a missing key
    // leave it off.
    config._enabled = enabled != block.end() &&
                      (*enabled == Json(true) || (enabled->is_number() && enabled->get<double>() == 1.0));
    config._rollout = clampedInt(block, "rollout", config._rollout, 0, 100);
    config._deadline = std::chrono::seconds(clampedInt(block, "deadline_s", static_cast<int>(config._deadline.count()), 10, 60));
    config._race = clampedInt(block, "race", config._race, 2, 3);
    config._attempts = clampedInt(block, "attempts", config._attempts, 2, 2);
    config._skipAfter = clampedInt(block, "skip_after", config._skipAfter, 1, 5);
    config._maxBatches = clampedInt(block, "max_batches", config._maxBatches, 1, 3);
    config._protoFirstHops = clampedInt(block, "proto_first_hops", config._protoFirstHops, 0, 8);
    return config;
}

bool probeConfirmInRollout(const QString& installId, int rollout) {
    const QString id = installId.trimmed();
    if (id.isEmpty() || rollout < 1) {
        return false;
    }
    if (rollout >= BUCKETS) {
        return true;
    }
    // The bucket is 0 to 99 and fixed for an id. A rollout of 25 takes buckets 0 to 24, and
    // raising it to 40 keeps those installations in while adding 25 to 39.
    const quint32 bucket = gwCrc32(QString::fromLatin1(BUCKET_PREFIX) + id) % BUCKETS;
    return bucket < static_cast<quint32>(rollout);
}

ProbeConfirm::ProbeConfirm(Preferences& preferences, QObject* parent) : QObject(parent), _preferences(preferences) {}

QCoro::Task<void> ProbeConfirm::prime() {
    std::optional<ProbeConfirmConfig> stored;
    if (!_preferences.open()) {
        if (const auto text = _preferences.getString(QString::fromLatin1(PREFERENCE_KEY))) {
            stored = ProbeConfirmConfig::tryParse(Json(text->toStdString()));
        }
    }
    // Runs whether or not anything was read: with no usable stored text, the default settings
    // replace the ones in force.
    _set(stored.value_or(ProbeConfirmConfig{}));
    co_return;
}

void ProbeConfirm::ingestConfig(const Json& data) {
    if (!data.is_object()) {
        return;
    }
    const Json* block = nullptr;
    const auto configs = data.find("configs");
    if (configs != data.end() && configs->is_object()) {
        const auto found = configs->find("probe_confirm");
        if (found != configs->end() && !found->is_null()) {
            block = &*found;
        }
    }
    // A missing, null or malformed block resets to the defaults instead of keeping the earlier
    // settings.
    _set(block ? ProbeConfirmConfig::tryParse(*block).value_or(ProbeConfirmConfig{}) : ProbeConfirmConfig{});

    QString stored;
    if (block && block->is_string()) {
        // Text is stored as it came; dumping it would add a second layer of quotes, and `prime`
        // unwraps only one.
        stored = QString::fromStdString(block->get<std::string>());
    } else if (block) {
        // The `replace` handler substitutes invalid UTF-8, where the default one would throw.
        stored = QString::fromStdString(block->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    // A failed write keeps the configuration in force; the next reply stores it again.
    if (!_preferences.open()) {
        _preferences.setString(QString::fromLatin1(PREFERENCE_KEY), stored);
    }
}

std::optional<ProbeConfirmConfig> ProbeConfirm::active() const {
    if (!_config.enabled()) {
        return std::nullopt;
    }
    // Without an id source or an id the text is empty, which the rollout check refuses even at
    // 100.
    const QString id = _installId ? _installId().value_or(QString()) : QString();
    if (!probeConfirmInRollout(id, _config.rollout())) {
        return std::nullopt;
    }
    return _config;
}

void ProbeConfirm::_set(ProbeConfirmConfig config) {
    // Must be taken before `_config` is replaced. The revision rises only when the settings start
    // or stop applying; a new deadline while they stay active raises nothing.
    const bool wasActive = active().has_value();
    _config = config;
    if (active().has_value() != wasActive) {
        ++_revision;
        emit revisionChanged(_revision);
    }
}

bool probeConfirmHonestStatus(const ProbeConfirm& probeConfirm) { return probeConfirm.active().has_value(); }

ProbeConfirmRequest ProbeConfirmRequest::forSwitch(const ProbeConfirmConfig& config, const QString& protocolKey,
                                                   int hopsMade) {
    // With `protoFirstHops` at 3, the flag is true for 0, 1 and 2 hops made and false from the
    // third on; at 0 it is never true.
    return {config, protocolKey, hopsMade < config.protoFirstHops()};
}

ConfirmAttempt ConfirmAttempt::ofResult(CoreDataProbeDetail detail) {
    return {.refused = false, .detail = std::move(detail), .completed = true, .started = true};
}

ConfirmAttempt ConfirmAttempt::localRefusal() {
    // Marked completed although there is no probe result, with the error code carrying the reason.
    ConfirmAttempt attempt{.refused = true, .completed = true};
    attempt.detail.result.errorCode = QString::fromLatin1(OVERLOADED);
    return attempt;
}
