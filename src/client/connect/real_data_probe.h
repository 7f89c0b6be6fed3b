#pragma once

#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "enum/gw_layer.h"

class Clock;
class QNetworkAccessManager;

// One real download through the route the client's own requests take.
struct RealDataProbeResult {
    bool ok = false;
    qint64 bytes = -1;  // -1: nothing could be measured
    qint64 ms = -1;
    std::optional<GwLayer> layer;
    QString errCode;
};

// Bytes that prove the tunnel carries real data.
inline constexpr qint64 REAL_DATA_PROBE_BYTES = 16'384;

// A GET of the first 32 KB of `url` ("range": "bytes=0-32767") through `http` (whose proxy
// choice decides the route); ok once 16,384 bytes arrived. The caller bounds the wait. Never
// raises: a failure before any byte arrived gives bytes -1. `extraCa` joins the system's trust
// anchors (the deployment's).
QCoro::Task<RealDataProbeResult> probeRealData(QNetworkAccessManager& http, Clock& clock, QString url,
                                               std::vector<QSslCertificate> extraCa = {});
