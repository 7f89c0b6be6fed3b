#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/core_data_probe.h"

class Clock;

// Which road the probe's HTTP client takes: the caller's proxy resolver (the HTTP client's
// default without one), the core's mixed port, or the system route (in TUN mode the adapter).
enum class ProbeVia { system, mixed, direct };

// The proxy choice of an address: "DIRECT" or "PROXY host:port".
using ProbeFindProxy = std::function<QString(const QUrl& url)>;

// What every probe reads: the clock its limits run on, the download targets in order
// (dataProbeTargets of the deployment's hosts) and the deployment's trust anchors, added to the
// system's.
struct RealDataProbeSetup {
    Clock& clock;
    QStringList targets;
    std::vector<QSslCertificate> extraCa;
};

// Bytes that prove the route carries real data.
inline constexpr qint64 REAL_DATA_PROBE_BYTES = 16'384;

// Does real data flow over the road right now? Each target in turn gets one GET of its first
// 32 KiB ("range": "bytes=0-32767") on a fresh HTTP client: 8 s until the request is sent, 8 s
// for the head, 6 s between body chunks. The first target whose body reaches 16,384 bytes ends
// the probe with success (the HTTP status is not looked at); a shorter body is a short read, a
// failure of the connection, TLS (certificates are always verified) or a limit goes on to the
// next target. Without a success: the largest byte count of any target, the dominant layer of
// the failures (proxy when data moved but none is dominant) and the first failure's code
// ("no_target" without any target). Never raises; the client and its connections are closed on
// every way out. The caller bounds the whole wait.
QCoro::Task<DataProbeResult> probeRealData(RealDataProbeSetup setup, ProbeVia via, int mixedPort = 0,
                                           ProbeFindProxy systemFindProxy = {});

// What a caller's own time-out gives: nothing measured.
DataProbeResult probeTimedOutResult();
