#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/core_controller.h"

// What one download through the tunnel showed.
struct TunDownloadObservation {
    QString target;
    // Bytes the core confirmed crossed the tunnel; none: no evidence.
    std::optional<qint64> evidenceBytes;
    bool operator==(const TunDownloadObservation&) const = default;
};

// One observation round over the probe targets.
struct TunObservationRound {
    enum class Verdict { unknown, verified, incomplete };

    int expected = 0;
    QList<TunDownloadObservation> observations;
    // Ran to its end and the core confirmed the TUN context.
    bool complete = false;

    Verdict verdict() const;
    // The last observation's evidence when verified.
    std::optional<qint64> verifiedBytes() const;
};

// The recovery probe's targets out of the data-probe list: "https" entries only, at most four,
// in list order.
QStringList recoveryProbeTargets(const QStringList& dataProbeTargets);

// One round over `targets` (2 to 4 https addresses on distinct hosts) under the core's flow
// proof; never fails. A list outside those rules, or a caller no longer current, gives a round
// with no observations, not complete.
//
// This form makes no download yet: every round ends without observations (verdict unknown), so
// a measurement never begins an episode until the tunnel download proof is there.
QCoro::Task<TunObservationRound> observeTunTargets(CoreController::TunFlowProof proof, std::function<bool()> current,
                                                   QStringList targets);
