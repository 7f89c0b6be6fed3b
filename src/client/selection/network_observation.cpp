/*
 * Holds one server token per bound context and turns it into request fields and measurement
 * stamps. A context is bound first, replies for it are ingested, and then begin() and finish()
 * bracket a measurement. Expiry and deadlines are compared in server time, which is the local wall
 * clock plus the offset learned from the last accepted block.
 */
#include "selection/network_observation.h"

#include <QtCore/QSet>

#include <algorithm>
#include <limits>

#include "selection/scheduler_wire.h"

using namespace scheduler_wire;

namespace {

// Longest token the server may hand out.
constexpr qsizetype MAX_TOKEN_CHARS = 2048;
// Longest a token may live, in server seconds.
constexpr quint64 MAX_TOKEN_SPAN_S = 900;
// A measurement longer than this no longer speaks for the observed network.
constexpr qint64 MAX_MEASUREMENT_S = 120;

}  // namespace

NetworkObservation::NetworkObservation(Clock& clock) : _clock(clock) {}

void NetworkObservation::bind(const QString& context) {
    if (context == _context) {
        return;
    }
    _context = context;
    // The offset may stay as it was: without a token begin() gives nothing, and the next accepted
    // block sets a new one.
    _token.reset();
    _expiresAt = 0;
    _lastSequence = -1;
}

void NetworkObservation::ingest(const Json& data, const QString& context, qint64 sequence) {
    if (context != _context || sequence < _lastSequence || !data.is_object() || !has(data, "network_observation")) {
        return;
    }
    try {
        const Json& block = member(data, "network_observation");
        require(block.is_object());
        require(integer(member(block, "v")) == 1);
        require(QString::fromStdString(text(member(block, "context"))) == _context);
        const std::string& token = text(member(block, "token"));
        require(characters(token) <= MAX_TOKEN_CHARS);
        const qint64 serverTime = integer(member(block, "server_time"));
        const qint64 expiresAt = integer(member(block, "expires_at"));
        require(serverTime < expiresAt && distance(expiresAt, serverTime) <= MAX_TOKEN_SPAN_S);
        const qint64 local = wallSeconds(_clock);
        // The offset must itself be a qint64.
        require(distance(serverTime, local) <= static_cast<quint64>(std::numeric_limits<qint64>::max()));
        // State changes only after the checks above, so a refused block leaves the earlier token
        // and sequence in place.
        _lastSequence = sequence;
        _token = QString::fromStdString(token);
        _expiresAt = expiresAt;
        // With server time 1000 and local time 940 the offset is 60, so a local 950 later reads as
        // 1010.
        _offset = serverTime - local;
    } catch (const std::exception&) {
        // A malformed block is ignored.
    }
}

std::optional<NetworkObservation::Pending> NetworkObservation::begin() {
    const qint64 now = serverNow();
    if (!_token || now >= _expiresAt) {
        return std::nullopt;
    }
    // now is below the expiry, so now + MAX_MEASUREMENT_S cannot overflow when it is the earlier.
    const qint64 deadline = distance(_expiresAt, now) <= static_cast<quint64>(MAX_MEASUREMENT_S) ? _expiresAt : now + MAX_MEASUREMENT_S;
    return Pending{*_token, now, _context, deadline};
}

Json NetworkObservation::finish(const std::optional<Pending>& pending) {
    // A measurement that ends exactly on its deadline still counts. Rebinding in between voids it,
    // even though the pending copy still carries its token.
    if (!pending || pending->context != _context || pending->deadline < serverNow()) {
        return Json::object();
    }
    return Json{{"network_observation", {{"token", pending->token.toStdString()}, {"observed_at", pending->observedAt}}}};
}

Json NetworkObservation::requestFields() {
    const auto pending = begin();
    return pending ? Json{{"network_scope", {{"token", pending->token.toStdString()}}}} : Json::object();
}

QString NetworkObservation::networkType(const QStringList& kinds) {
    const QSet<QString> set(kinds.begin(), kinds.end());
    const QString none = QStringLiteral("none");
    QStringList known;
    for (const char* kind : {"wifi", "mobile", "ethernet"}) {
        if (set.contains(QLatin1String(kind))) {
            known << QLatin1String(kind);
        }
    }
    // Kinds outside the three are ignored beside a known one, so "wifi" with "vpn" gives "wifi".
    // Two known kinds, a known kind together with "none", or an empty list give "unknown".
    if (known.size() == 1 && !set.contains(none)) {
        return known.front();
    }
    return set == QSet<QString>{none} ? none : QStringLiteral("unknown");
}

qint64 NetworkObservation::serverNow() {
    qint64 now = 0;
    if (__builtin_add_overflow(wallSeconds(_clock), _offset, &now)) {
        // A sum overflows only when both parts have the same sign, so the offset's sign tells
        // which end to clamp to. Clamped to the maximum, begin() sees any token as expired.
        return _offset > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return now;
}
