#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/clock.h"
#include "common/enum_names.h"
#include "telemetry/recovery_episode.h"
#include "telemetry/tun_observation_round.h"
#include "telemetry/windows_recovery_clock.h"

class RecoveryWriter;

// The native clock before and after one round.
struct WindowsRecoveryWindow {
    WindowsRecoverySnapshot first;
    WindowsRecoverySnapshot second;
};

// What one probe found; the empty download has neither part.
struct WindowsRecoveryDownload {
    std::optional<WindowsRecoveryWindow> window;
    std::optional<TunObservationRound> round;

    // The round's verified bytes, with a window.
    std::optional<qint64> verifiedBytes() const;
    // With a window and an incomplete round (every target observed, none verified): the number of
    // targets; else 0.
    int failedTargetCount() const;
};

using RecoveryClockRead = std::function<QCoro::Task<std::optional<WindowsRecoverySnapshot>>()>;
using RecoveryRound = std::function<QCoro::Task<TunObservationRound>(std::function<bool()> current)>;

// One reading through `read` within `limit`; none without a reader, on a time-out or a failure.
QCoro::Task<std::optional<WindowsRecoverySnapshot>> readRecoveryClock(Clock& clock, RecoveryClockRead read, Micros limit);

// Reads the clock, runs the round (at most 11 s), reads the clock again, and keeps the result
// only when the native clock moved on continuously and as far as the local stopwatch saw (32 ms
// either way); the whole probe is cut off after 12 s or once `current` turns false. Any doubt
// gives the empty download; never fails.
QCoro::Task<WindowsRecoveryDownload> probeWindowsRecovery(Clock& clock, std::function<bool()> current, RecoveryRound round,
                                                          RecoveryClockRead read);

// What a producer operation did.
enum class RecoveryProduction {
    stored,       // a changed episode was stored
    verified,     // traffic verified, no episode open, nothing stored
    ignored,      // nothing to record
    unavailable,  // the producer is no longer current or a store failed
};

template <>
struct EnumInfo<RecoveryProduction> {
    static constexpr std::string_view typeName = "RecoveryProduction";
    static constexpr EnumEntry<RecoveryProduction> entries[] = {
        {RecoveryProduction::stored, "stored"},
        {RecoveryProduction::verified, "verified"},
        {RecoveryProduction::ignored, "ignored"},
        {RecoveryProduction::unavailable, "unavailable"},
    };
};

// The context every recovery episode of one runner carries.
struct WindowsRecoverySettings {
    QString productTag;
    QString appVersion;
    QString appCode;
    int samplePercent = 100;
    int bucket = 0;
    QString environment;
    bool operator==(const WindowsRecoverySettings&) const = default;
};

// A clock reading the caller started; the producer waits for it in its turn.
using PendingRecoverySnapshot = QCoro::Task<std::optional<WindowsRecoverySnapshot>>;

// Turns probe results, repairs and stops into recovery episodes stored through its writer, each
// change stored before it is adopted. An episode begins at a pulse whose every target failed right
// after a pulse that verified traffic, both on one continuous native clock; a pulse that cannot
// conclude, or a break of that clock, ends an open episode as an observation gap. Made for one
// runner; once revoked (a stop, a refused or failed store, an error, the writer or the check
// turning false) it stays so. Its operations run one after another, each answering its caller.
class WindowsRecoveryProducer {
public:
    WindowsRecoveryProducer(std::shared_ptr<RecoveryWriter> writer, std::function<bool()> current,
                            WindowsRecoverySettings settings);

    QCoro::Task<RecoveryProduction> observe(WindowsRecoveryDownload download);
    QCoro::Task<RecoveryProduction> repairDispatched(QString actionId, PendingRecoverySnapshot snapshot);
    // Revokes at once, then closes the open episode as the user's stop.
    QCoro::Task<RecoveryProduction> userStopped(PendingRecoverySnapshot snapshot);
    // Revokes at once, then closes the open episode as an observation gap.
    QCoro::Task<RecoveryProduction> endObservation();
    // Not revoked, the writer current and the check true; a false answer or an error revokes.
    bool _current();

    const WindowsRecoverySettings& settings() const { return _settings; }
    // The open episode; none when none is.
    const std::optional<RecoveryEpisode>& episode() const { return _episode; }

private:
    // Queues `operation`; one that fails revokes and answers unavailable.
    template <typename Operation>
    QCoro::Task<RecoveryProduction> serial(Operation operation);
    QCoro::Task<RecoveryProduction> observeNow(WindowsRecoveryDownload download);
    QCoro::Task<RecoveryProduction> repairNow(QString actionId, std::optional<WindowsRecoverySnapshot> snapshot);
    QCoro::Task<RecoveryProduction> userStopNow(std::optional<WindowsRecoverySnapshot> snapshot);
    QCoro::Task<RecoveryProduction> gap();
    QCoro::Task<RecoveryProduction> persist(RecoveryEpisode changed);
    RecoveryEpisode copy() const;
    bool continues(const WindowsRecoverySnapshot& snapshot) const;
    void forget();

    std::shared_ptr<RecoveryWriter> _writer;
    std::function<bool()> _check;
    WindowsRecoverySettings _settings;
    std::optional<RecoveryEpisode> _episode;
    std::optional<WindowsRecoverySnapshot> _lastSnapshot;
    bool _lastVerified = false;
    bool _revoked = false;
    SerialChain _chain;
};
