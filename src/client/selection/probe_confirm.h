#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/enum_names.h"
#include "common/json_value.h"
#include "core/core_data_probe.h"

class Preferences;

// The remotely tuned configuration of probe confirmation: an automatic node switch trusts only
// a node that passed real downloads more than once. Immutable; made only by tryParse (or the
// defaults).
class ProbeConfirmConfig {
public:
    // The defaults: off, rollout 0, deadline 30 s, race 3, 2 attempts, skip after 2, 2 batches,
    // 1 protocol-first hop, at least 3 s left for another batch.
    ProbeConfirmConfig() = default;

    // A block of the configuration reply, or its JSON text. None for a text that is no JSON or
    // a value that is no map. A numeric key counts only as a finite number, truncated toward
    // zero and clamped into its range; anything else gives its default. "enabled" is on only
    // for true or the number 1.
    static std::optional<ProbeConfirmConfig> tryParse(const Json& value);

    bool enabled() const { return _enabled; }
    // Percentage of installations that get the feature, 0..100.
    int rollout() const { return _rollout; }
    // The time budget of one confirmed pick, 10..60 s.
    std::chrono::seconds deadline() const { return _deadline; }
    // Nodes probed side by side in one batch, 2..3.
    int race() const { return _race; }
    // Confirmation attempts per node; always 2.
    int attempts() const { return _attempts; }
    // Failures of a line group after which its nodes stay out of the race, 1..5.
    int skipAfter() const { return _skipAfter; }
    // Batches per pick, 1..3.
    int maxBatches() const { return _maxBatches; }
    // Switch hops of a connection attempt during which other protocols are raced first, 0..8.
    int protoFirstHops() const { return _protoFirstHops; }
    // Another batch starts only while this much of the deadline is left; no key sets it.
    std::chrono::seconds minRemaining() const { return _minRemaining; }

    bool operator==(const ProbeConfirmConfig&) const = default;

private:
    bool _enabled = false;
    int _rollout = 0;
    std::chrono::seconds _deadline{30};
    int _race = 3;
    int _attempts = 2;
    int _skipAfter = 2;
    int _maxBatches = 2;
    int _protoFirstHops = 1;
    std::chrono::seconds _minRemaining{3};
};

// Whether an installation takes part in a rollout: never without an install id (blanks count as
// none) or below 1 %, always at 100 %, otherwise when its bucket, the CRC-32 of "pconfirm:" and
// the trimmed id modulo 100, is below the percentage.
bool probeConfirmInRollout(const QString& installId, int rollout);

// The one probe-confirmation service of the process: keeps the configuration in force, takes new
// ones from the configuration reply and the stored preference "probe_confirm_cfg", and says
// whether the feature is active for this installation. `revision` counts the flips between
// active and inactive; the tray and the status texts follow it. Lives on the event loop.
class ProbeConfirm : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    // The preference that keeps the last received block.
    static constexpr auto PREFERENCE_KEY = "probe_confirm_cfg";

    // Yields the gateway's install id; none is the empty text.
    using InstallIdSource = std::function<std::optional<QString>()>;

    explicit ProbeConfirm(Preferences& preferences, QObject* parent = nullptr);

    // Set once at start by the process entry; unset, no installation is in any rollout.
    void setInstallIdSource(InstallIdSource source) { _installId = std::move(source); }

    // Applies the stored block (the defaults when it is absent or unreadable). Never fails.
    QCoro::Task<void> prime();
    // The data object of a successful configuration reply: applies its block under "configs" →
    // "probe_confirm" (the defaults without one) and stores it, JSON-encoded (a text as it is,
    // none as the empty text). Does nothing unless `data` is a map.
    void ingestConfig(const Json& data);

    // The configuration in force, active or not.
    const ProbeConfirmConfig& config() const { return _config; }
    // The configuration when it is enabled and this installation is in its rollout; asked anew
    // on every call, so a changed install id counts at once.
    std::optional<ProbeConfirmConfig> active() const;
    int revision() const { return _revision; }

signals:
    void revisionChanged(int revision);

private:
    // Replaces the configuration; the revision moves when the active state flips.
    void _set(ProbeConfirmConfig config);

    Preferences& _preferences;
    InstallIdSource _installId;
    ProbeConfirmConfig _config;
    int _revision = 0;
};

// Whether probe confirmation is active; the tray and the power button word their status by it.
bool probeConfirmHonestStatus(const ProbeConfirm& probeConfirm);

// What the connect flow hands to one smart switch.
struct ProbeConfirmRequest {
    ProbeConfirmConfig config;  // the active configuration
    QString protocolKey;        // of the node in use; empty without one
    bool protocolFirst = false;  // other protocols are raced first

    // For a switch after `hopsMade` switch hops of the current connection attempt: protocol
    // first while they are fewer than the configuration's protocol-first hops.
    static ProbeConfirmRequest forSwitch(const ProbeConfirmConfig& config, const QString& protocolKey, int hopsMade);
};

// The verdict on one node after its attempts; reported and compared by name.
enum class ProbeGrade { reliable, marginal, fail, inconclusive };

template <>
struct EnumInfo<ProbeGrade> {
    static constexpr std::string_view typeName = "ProbeGrade";
    static constexpr EnumEntry<ProbeGrade> entries[] = {
        {ProbeGrade::reliable, "reliable"},
        {ProbeGrade::marginal, "marginal"},
        {ProbeGrade::fail, "fail"},
        {ProbeGrade::inconclusive, "inconclusive"},
    };
};

// One attempt slot of one node: not started (all false, the empty detail), started once its
// probe is sent, then completed with a real result or with the local refusal.
struct ConfirmAttempt {
    // The error code of an attempt refused because too many confirmed downloads were in flight.
    static constexpr auto OVERLOADED = "probe_overloaded";

    bool refused = false;  // never ran: too many confirmed downloads were in flight
    CoreDataProbeDetail detail;
    bool completed = false;
    bool started = false;
    bool operator==(const ConfirmAttempt&) const = default;

    // A probe that came back with `detail`.
    static ConfirmAttempt ofResult(CoreDataProbeDetail detail);
    // The local refusal.
    static ConfirmAttempt localRefusal();
};

// The result of confirming one node.
struct ConfirmOutcome {
    QString node;
    ProbeGrade grade = ProbeGrade::inconclusive;
    qint64 ms = -1;                    // of the successful attempt the engine chose; -1 for none
    Json diagnostics = Json::object();  // empty when the outcome was superseded
};

// What one confirmed pick did.
struct ConfirmPickReport {
    int race = 0;      // nodes probed in all batches
    int batches = 0;   // batches run
    int skip = 0;      // candidates left out because their line group failed too often
    qint64 pickMs = 0;
    bool deadlineHit = false;
    bool cached = false;  // the chosen node's grade came from an earlier, still valid confirmation
    Json diagnostics = Json::object();  // the confirmed node's; empty without one
};
