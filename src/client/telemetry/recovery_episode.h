#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "common/enum_names.h"
#include "common/json_value.h"

// Bad input to an episode's operation; nothing was created or changed.
class RecoveryArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A stored episode or journal that does not read.
class RecoveryFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A journal operation refused in the journal's present state.
class RecoveryStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks shared by the episode and the journal (patterns compiled once).
namespace recovery_format {
bool isHex32(const QString& text);
bool isHex64(const QString& text);
// The value as an integer; throws std::domain_error for anything else (a double included).
qint64 storedInteger(const Json& value);
}  // namespace recovery_format

// What made the data plane count as lost.
enum class RecoveryTrigger { nativeDisconnect, dataPlaneLost };

template <>
struct EnumInfo<RecoveryTrigger> {
    static constexpr std::string_view typeName = "RecoveryTrigger";
    static constexpr EnumEntry<RecoveryTrigger> entries[] = {
        {RecoveryTrigger::nativeDisconnect, "nativeDisconnect", "native_disconnect"},
        {RecoveryTrigger::dataPlaneLost, "dataPlaneLost", "data_plane_lost"},
    };
};

// Why an open episode is stopped from outside.
enum class RecoveryStop { failed, userStop, contextChanged, observationLost };

// One measurement of how the data plane came back after it was lost: opened by the loss, it
// records the repair actions dispatched and ends with exactly one result within 180 s, emitting
// up to three report rows (only when the installation is in the sample). All times are ms of one
// monotonic clock named by the clock scope.
//
// The checkpoint rebuilds the episode to the character: rows and checkpoint keep their key order
// and integers, and the journal compares them by their compact JSON text.
class RecoveryEpisode {
public:
    static constexpr qint64 WINDOW_MS = 180000;
    static constexpr int MAX_ACTIONS = 1000;
    static constexpr qint64 MIN_PROOF_BYTES = 16384;
    static constexpr qint64 MAX_PROOF_BYTES = 1048576;

    // Byte count → that many random bytes as lowercase hex.
    using NewHex = std::function<QString(int)>;

    // An open episode with row 1 emitted; RecoveryArgumentError on bad input.
    static RecoveryEpisode begin(const QString& appBuild, const QString& appVersion, const QString& clockScope,
                                 qint64 bucket, qint64 startMs, const QString& platform, const QString& product,
                                 qint64 samplePercent, const std::optional<QString>& telemetryEnvironment,
                                 RecoveryTrigger trigger, NewHex newHex = {});
    // Replays a checkpoint (any JSON value); RecoveryFormatError when it does not replay.
    static RecoveryEpisode restore(const Json& checkpoint);

    Json checkpoint() const;
    // RecoveryArgumentError for an id that is not 32 hex digits, open or not.
    void repairStarted(const QString& actionId, qint64 ms, const QString& clockScope);
    void verifiedTraffic(qint64 bytes, qint64 ms, const QString& clockScope);
    void stop(RecoveryStop reason, qint64 ms, const QString& clockScope);
    void endObservationGap();
    // Moves the last time on to `ms` without a result of its own: the episode ends at its deadline
    // or on another clock scope, and stays open otherwise.
    void observed(qint64 ms, const QString& clockScope) { _observe(ms, clockScope); }

    QList<Json> events() const { return _rows; }
    int attempts() const { return static_cast<int>(_actions.size()); }
    bool hasAction(const QString& actionId) const { return _actionIds.contains(actionId.toStdString()); }
    bool finished() const { return _finished; }
    const std::string& flowId() const { return _flowId; }
    const std::vector<std::string>& eventIds() const { return _eventIds; }

private:
    RecoveryEpisode() = default;

    bool _observe(qint64 ms, const QString& clockScope);
    void _finish(const char* result, const char* outcome, std::optional<qint64> elapsed,
                 std::optional<qint64> proofBytes = std::nullopt);
    void _emit(const char* step, int seq, const char* outcome, std::optional<qint64> elapsed,
               const char* result = nullptr, std::optional<qint64> proofBytes = std::nullopt);
    static QString _randomHex(int bytes);

    std::string _flowId;
    std::vector<std::string> _eventIds;
    std::string _platform;
    std::string _product;
    std::string _appVersion;
    std::string _appBuild;
    std::optional<std::string> _environment;
    std::string _clockScope;
    qint64 _startMs = 0;
    qint64 _samplePercent = 0;
    qint64 _bucket = 0;
    RecoveryTrigger _trigger = RecoveryTrigger::dataPlaneLost;
    bool _sampled = false;
    Json _context;
    std::vector<std::pair<std::string, qint64>> _actions;
    std::unordered_set<std::string> _actionIds;
    QList<Json> _rows;
    qint64 _lastMs = 0;
    std::optional<std::string> _result;
    std::optional<qint64> _proofBytes;
    bool _finished = false;
};
