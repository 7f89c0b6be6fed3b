#include "connect/win_connect_speedup.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/async/with_timeout.h"
#include "common/json_parse.h"
#include "storage/preferences.h"
#include "telemetry/gw_crc32.h"

namespace {
constexpr auto BUCKET_PREFIX = "wcspeed:";  // keeps this rollout's buckets apart from others
constexpr int BUCKETS = 100;
constexpr int MAX_MARKERS = 8;
constexpr int MAX_MARKER_CHARS = 16;
constexpr int MAX_ESCALATION_STEPS = 4;
constexpr int MAX_RETRIES = 6;
constexpr Millis SCREEN_OVERALL_MARGIN{2000};  // room for the checks still running at the last step

bool isFiniteNumber(const Json& value) {
    return value.is_number() && std::isfinite(value.get<double>());
}

// A finite number cut toward zero and clamped; the range's clamp comes first, so a huge value
// never meets the integer cast.
int clampedInt(double value, int lower, int upper) {
    return static_cast<int>(std::clamp(std::trunc(value), double(lower), double(upper)));
}

const Json* fieldOf(const Json& block, const char* key) {
    const auto found = block.find(key);
    return found == block.end() ? nullptr : &*found;
}

int readInt(const Json& block, const char* key, int fallback, int lower, int upper) {
    const Json* value = fieldOf(block, key);
    return value && isFiniteNumber(*value) ? clampedInt(value->get<double>(), lower, upper) : fallback;
}

// A switch that is on by default: off only for false or the number 0.
bool readDefaultOn(const Json& block, const char* key) {
    const Json* value = fieldOf(block, key);
    if (!value) {
        return true;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    return !(isFiniteNumber(*value) && value->get<double>() == 0.0);
}

bool readEnabled(const Json& block) {
    const Json* value = fieldOf(block, "enabled");
    if (!value) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    return isFiniteNumber(*value) && value->get<double>() == 1.0;
}

QStringList readMarkers(const Json& block, const QStringList& fallback) {
    const Json* value = fieldOf(block, "cdn_markers");
    if (!value || !value->is_array()) {
        return fallback;
    }
    QStringList markers;
    for (const Json& element : *value) {
        if (markers.size() >= MAX_MARKERS) {
            break;
        }
        if (!element.is_string()) {
            continue;
        }
        const QString marker = QString::fromStdString(element.get<std::string>()).trimmed().toUpper();
        if (marker.isEmpty() || marker.toUcs4().size() > MAX_MARKER_CHARS || markers.contains(marker)) {
            continue;
        }
        markers.append(marker);
    }
    return markers;
}

QString joined(const QList<int>& values) {
    QStringList texts;
    for (int value : values) {
        texts.append(QString::number(value));
    }
    return texts.join(QLatin1Char(','));
}
}  // namespace

QList<int> normalizeEscalation(const Json& raw, const QList<int>& defaults, int upper, int lower) {
    if (!raw.is_array() || raw.empty() || !std::all_of(raw.begin(), raw.end(), isFiniteNumber)) {
        return defaults;
    }
    QList<int> steps;
    for (const Json& element : raw) {
        if (steps.size() >= MAX_ESCALATION_STEPS) {
            break;
        }
        int step = clampedInt(element.get<double>(), lower, upper);
        if (!steps.isEmpty()) {
            step = std::max(step, steps.last());
        }
        steps.append(step);
    }
    if (steps.last() < upper) {
        if (steps.size() >= MAX_ESCALATION_STEPS) {
            steps.removeLast();
        }
        steps.append(upper);
    }
    return steps;
}

QList<int> normalizeRetryDelays(const Json& raw) {
    if (!raw.is_array() || !std::all_of(raw.begin(), raw.end(), isFiniteNumber)) {
        return {5, 15, 45, 90};
    }
    QList<int> delays;
    for (const Json& element : raw) {
        if (delays.size() >= MAX_RETRIES) {
            break;
        }
        int delay = clampedInt(element.get<double>(), 1, 600);
        if (!delays.isEmpty()) {
            delay = std::max(delay, delays.last());
        }
        delays.append(delay);
    }
    return delays;
}

std::optional<WinConnectSpeedupConfig> WinConnectSpeedupConfig::tryParse(const Json& raw) {
    Json decoded;
    const Json* block = &raw;
    if (raw.is_string()) {
        decoded = parseJson(raw.get<std::string>());
        if (decoded.is_discarded()) {
            return std::nullopt;
        }
        block = &decoded;
    }
    if (!block->is_object()) {
        return std::nullopt;
    }
    const Json& b = *block;
    WinConnectSpeedupConfig c;
    c.enabled = readEnabled(b);
    c.rollout = readInt(b, "rollout", c.rollout, 0, 100);
    c.hedge = readInt(b, "hedge", c.hedge, 0, 3);
    c.hedgeDelayMs = readInt(b, "hedge_delay_ms", c.hedgeDelayMs, 0, 5000);
    c.hedgeBudgetS = readInt(b, "hedge_budget_s", c.hedgeBudgetS, 4, 20);
    c.rounds = readInt(b, "rounds", c.rounds, 1, 3);
    c.cdnMix = readDefaultOn(b, "cdn_mix");
    c.cdnMarkers = readMarkers(b, c.cdnMarkers);
    // The two checkpoint lists sit in one object under "escalate_ms".
    const Json* escalate = fieldOf(b, "escalate_ms");
    const bool escalateObject = escalate && escalate->is_object();
    const Json* probeTargets = escalateObject ? fieldOf(*escalate, "probe_target_ms") : nullptr;
    const Json* screenSteps = escalateObject ? fieldOf(*escalate, "screen_ms") : nullptr;
    c.probeTargetMs = normalizeEscalation(probeTargets ? *probeTargets : Json(), c.probeTargetMs, 20000, 2000);
    c.screenMs = normalizeEscalation(screenSteps ? *screenSteps : Json(), c.screenMs, 6000, 1000);
    c.adaptive = readDefaultOn(b, "adaptive");
    c.adaptiveX10 = readInt(b, "adaptive_x10", c.adaptiveX10, 10, 50);
    c.screenK = readInt(b, "screen_k", c.screenK, 0, 8);
    c.skipRecheckOnHedge = readDefaultOn(b, "skip_recheck_on_hedge");
    c.mixedConcurrent = readDefaultOn(b, "mixed_concurrent");
    c.switchCap = readInt(b, "switch_cap", c.switchCap, 4, 12);
    c.attemptBudgetS = readInt(b, "attempt_budget_s", c.attemptBudgetS, 15, 90);
    const Json* retries = fieldOf(b, "retry_s");
    c.retryS = normalizeRetryDelays(retries ? *retries : Json());
    c.pickRace = readInt(b, "pick_race", c.pickRace, 1, 4);
    c.screenConcurrency = readInt(b, "screen_concurrency", c.screenConcurrency, 6, 32);
    c.vipBudgetMs = readInt(b, "vip_budget_ms", c.vipBudgetMs, 2000, 12000);
    c.firstPick = readDefaultOn(b, "first_pick");
    c.coreRetry = readDefaultOn(b, "core_retry");
    c.subStaleH = readInt(b, "sub_stale_h", c.subStaleH, 0, 168);
    c.poolRescue = readDefaultOn(b, "pool_rescue");
    return c;
}

Millis WinConnectSpeedupConfig::screenOverall() const {
    return Millis{screenMs.last()} + SCREEN_OVERALL_MARGIN;
}

std::optional<ReachScreenEarly> WinConnectSpeedupConfig::earlyScreenFor(int tier) const {
    if (screenK < 1) {
        return std::nullopt;
    }
    const auto index = std::clamp<qsizetype>(tier, 0, screenMs.size() - 1);
    return ReachScreenEarly{.passTarget = screenK, .after = Millis{screenMs[index]}};
}

Json WinConnectSpeedupConfig::telemetry() const {
    return Json{{"hedge_n", hedge},
                {"delay_ms", hedgeDelayMs},
                {"budget_ms", hedgeBudgetS * 1000},
                {"esc_ms", joined(probeTargetMs).toStdString()},
                {"scr_ms", joined(screenMs).toStdString()},
                {"scr_k", screenK}};
}

std::optional<int> winConnectSpeedupBucket(const QString& installId) {
    const QString id = installId.trimmed();
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return static_cast<int>(gwCrc32(QString::fromLatin1(BUCKET_PREFIX) + id) % BUCKETS);
}

bool winConnectSpeedupInRollout(const QString& installId, int rollout) {
    const auto bucket = winConnectSpeedupBucket(installId);
    return rollout > 0 && bucket && (rollout >= BUCKETS || *bucket < rollout);
}

std::optional<QString> winConnectSpeedupArm(const WinConnectSpeedupConfig& config, const QString& installId) {
    if (!config.enabled) {
        return std::nullopt;
    }
    if (!winConnectSpeedupBucket(installId)) {
        return QStringLiteral("n");
    }
    return winConnectSpeedupInRollout(installId, config.rollout) ? QStringLiteral("t") : QStringLiteral("c");
}

QString winConnectSpeedupStoredBlock(const Json* block) {
    if (!block) {
        return {};
    }
    if (block->is_string()) {
        return QString::fromStdString(block->get<std::string>());
    }
    return QString::fromStdString(block->dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool subscriptionIsStale(std::optional<WallTime> lastUpdate, WallTime now, int hours) {
    if (hours < 1) {
        return false;
    }
    if (!lastUpdate) {
        return true;
    }
    return now - *lastUpdate >= std::chrono::hours{hours};
}

WinConnectSpeedup::WinConnectSpeedup(Services services) : _s(std::move(services)) {}

QCoro::Task<void> WinConnectSpeedup::prime() {
    if (_s.preferences.open()) {
        co_return;  // an unreadable store leaves the defaults
    }
    const auto stored = [this](const char* key) {
        return _s.preferences.getString(QString::fromLatin1(key)).value_or(QString());
    };
    const QString block = stored(CONFIG_KEY);
    _config = WinConnectSpeedupConfig::tryParse(Json(block.toStdString())).value_or(WinConnectSpeedupConfig{});
    _history = ConnectSpeedHistory::decode(stored(HISTORY_KEY));
    _lastGood = LastGoodNodes::decode(stored(LAST_GOOD_KEY));
}

void WinConnectSpeedup::ingestConfig(const Json& data) {
    if (!data.is_object()) {
        return;
    }
    const Json* block = nullptr;
    const auto configs = data.find("configs");
    if (configs != data.end() && configs->is_object()) {
        block = fieldOf(*configs, "win_connect_speedup");
    }
    _config = block ? WinConnectSpeedupConfig::tryParse(*block).value_or(WinConnectSpeedupConfig{})
                    : WinConnectSpeedupConfig{};
    ++_ingested;
    _store(CONFIG_KEY, winConnectSpeedupStoredBlock(block));
}

std::optional<QString> WinConnectSpeedup::arm() const {
    return winConnectSpeedupArm(_config, installId());
}

std::optional<WinConnectSpeedupConfig> WinConnectSpeedup::active() const {
    return arm() == QStringLiteral("t") ? std::optional(_config) : std::nullopt;
}

QString WinConnectSpeedup::network() const {
    return speedupNetworkType(_networkType ? _networkType() : QString());
}

std::optional<int> WinConnectSpeedup::adaptiveStartMs() const {
    if (!_config.adaptive) {
        return std::nullopt;
    }
    return _history.adaptiveStartMs(network(), _config.adaptiveX10);
}

QCoro::Task<QString> WinConnectSpeedup::networkKey() {
    const QString type = _networkType ? _networkType() : QString();
    QStringList addresses;
    if (_s.localAddresses) {
        try {
            addresses = co_await withTimeout(_s.clock, _s.localAddresses(), ADDRESS_LIMIT, [] { return QStringList(); });
        } catch (const WaitEnded&) {
            throw;  // the clock is gone, and the component with it
        } catch (...) {
            addresses.clear();  // a failed lookup names the network by its type alone
        }
    }
    co_return speedupNetworkKey(type, addresses);
}

void WinConnectSpeedup::recordSuccessMs(qint64 ms) {
    _history.record(network(), ms);
    _store(HISTORY_KEY, _history.encode());
}

void WinConnectSpeedup::recordLastGood(const QString& networkKey, const QString& node) {
    if (_lastGood.of(networkKey) == node) {
        return;
    }
    _lastGood.record(networkKey, node);
    _store(LAST_GOOD_KEY, _lastGood.encode());
}

void WinConnectSpeedup::_store(const char* key, const QString& text) {
    // A failed write keeps the memory; the next change stores it whole again.
    if (!_s.preferences.open()) {
        _s.preferences.setString(QString::fromLatin1(key), text);
    }
}
