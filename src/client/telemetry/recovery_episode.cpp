/*
 * Follows one recovery from the loss to a single result and builds up to three telemetry rows
 * about it. begin checks the context, fixes the ids and emits the first row, the first repair adds
 * the second, and whatever ends the episode adds the third through _finish. Timed events pass
 * through _observe, which refuses a clock that goes back and enforces the window. checkpoint
 * writes the state as JSON, and restore replays that state through the same methods, so the rows
 * come out again with their old ids. Sampling decides only whether rows are built; the state
 * advances either way.
 */
#include "telemetry/recovery_episode.h"

#include <QtCore/QRegularExpression>

#include <limits>
#include <unordered_set>

#include "common/secure_random.h"

namespace {
constexpr auto RECOVERY_CONTRACT = "recovery_v1";
constexpr auto RECOVERY_PROOF = "tunnel_16k_v1";
constexpr int EPISODE_FLOW_BYTES = 16;
constexpr int EPISODE_EVENT_BYTES = 32;
constexpr int EPISODE_EVENT_COUNT = 3;
constexpr int CHECKPOINT_KEY_COUNT = 15;  // without "telemetry_environment"

const char* const TELEMETRY_ENVIRONMENTS[] = {"production", "verification", "development", "staging", "test"};
const char* const RECOVERY_PLATFORMS[] = {"android", "windows", "ios", "macos"};
const char* const CHECKPOINT_KEY_NAMES[] = {
    "v", "flow_id", "event_ids", "platform", "product", "app_ver", "app_build", "telemetry_environment",
    "clock_scope", "start_ms", "last_ms", "sample_percent", "bucket", "trigger", "actions", "terminal"};

// Compiled once: a journal near its limits checks 100 × 1000 action ids per operation.
const QRegularExpression& episodePattern(int which) {
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")),
        QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")),
        QRegularExpression(QStringLiteral("^[a-z0-9_-]{1,32}$")),
        QRegularExpression(QStringLiteral("^[A-Za-z0-9._+-]{1,32}$")),
    };
    return patterns[which];
}
enum { EPISODE_HEX32, EPISODE_HEX64, EPISODE_PRODUCT, EPISODE_VERSION };

bool episodeMatches(int which, const QString& text) { return episodePattern(which).match(text).hasMatch(); }

// Compares whole texts with case, so "Windows" is not "windows".
template <std::size_t N>
bool isNamed(const char* const (&names)[N], const std::string& text) {
    return std::any_of(std::begin(names), std::end(names), [&](const char* name) { return text == name; });
}

std::string episodeText(const QString& text) { return text.toStdString(); }

// A stored integer stays an integer: a double (or a value out of range) would not dump back the same.
qint64 storedInteger(const Json& value) {
    // An unsigned value also counts as an integer here, so its size is checked before the
    // conversion; one above the qint64 maximum would come out negative.
    if (value.is_number_integer() && (!value.is_number_unsigned() ||
                                      value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))) {
        return value.get<qint64>();
    }
    throw std::domain_error("not an integer");
}

QString storedText(const Json& value) {
    if (!value.is_string()) {
        throw std::domain_error("not a text");
    }
    return QString::fromStdString(value.get<std::string>());
}

}  // namespace

bool recovery_format::isHex32(const QString& text) { return episodeMatches(EPISODE_HEX32, text); }
bool recovery_format::isHex64(const QString& text) { return episodeMatches(EPISODE_HEX64, text); }
// The leading "::" picks the helper above; without it the function would call itself. A wrong
// value leaves here as std::domain_error, not as a format error.
qint64 recovery_format::storedInteger(const Json& value) { return ::storedInteger(value); }

// The only place where the fields are checked and set: a new episode and a restored one both come
// through here. Nothing is built until the context and all four ids have passed.
RecoveryEpisode RecoveryEpisode::begin(const QString& appBuild, const QString& appVersion, const QString& clockScope,
                                       qint64 bucket, qint64 startMs, const QString& platform, const QString& product,
                                       qint64 samplePercent, const std::optional<QString>& telemetryEnvironment,
                                       RecoveryTrigger trigger, NewHex newHex) {
    const bool contextValid = (!telemetryEnvironment || isNamed(TELEMETRY_ENVIRONMENTS, episodeText(*telemetryEnvironment))) &&
                              isNamed(RECOVERY_PLATFORMS, episodeText(platform)) && episodeMatches(EPISODE_PRODUCT, product) &&
                              episodeMatches(EPISODE_VERSION, appVersion) && episodeMatches(EPISODE_VERSION, appBuild) &&
                              episodeMatches(EPISODE_HEX32, clockScope) && startMs >= 0 && samplePercent >= 0 &&
                              samplePercent <= 100 && bucket >= 0 && bucket <= 99;
    if (!contextValid) {
        throw RecoveryArgumentError("Invalid recovery context");
    }
    // Random ids are the default. restore passes its own source, which hands back the stored ids
    // instead.
    if (!newHex) {
        newHex = &RecoveryEpisode::_randomHex;
    }
    // The flow id is asked for first and the event ids after it. restore lists its stored ids in
    // that order, so the two must change together. 16 bytes make the 32 digits checked here.
    const QString flowId = newHex(EPISODE_FLOW_BYTES);
    if (!episodeMatches(EPISODE_HEX32, flowId)) {
        throw RecoveryArgumentError("Invalid recovery identity");
    }
    std::vector<std::string> eventIds;
    for (int i = 0; i < EPISODE_EVENT_COUNT; ++i) {
        const QString id = newHex(EPISODE_EVENT_BYTES);
        // The ids must differ from one another, since each of the three rows is identified by its
        // own.
        if (!episodeMatches(EPISODE_HEX64, id) || std::find(eventIds.begin(), eventIds.end(), episodeText(id)) != eventIds.end()) {
            throw RecoveryArgumentError("Invalid recovery event identities");
        }
        eventIds.push_back(episodeText(id));
    }

    RecoveryEpisode episode;
    episode._flowId = episodeText(flowId);
    episode._eventIds = std::move(eventIds);
    episode._platform = episodeText(platform);
    episode._product = episodeText(product);
    episode._appVersion = episodeText(appVersion);
    episode._appBuild = episodeText(appBuild);
    if (telemetryEnvironment) {
        episode._environment = episodeText(*telemetryEnvironment);
    }
    episode._clockScope = episodeText(clockScope);
    episode._startMs = startMs;
    episode._samplePercent = samplePercent;
    episode._bucket = bucket;
    episode._trigger = trigger;
    // Bucket 9 at 10 percent is sampled and bucket 10 is not. The bucket runs from 0 to 99, so 0
    // percent takes none and 100 percent takes all.
    episode._sampled = bucket < samplePercent;
    // Later times are compared with this one, so no event can lie before the start.
    episode._lastMs = startMs;

    // Built once and copied into the detail of each row, so the rows of one episode agree on these
    // fields.
    Json& context = episode._context = Json::object();
    context["contract"] = RECOVERY_CONTRACT;
    if (episode._environment) {
        context["telemetry_environment"] = *episode._environment;
    }
    context["measurement_scope"] = "session";
    context["collection"] = "full";
    context["sample_percent"] = samplePercent;
    context["product"] = episode._product;
    context["app_build"] = episode._appBuild;
    context["clock_scope"] = episode._clockScope;
    context["trigger"] = std::string(wireName(trigger));
    context["prior_verified"] = true;
    context["window_ms"] = WINDOW_MS;

    // Comes last because _emit reads the sampling flag, the event ids and the context set above.
    episode._emit("recovery_lost", 1, "ok", 0);
    return episode;
}

// Holds what restore needs to replay the episode. The rows and the sampling flag are left out
// because begin and the replay produce them again. A key added here must also be added to the
// known names and their count, or restore refuses the result.
Json RecoveryEpisode::checkpoint() const {
    Json checkpoint = Json::object();
    checkpoint["v"] = 1;
    checkpoint["flow_id"] = _flowId;
    checkpoint["event_ids"] = _eventIds;
    checkpoint["platform"] = _platform;
    checkpoint["product"] = _product;
    checkpoint["app_ver"] = _appVersion;
    checkpoint["app_build"] = _appBuild;
    if (_environment) {
        checkpoint["telemetry_environment"] = *_environment;
    }
    checkpoint["clock_scope"] = _clockScope;
    checkpoint["start_ms"] = _startMs;
    checkpoint["last_ms"] = _lastMs;
    checkpoint["sample_percent"] = _samplePercent;
    checkpoint["bucket"] = _bucket;
    checkpoint["trigger"] = std::string(wireName(_trigger));
    Json actions = Json::array();
    // Written in the order they were accepted, which is also time order; restore insists on it.
    for (const auto& [id, atMs] : _actions) {
        Json action = Json::object();
        action["id"] = id;
        action["at_ms"] = atMs;
        actions.push_back(std::move(action));
    }
    checkpoint["actions"] = std::move(actions);
    // null marks an open episode. Only a restored result carries proof bytes, so the object has
    // two keys for those and one for the rest.
    if (_finished) {
        Json terminal = Json::object();
        terminal["result"] = *_result;
        if (_proofBytes) {
            terminal["proof_bytes"] = *_proofBytes;
        }
        checkpoint["terminal"] = std::move(terminal);
    } else {
        checkpoint["terminal"] = nullptr;
    }
    return checkpoint;
}

void RecoveryEpisode::repairStarted(const QString& actionId, qint64 ms, const QString& clockScope) {
    if (!episodeMatches(EPISODE_HEX32, actionId)) {
        throw RecoveryArgumentError("Invalid recovery action");
    }
    const std::string id = episodeText(actionId);
    // The known id is looked for first, so a repeated action neither moves the clock nor ends the
    // episode, however late it comes.
    if (_actionIds.contains(id) || !_observe(ms, clockScope)) {
        return;
    }
    // One action beyond the limit ends the episode as lost, since its attempts could no longer be
    // told in full. That action is not stored, though its time has already become _lastMs.
    if (_actions.size() >= std::size_t(MAX_ACTIONS)) {
        _finish("observation_lost", "skip", std::nullopt);
        return;
    }
    // The list keeps the order for the checkpoint and the set makes the lookup fast; both must get
    // each id.
    _actions.emplace_back(id, ms);
    _actionIds.insert(id);
    // Later repairs are stored but emit nothing, as the second event id serves one row only.
    if (_actions.size() == 1) {
        _emit("recovery_started", 2, "ok", ms - _startMs);
    }
}

void RecoveryEpisode::verifiedTraffic(qint64 bytes, qint64 ms, const QString& clockScope) {
    // _observe comes first, so traffic outside the byte limits still moves the clock and can run
    // into the deadline; it just proves nothing.
    if (!_observe(ms, clockScope) || bytes < MIN_PROOF_BYTES || bytes > MAX_PROOF_BYTES) {
        return;
    }
    // Without a repair before it, the recovery counts as natural.
    _finish(_actions.empty() ? "natural_restored" : "restored", "ok", ms - _startMs, bytes);
}

void RecoveryEpisode::stop(RecoveryStop reason, qint64 ms, const QString& clockScope) {
    // When the window has already run out, _observe ends the episode as "deadline" and the given
    // reason is not used.
    if (!_observe(ms, clockScope)) {
        return;
    }
    switch (reason) {
    case RecoveryStop::failed:
        _finish("failed", "fail", ms - _startMs);
        break;
    case RecoveryStop::userStop:
        _finish("user_stop", "cancel", ms - _startMs);
        break;
    case RecoveryStop::contextChanged:
        _finish("context_changed", "cancel", ms - _startMs);
        break;
    case RecoveryStop::observationLost:
        // No elapsed time is given, because the moment of the end is not known.
        _finish("observation_lost", "skip", std::nullopt);
        break;
    }
}

// Has no time to observe and so goes straight to _finish, whose own check makes it harmless after
// an end.
void RecoveryEpisode::endObservationGap() { _finish("observation_lost", "skip", std::nullopt); }

// Gatekeeper for timed events: true means the episode is open and the time was accepted. On false
// it has either ended already or was ended here.
bool RecoveryEpisode::_observe(qint64 ms, const QString& clockScope) {
    if (_finished) {
        return false;
    }
    if (episodeText(clockScope) == _clockScope && ms >= _lastMs) {
        // Stored before the window check, so a checkpoint with the result "deadline" has a last
        // time at or past the window, as restore demands.
        _lastMs = ms;
        // The end is exclusive: an event exactly WINDOW_MS after the start is too late.
        if (ms - _startMs < WINDOW_MS) {
            return true;
        }
        // Reports the window's length rather than the time of this event, which may come much
        // later.
        _finish("deadline", "timeout", WINDOW_MS);
        return false;
    }
    // A changed scope or a time before the last one cannot be compared with the start, so _lastMs
    // stays as it was and no elapsed time is given.
    _finish("clock_scope_lost", "skip", std::nullopt);
    return false;
}

void RecoveryEpisode::_finish(const char* result, const char* outcome, std::optional<qint64> elapsed,
                              std::optional<qint64> proofBytes) {
    // The first result stands; a later one must not replace it or emit the third row again.
    if (_finished) {
        return;
    }
    _result = result;
    _proofBytes = proofBytes;
    _emit("recovery_terminal", 3, outcome, elapsed, result, proofBytes);
    _finished = true;
}

void RecoveryEpisode::_emit(const char* step, int seq, const char* outcome, std::optional<qint64> elapsed,
                            const char* result, std::optional<qint64> proofBytes) {
    // Unsampled episodes build no rows, while their actions, result and checkpoint go on as usual.
    if (!_sampled) {
        return;
    }
    Json row = Json::object();
    // seq counts from 1 and the ids from 0, so the terminal row, 3, takes the last id. Fixed ids
    // let a replay after restore give a row the same id as before.
    row["event_id"] = _eventIds[std::size_t(seq - 1)];
    row["flow"] = "recovery";
    row["flow_id"] = _flowId;
    row["platform"] = _platform;
    row["app_ver"] = _appVersion;
    row["seq"] = seq;
    row["step"] = step;
    row["outcome"] = outcome;
    if (elapsed) {
        row["elapsed_ms"] = *elapsed;
    }
    Json detail = _context;
    detail["attempts"] = attempts();
    if (result) {
        detail["result"] = result;
    }
    if (proofBytes) {
        detail["proof"] = RECOVERY_PROOF;
        detail["verified_bytes"] = *proofBytes;
    }
    row["detail"] = std::move(detail);
    _rows.append(std::move(row));
}

// Two lower-case digits per byte, as the patterns require: 16 bytes give 32 digits, 32 give 64.
QString RecoveryEpisode::_randomHex(int bytes) {
    static OpenSslRandom random;
    return QString::fromLatin1(random.bytes(bytes).toHex());
}

// Checks the shape first, then has begin rebuild the episode and replays the actions, the last
// time and the result. The stored values are tested before each replay step, because the methods
// would quietly ignore or end on what must be an error here.
RecoveryEpisode RecoveryEpisode::restore(const Json& checkpoint) {
    try {
        const auto invalid = [] { return RecoveryFormatError("Invalid recovery checkpoint"); };
        // Reading a missing key of a const object is undefined, so "v" is looked for before it is
        // read.
        if (!checkpoint.is_object() || !checkpoint.contains("v") || !checkpoint["v"].is_number_integer() ||
            checkpoint["v"] != 1) {
            throw invalid();
        }
        for (const auto& [key, value] : checkpoint.items()) {
            if (!isNamed(CHECKPOINT_KEY_NAMES, key)) {
                throw invalid();
            }
        }
        const bool withEnvironment = checkpoint.contains("telemetry_environment");
        // Keys are unique and all known by now, so the exact count proves none is missing: 15, or
        // 16 with the environment. The plain lookups below rely on it.
        if (checkpoint.size() != std::size_t(CHECKPOINT_KEY_COUNT + (withEnvironment ? 1 : 0))) {
            throw invalid();
        }
        std::optional<QString> environment;
        if (withEnvironment) {
            const Json& named = checkpoint["telemetry_environment"];
            if (!named.is_string() || !isNamed(TELEMETRY_ENVIRONMENTS, named.get<std::string>())) {
                throw invalid();
            }
            environment = storedText(named);
        }
        const Json& eventIds = checkpoint["event_ids"];
        const Json& actions = checkpoint["actions"];
        const Json& trigger = checkpoint["trigger"];
        std::optional<RecoveryTrigger> triggerValue;
        if (trigger.is_string()) {
            triggerValue = enumFromWire<RecoveryTrigger>(trigger.get<std::string>());
        }
        if (!eventIds.is_array() || eventIds.size() != EPISODE_EVENT_COUNT || !actions.is_array() ||
            actions.size() > std::size_t(MAX_ACTIONS) || !triggerValue) {
            throw invalid();
        }

        // In the order begin asks for them: flow id, then the event ids.
        QStringList identities{storedText(checkpoint["flow_id"])};
        for (const Json& id : eventIds) {
            identities.append(storedText(id));
        }
        int handedOut = 0;
        const QString clockScope = storedText(checkpoint["clock_scope"]);
        RecoveryEpisode episode =
            begin(storedText(checkpoint["app_build"]), storedText(checkpoint["app_ver"]), clockScope,
                  storedInteger(checkpoint["bucket"]), storedInteger(checkpoint["start_ms"]), storedText(checkpoint["platform"]),
                  storedText(checkpoint["product"]), storedInteger(checkpoint["sample_percent"]), environment, *triggerValue,
                  [&](int) { return identities.value(handedOut++); });

        const qint64 startMs = episode._startMs;
        qint64 previous = startMs;
        std::unordered_set<std::string> seen;
        for (const Json& action : actions) {
            if (!action.is_object() || action.size() != 2 || !action.contains("id") || !action["id"].is_string() ||
                !action.contains("at_ms") || !action["at_ms"].is_number_integer()) {
                throw RecoveryFormatError("Invalid recovery actions");
            }
            const qint64 atMs = storedInteger(action["at_ms"]);
            const std::string id = action["id"].get<std::string>();
            // Times may repeat but not go back, and must lie inside the window. Without these
            // checks repairStarted would skip a repeated id or end the episode in the middle of
            // the replay.
            if (atMs < previous || atMs - startMs >= WINDOW_MS || !seen.insert(id).second) {
                throw RecoveryFormatError("Invalid recovery actions");
            }
            previous = atMs;
            episode.repairStarted(QString::fromStdString(id), atMs, clockScope);
        }

        const Json& last = checkpoint["last_ms"];
        // The last time seen cannot lie before the last action, or before the start when there are
        // none.
        if (!last.is_number_integer() || storedInteger(last) < previous) {
            throw RecoveryFormatError("Invalid recovery clock");
        }
        const qint64 lastMs = storedInteger(last);

        const Json& terminal = checkpoint["terminal"];
        if (terminal.is_null()) {
            // _observe would have ended such an episode, so an open one past its window cannot
            // come from checkpoint.
            if (lastMs - startMs >= WINDOW_MS) {
                throw RecoveryFormatError("Open expired checkpoint");
            }
            episode._observe(lastMs, clockScope);
            return episode;
        }
        if (!terminal.is_object() || !terminal.contains("result") || !terminal["result"].is_string()) {
            throw RecoveryFormatError("Invalid recovery terminal");
        }
        const std::string result = terminal["result"].get<std::string>();
        const bool proven = result == "restored" || result == "natural_restored";
        // A proven result has exactly two keys and a byte count within the limits; any other
        // result stands alone.
        const bool evidenceShaped =
            proven ? terminal.size() == 2 && terminal.contains("proof_bytes") &&
                         terminal["proof_bytes"].is_number_integer() &&
                         storedInteger(terminal["proof_bytes"]) >= MIN_PROOF_BYTES &&
                         storedInteger(terminal["proof_bytes"]) <= MAX_PROOF_BYTES
                   : terminal.size() == 1;
        // The two sides must agree: "deadline" needs a last time at or past the window, and the
        // other results need one inside it.
        if (!evidenceShaped || (result == "deadline") != (lastMs - startMs >= WINDOW_MS)) {
            throw RecoveryFormatError("Invalid recovery terminal evidence");
        }
        if (result == "deadline") {
            // The time is known to be past the window, so this call ends the episode as "deadline"
            // by itself.
            episode._observe(lastMs, clockScope);
        } else if (proven) {
            // "restored" needs at least one action and "natural_restored" none. verifiedTraffic
            // chooses between them by the same rule, so a mismatch would change the result.
            if ((result == "restored") != !episode._actions.empty()) {
                throw RecoveryFormatError("Invalid recovery action count");
            }
            episode.verifiedTraffic(storedInteger(terminal["proof_bytes"]), lastMs, clockScope);
        } else {
            // Moves the clock to the stored last time, which the results finished without a time
            // would otherwise leave behind. The stop calls observe the same time again, which is
            // allowed.
            episode._observe(lastMs, clockScope);
            if (result == "clock_scope_lost") {
                episode._finish("clock_scope_lost", "skip", std::nullopt);
            } else if (result == "observation_lost") {
                episode.endObservationGap();
            } else if (result == "failed") {
                episode.stop(RecoveryStop::failed, lastMs, clockScope);
            } else if (result == "user_stop") {
                episode.stop(RecoveryStop::userStop, lastMs, clockScope);
            } else if (result == "context_changed") {
                episode.stop(RecoveryStop::contextChanged, lastMs, clockScope);
            } else {
                throw RecoveryFormatError("Unknown recovery result");
            }
        }
        return episode;
    } catch (const RecoveryFormatError&) {
        // Format errors keep their own message; other standard exceptions, such as those for a
        // wrong type, become the general one below.
        throw;
    } catch (const std::exception&) {
        throw RecoveryFormatError("Invalid recovery checkpoint");
    }
}
