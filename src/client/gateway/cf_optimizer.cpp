/*
 * Finds the fastest of a set of IPv4 addresses by timing a connection to each. The candidates are
 * the caller's known addresses, the deployment's seeds and random draws from its ranges. They are
 * probed in batches, sorted by elapsed time and cut to PICK_COUNT. An address whose probe fails
 * drops out, and when none answers the first seeds are returned instead. The run itself works on
 * copies and arguments, so the optimiser's own members are read only before it first suspends.
 */
#include "gateway/cf_optimizer.h"

#include <QtCore/QSet>

#include <algorithm>
#include <vector>

#include "common/random.h"
#include "common/tls_trust.h"
#include "gateway/gw_log.h"
#include "gateway/http/owned_connection.h"
#include "system/deployment.h"

namespace {

constexpr int IPV4_BITS = 32;
constexpr int OCTETS = 4;
constexpr quint32 OCTET_MAX = 255;

// The candidates in order, each once, empty texts dropped.
QStringList distinct(const QStringList& addresses) {
    // The list keeps the order and the set only answers the lookup. Order matters because measure
    // breaks ties by it: known addresses come first, then seeds, then samples.
    QStringList out;
    QSet<QString> seen;
    for (const QString& address : addresses) {
        if (!address.isEmpty() && !seen.contains(address)) {
            seen.insert(address);
            out.append(address);
        }
    }
    return out;
}

QStringList toList(const std::vector<QString>& values) { return QStringList(values.begin(), values.end()); }

qint64 elapsedMs(Clock& clock, MonoTime since) {
    return std::chrono::duration_cast<Millis>(clock.monotonic() - since).count();
}

}  // namespace

CfOptimizer::CfOptimizer(Clock& clock, Random& random, const Deployment& deployment, const GwLog& log)
    : _clock(clock),
      _random(random),
      _log(log),
      _ranges(toList(deployment.cfSampleRanges)),
      _seeds(toList(deployment.cfSeedAddresses)) {
    // Built once here and copied into each run, so the probes do not read the trust store again.
    _probeSettings = {.tls = verifyingTls(deployment.extraCaCertificates), .port = deployment.cfProbePort};
}

QCoro::Task<QStringList> CfOptimizer::pick(QStringList known, QString host, GwContext context) {
    // Everything that reads the optimiser happens here, before the run's first suspension.
    const QStringList candidates = distinct(known + _seeds + _sample());
    const QString mode = host.isEmpty() ? QStringLiteral("TCP probe")
                                        : QStringLiteral("TLS handshake(") + gwMaskHost(host) + u')';
    _log(QStringLiteral("CF pick: %1 candidates, concurrency %2 %3, measuring RTT…")
             .arg(QString::number(candidates.size()), QString::number(CONCURRENCY), mode));
    // This is a plain function that returns measure's task, so its body runs in full at the call.
    // The minimum keeps first() within the list when there are fewer seeds than PICK_COUNT.
    return measure(_clock, _log, _probeSettings, candidates, _seeds.first(std::min<qsizetype>(PICK_COUNT, _seeds.size())),
                   std::move(host), std::move(context));
}

QCoro::Task<QStringList> CfOptimizer::measure(Clock& clock, const GwLog& log, ProbeSettings settings,
                                              QStringList candidates, QStringList fallback, QString host,
                                              GwContext context) {
    std::vector<Probe> answered;
    // The next batch starts only after the slowest probe of the current one has ended. With a
    // concurrency of 4, ten candidates would run as 4, 4 and 2, since mid() stops at the end of
    // the list.
    for (qsizetype start = 0; start < candidates.size(); start += CONCURRENCY) {
        // The probes swallow the budget's end, so it surfaces only here, between batches. When it
        // ends during the last batch, the run still returns what has answered so far, or the
        // fallback.
        context.ensureActive();
        // Probes start eagerly: the whole batch runs while the first is awaited.
        std::vector<QCoro::Task<std::optional<Probe>>> batch;
        for (const QString& address : candidates.mid(start, CONCURRENCY)) {
            batch.push_back(probeWith(clock, settings, address, host, context));
        }
        // Results are collected in candidate order, not in order of completion, which the stable
        // sort below relies on.
        for (auto& probe : batch) {
            if (auto result = co_await std::move(probe)) {
                answered.push_back(*std::move(result));
            }
        }
    }
    if (answered.empty()) {
        log(QStringLiteral("CF pick: no reachable IP, falling back to seeds"));
        co_return fallback;
    }
    // Times are whole milliseconds, so ties are common. A known address and a sampled one that
    // both took 12 ms keep their order, and the known one wins.
    std::stable_sort(answered.begin(), answered.end(), [](const Probe& a, const Probe& b) { return a.ms < b.ms; });
    QStringList fastest;
    for (const Probe& probe : answered) {
        if (fastest.size() == PICK_COUNT) {
            break;
        }
        fastest.append(probe.ip);
    }
    log(QStringLiteral("CF pick: selected %1, fastest %2ms")
            .arg(QString::number(fastest.size()), QString::number(answered.front().ms)));
    co_return fastest;
}

QCoro::Task<std::optional<CfOptimizer::Probe>> CfOptimizer::_probe(QString address, QString host, GwContext context) {
    return probeWith(_clock, _probeSettings, std::move(address), std::move(host), std::move(context));
}

QCoro::Task<std::optional<CfOptimizer::Probe>> CfOptimizer::probeWith(Clock& clock, ProbeSettings settings,
                                                                      QString address, QString host,
                                                                      GwContext context) {
    // The time covers the TCP connect and, when a host is given, the TLS handshake too, so results
    // compare only within one mode.
    const MonoTime start = clock.monotonic();
    try {
        context.ensureActive();
        // Registered with the budget as it is made, released and closed when the probe ends.
        OwnedConnection connection(clock, context,
                                   {.tls = settings.tls, .connectLimit = PROBE_LIMIT, .exchangeLimit = PROBE_LIMIT,
                                    .maxReplyBytes = 0});
        auto connecting = connection.connect(address, settings.port);
        co_await std::move(connecting);
        context.ensureActive();
        if (!host.isEmpty()) {
            // Refuses each certificate that fails verification, with no pins to fall back on. An
            // address that answers but cannot prove the host name is dropped like a dead one.
            OwnedConnection::CertificateDecision refuseUnverified = [](const QSslCertificate&) { return false; };
            auto securing = connection.secure(host, std::move(refuseUnverified));
            co_await std::move(securing);
        }
        context.ensureActive();
        // Taken before the close, so that closing does not count towards the result.
        const qint64 ms = elapsedMs(clock, start);
        connection.close();
        co_return Probe{.ip = address, .ms = ms};
    } catch (...) {
        // Refused, timed out, certificate refused or the budget's end: this address is out.
        co_return std::nullopt;
    }
}

QStringList CfOptimizer::_sample() {
    QStringList sampled;
    // Without ranges there is nothing to index, and the draw below would ask for a random number
    // below zero.
    if (_ranges.isEmpty()) {
        return sampled;
    }
    QSet<QString> seen;
    // The limit on draws ends the loop when the ranges hold too few distinct addresses: a single
    // /32 gives the same address each time. The result may then be shorter than SAMPLE_COUNT.
    for (int draw = 0; draw < SAMPLE_DRAWS && sampled.size() < SAMPLE_COUNT; ++draw) {
        // Each range is equally likely whatever its size, so an address in a small range is drawn
        // more often than one in a large range.
        const QString& range = _ranges.at(static_cast<qsizetype>(_random.below(static_cast<quint64>(_ranges.size()))));
        if (const auto address = _randomInCidr(range, _random); address && !seen.contains(*address)) {
            seen.insert(*address);
            sampled.append(*address);
        }
    }
    return sampled;
}

std::optional<QString> CfOptimizer::_randomInCidr(const QString& range, Random& random) {
    const QStringList parts = range.split(u'/');
    if (parts.size() != 2) {
        return std::nullopt;
    }
    const auto base = _ipToInt(parts.at(0));
    if (!base) {
        return std::nullopt;
    }
    bool parsed = false;
    int prefix = parts.at(1).toInt(&parsed);
    if (!parsed) {
        prefix = IPV4_BITS;
    }
    if (prefix < 0 || prefix > IPV4_BITS) {
        return std::nullopt;
    }
    // Handled apart because the span below would be 0, which leaves nothing to draw from.
    if (prefix == IPV4_BITS) {
        return _intToIp(*base);
    }
    // Any address after the base, the last included: 1 .. 2^(32-prefix) - 1 above it.
    const quint64 span = (quint64{1} << (IPV4_BITS - prefix)) - 1;
    const quint64 value = quint64{*base} + 1 + random.below(span);
    return _intToIp(static_cast<quint32>(value));
}

std::optional<quint32> CfOptimizer::_ipToInt(const QString& address) {
    const QStringList parts = address.split(u'.');
    if (parts.size() != OCTETS) {
        return std::nullopt;
    }
    quint32 value = 0;
    for (const QString& part : parts) {
        const bool digits = !part.isEmpty() && part.size() <= 3 &&
                            std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        // A malformed part becomes 256, so that one comparison refuses it together with numbers
        // that are too large. An empty part, as in "1..2.3", ends here too.
        const quint32 octet = digits ? part.toUInt() : OCTET_MAX + 1;
        if (octet > OCTET_MAX) {
            return std::nullopt;
        }
        value = (value << 8) | octet;
    }
    return value;
}

QString CfOptimizer::_intToIp(quint32 value) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(QString::number((value >> 24) & OCTET_MAX), QString::number((value >> 16) & OCTET_MAX),
             QString::number((value >> 8) & OCTET_MAX), QString::number(value & OCTET_MAX));
}
