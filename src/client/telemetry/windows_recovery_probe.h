#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/enum_names.h"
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

// Turns probe results, repairs and stops into recovery episodes stored through its writer. Made
// for one runner; once revoked (a stop, a failed store, the writer or the check turning false) it
// stays so.
//
// This form keeps no episode: a verified download answers verified and everything else is
// ignored, until the reporting subsystem's recovery episode is there.
class WindowsRecoveryProducer {
public:
    WindowsRecoveryProducer(std::shared_ptr<RecoveryWriter> writer, std::function<bool()> current,
                            WindowsRecoverySettings settings);

    QCoro::Task<RecoveryProduction> observe(WindowsRecoveryDownload download);
    QCoro::Task<RecoveryProduction> repairDispatched(QString actionId, std::optional<WindowsRecoverySnapshot> snapshot);
    // Revokes at once.
    QCoro::Task<RecoveryProduction> userStopped(std::optional<WindowsRecoverySnapshot> snapshot);
    // Revokes at once.
    QCoro::Task<RecoveryProduction> endObservation();
    // Not revoked, the writer current and the check true; a false answer or an error revokes.
    bool _current();

    const WindowsRecoverySettings& settings() const { return _settings; }

private:
    std::shared_ptr<RecoveryWriter> _writer;
    std::function<bool()> _check;
    WindowsRecoverySettings _settings;
    bool _revoked = false;
};
