#pragma once

#include <QtCore/QString>
#include <QtNetwork/QSslConfiguration>

#include <functional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "core/core_controller.h"
#include "telemetry/tun_download_proof.h"

// One ranged HTTPS download ("range: bytes=0-32767", "accept-encoding: identity", no redirect
// followed, no proxy) of `target` over the system route, proven by the core through `channel`:
// verified when the core confirms 16384 bytes or more, incomplete when it confirms a transfer
// that ended early, unknown otherwise. Everything within `budget` (above 0, at most 20 s) and
// while `current` holds; chunks are waited for 3 s at most. Never fails; no token stays open.
// `tls` verifies the server (the system's anchors and the deployment's).
QCoro::Task<TunDownloadObservation> probeTunDownload(Clock& clock, Micros budget, CoreController::TunFlowProof channel,
                                                     std::function<bool()> current, QString target,
                                                     QSslConfiguration tls);
