#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QSslConfiguration>

#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "gateway/request_budget.h"

class GwLog;
class Random;
struct Deployment;

// Measures, from the user's network, how fast a TCP connection (and a TLS handshake with the
// gateway's host name) completes at a few dozen addresses of Cloudflare's anycast network, and
// picks the fastest. The candidates are the caller's known addresses, the deployment's seeds and
// random addresses of its sampling ranges. Made for each run; a run copies what it needs, so the
// optimiser may go before its pick ends. The clock and the log must outlive the run.
class CfOptimizer {
public:
    // Limit of the connect and, separately, of the handshake of one probe.
    static constexpr Millis PROBE_LIMIT{1200};
    // Probes at once; a batch ends before the next starts.
    static constexpr int CONCURRENCY = 16;
    // Addresses a pick answers at most; also how many seeds stand in when nothing answered.
    static constexpr int PICK_COUNT = 4;
    // Sampled addresses at most, and draws to find them.
    static constexpr int SAMPLE_COUNT = 60;
    static constexpr int SAMPLE_DRAWS = 480;

    // One address that answered, and its connect plus handshake time.
    struct Probe {
        QString ip;
        qint64 ms = 0;
        bool operator==(const Probe&) const = default;
    };

    // Ranges, seeds, port and the trust anchors come from the deployment.
    CfOptimizer(Clock& clock, Random& random, const Deployment& deployment, const GwLog& log);

    // At most PICK_COUNT addresses, fastest first; host may be empty (TCP connects only). When no
    // candidate answers, the first seeds. Raises only the budget's failure, checked before each
    // batch.
    QCoro::Task<QStringList> pick(QStringList known, QString host, GwContext context = {});
    // Connect, then (with a host) the TLS handshake with host as server name, verified; none on
    // any failure.
    QCoro::Task<std::optional<Probe>> _probe(QString address, QString host, GwContext context = {});
    // Up to SAMPLE_COUNT distinct addresses of the ranges, in at most SAMPLE_DRAWS draws.
    QStringList _sample();

    // An address of "a.b.c.d/len" other than its base (the base itself for /32; a prefix that
    // does not parse counts as 32); none for a range that is no such text.
    static std::optional<QString> _randomInCidr(const QString& range, Random& random);
    // Four dot-separated decimal parts from 0 to 255, most significant first.
    static std::optional<quint32> _ipToInt(const QString& address);
    static QString _intToIp(quint32 value);

private:
    struct ProbeSettings {
        QSslConfiguration tls;
        quint16 port = 0;
    };
    static QCoro::Task<std::optional<Probe>> probeWith(Clock& clock, ProbeSettings settings, QString address,
                                                       QString host, GwContext context);
    static QCoro::Task<QStringList> measure(Clock& clock, const GwLog& log, ProbeSettings settings,
                                            QStringList candidates, QStringList fallback, QString host,
                                            GwContext context);

    Clock& _clock;
    Random& _random;
    const GwLog& _log;
    QStringList _ranges;
    QStringList _seeds;
    ProbeSettings _probeSettings;
};
