#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

#include <QtNetwork/QSslConfiguration>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "core/core_controller.h"
#include "telemetry/tun_download_proof.h"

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

// One round over `targets` (2 to 4 https addresses on distinct hosts) under one token of the
// core's flow proof: the targets are downloaded in turn (each at most 4 s, with a proof of its
// own) until one is verified, then the core confirms that the whole observation ran under its TUN
// configuration. At most 10 s; control messages wait 200 ms at most. Never fails: a list outside
// those rules, a caller no longer current or any doubt gives a round that is not complete, and
// every token armed is confirmed or cancelled.
QCoro::Task<TunObservationRound> observeTunTargets(Clock& clock, CoreController::TunFlowProof proof,
                                                   std::function<bool()> current, QStringList targets,
                                                   QSslConfiguration tls);
