#include "account/membership_state.h"

#include <QtCore/QPointer>

#include <limits>
#include <stdexcept>

#include "account/account_wire.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/json_parse.h"
#include "storage/preferences.h"

namespace {

using namespace std::chrono_literals;

constexpr auto SCOPE_PREFIX = "vemra:";
// An entitlements call that takes longer counts as no answer.
constexpr Micros ENTITLEMENTS_LIMIT = 10s;
// An unconfirmed answer still counts for this long after its confirmation.
constexpr qint64 UNCONFIRMED_GRACE_MS = 86'400'000;
// Listeners are also told this long before a membership expires.
constexpr qint64 EXPIRY_NOTICE_SECONDS = 259'200;
// No single wait of the re-evaluation timer is longer, so a changed wall clock is caught up.
constexpr qint64 LONGEST_WAIT_MS = 86'400'000;
// A resume within this long of a load's start does not load again.
constexpr Micros RESUME_QUIET = 10min;

// Unix seconds in milliseconds, held at the largest value instead of overflowing.
qint64 secondsToMs(qint64 seconds) {
    constexpr qint64 largest = std::numeric_limits<qint64>::max() / 1000;
    return seconds > largest ? std::numeric_limits<qint64>::max() : seconds * 1000;
}

// "expires_at": a JSON integer or a text of one, at least 1.
std::optional<qint64> expiryOf(const Json& value) {
    try {
        const auto rule = value.is_string() ? record::IntRule::lenient : record::IntRule::strict;
        const auto seconds = record::readInteger<qint64>(value, rule);
        return seconds >= 1 ? std::optional(seconds) : std::nullopt;
    } catch (const RecordError&) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<EntitlementsEnvelope>> entitlementsOrNone(
    std::function<QCoro::Task<EntitlementsEnvelope>()> fetch) {
    try {
        co_return co_await fetch();
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> awaitLoad(SharedResult<void> done) { co_await done; }

}  // namespace

MembershipGateway MembershipGateway::signedOut() {
    return {
        .uid = [] { return qint64{0}; },
        .sessionComplete = [] { return false; },
        .isGuestSession = []() -> QCoro::Task<bool> { co_return false; },
        .addAccountChangedListener = [](std::function<void()>) {},
        .fetchEntitlements = []() -> QCoro::Task<EntitlementsEnvelope> {
            throw std::runtime_error("no gateway session");
            co_return EntitlementsEnvelope{};
        },
    };
}

bool MembershipSnapshot::activeAt(qint64 nowMs) const { return !expiresAt || nowMs < secondsToMs(*expiresAt); }

std::optional<MembershipSnapshot> MembershipSnapshot::parse(const Json& map, const QString& scope, qint64 confirmedAt) {
    const auto state = account_wire::textAt(map, "state");
    if (state != QLatin1String("member") && state != QLatin1String("free")) {
        return std::nullopt;
    }
    MembershipSnapshot snapshot{scope, *state == QLatin1String("member"),
                                account_wire::textAt(map, "reason").value_or(QString()), std::nullopt, confirmedAt};
    const Json& expiry = account_wire::at(map, "expires_at");
    if (snapshot.member && !expiry.is_null()) {
        snapshot.expiresAt = expiryOf(expiry);
        if (!snapshot.expiresAt) {
            return std::nullopt;
        }
    }
    return snapshot;
}

MembershipState::MembershipState(Clock& clock, Preferences& preferences, MembershipGateway gateway, QObject* parent)
    : QObject(parent), _clock(clock), _preferences(preferences), _gateway(std::move(gateway)) {
    _gateway.addAccountChangedListener([self = QPointer(this)] {
        if (self) {
            self->accountChanged();
        }
    });
}

MembershipState::~MembershipState() = default;

std::optional<QString> MembershipState::scope() const {
    const qint64 uid = _gateway.uid();
    if (!_gateway.sessionComplete() || uid < 1) {
        return std::nullopt;
    }
    return QLatin1String(SCOPE_PREFIX) + QString::number(uid);
}

MembershipStatus MembershipState::status() {
    if (!_loaded) {
        return MembershipStatus::unknown;
    }
    const auto current = scope();
    if (!current || !_snapshot || _snapshot->scope != *current) {
        return MembershipStatus::unknown;
    }
    const qint64 now = _clock.nowMs();
    if (_unconfirmed && now - _snapshot->confirmedAt > UNCONFIRMED_GRACE_MS) {
        return MembershipStatus::unknown;
    }
    if (!_snapshot->member) {
        return MembershipStatus::free;
    }
    return _snapshot->activeAt(now) ? MembershipStatus::member : MembershipStatus::free;
}

QCoro::Task<void> MembershipState::refresh(bool force) {
    if (force) {
        ++_loadGeneration;
    }
    if (_inFlight && _inFlight->generation == _loadGeneration) {
        return awaitLoad(_inFlight->done);
    }
    SharedResult<void> done;
    _inFlight = InFlight{_loadGeneration, done};
    detached(runLoad(_loadGeneration, done));
    return awaitLoad(done);
}

QCoro::Task<void> MembershipState::runLoad(quint64 generation, SharedResult<void> done) {
    QPointer self(this);
    try {
        co_await load(generation);
    } catch (...) {
        // A load ends without effect on any failure; nothing waits for its error.
    }
    if (self && _inFlight && _inFlight->generation == generation) {
        _inFlight.reset();
    }
    done.complete();
}

QCoro::Task<void> MembershipState::load(quint64 generation) {
    QPointer self(this);
    const auto loadScope = scope();
    if (!loadScope) {
        co_return;
    }
    co_await restore();
    if (!self || _loadGeneration != generation) {
        co_return;
    }
    _lastLoadStart = _clock.monotonic();

    bool guest = false;
    try {
        guest = co_await _gateway.isGuestSession();
    } catch (...) {
        guest = false;  // an unreadable flag reads as no guest
    }
    if (!self || _loadGeneration != generation) {
        co_return;
    }
    if (_guest != guest) {
        _guest = guest;
        emit changed();
    }

    std::optional<EntitlementsEnvelope> reply;
    if (_gateway.sessionComplete()) {
        reply = co_await withTimeout(_clock, entitlementsOrNone(_gateway.fetchEntitlements), ENTITLEMENTS_LIMIT,
                                     [] { return std::optional<EntitlementsEnvelope>{}; });
    }
    if (!self || _loadGeneration != generation || scope() != loadScope) {
        co_return;
    }

    const Json data = reply && reply->code == 0 ? reply->data : Json();
    if (data.is_object() && !data.contains("membership")) {
        // The back end knows no membership for this account: nothing to keep.
        _loaded = false;
        _snapshot.reset();
        _unconfirmed = false;
        persist(std::nullopt);
    } else {
        std::optional<MembershipSnapshot> fetched;
        if (data.is_object()) {
            _loaded = true;
            fetched = MembershipSnapshot::parse(data.at("membership"), *loadScope, _clock.nowMs());
        }
        if (fetched) {
            _snapshot = std::move(fetched);
            _unconfirmed = false;
            persist(_snapshot);
        } else {
            _unconfirmed = true;  // the last answer stays, for a day after its confirmation
        }
    }
    rearm();
    emit changed();
}

QCoro::Task<void> MembershipState::restore() {
    restoreOnce();
    co_return;
}

void MembershipState::restoreOnce() {
    if (_restored) {
        return;
    }
    _restored = true;
    if (_preferences.open()) {
        return;
    }
    const auto stored = _preferences.getString(QLatin1String(PREFERENCE_KEY));
    const auto current = scope();
    if (!stored || !current) {
        return;
    }
    const Json map = parseJson(stored->toStdString());
    const auto storedScope = account_wire::textAt(map, "scope");
    const auto confirmedAt = account_wire::integerAt(map, "confirmed_at");
    const auto snapshot = storedScope && confirmedAt ? MembershipSnapshot::parse(map, *storedScope, *confirmedAt)
                                                     : std::nullopt;
    if (!snapshot || snapshot->scope != *current) {
        _preferences.remove(QLatin1String(PREFERENCE_KEY));
        return;
    }
    if (_snapshot) {
        return;
    }
    _snapshot = snapshot;
    _loaded = true;
    _unconfirmed = true;
    rearm();
    emit changed();
}

// The store writes on the event loop before it returns, so no later change of account can
// overtake a write. Failures are ignored: the answer is fetched again at the next start.
void MembershipState::persist(const std::optional<MembershipSnapshot>& snapshot) {
    if (_preferences.open()) {
        return;
    }
    if (snapshot) {
        _preferences.setString(QLatin1String(PREFERENCE_KEY), QString::fromStdString(record::toJson(*snapshot).dump()));
    } else {
        _preferences.remove(QLatin1String(PREFERENCE_KEY));
    }
}

// The timer never fetches: it only makes listeners read status again when it can change.
void MembershipState::rearm() {
    _timer.reset();
    if (!_snapshot) {
        return;
    }
    const qint64 now = _clock.nowMs();
    std::optional<qint64> next;
    const auto consider = [&](qint64 at) {
        if (at > now && (!next || at < *next)) {
            next = at;
        }
    };
    if (_snapshot->member && _snapshot->expiresAt) {
        consider(secondsToMs(*_snapshot->expiresAt));
        consider(secondsToMs(*_snapshot->expiresAt - EXPIRY_NOTICE_SECONDS));
    }
    if (_unconfirmed) {
        // status turns unknown only once more than a day has passed: just after it.
        consider(_snapshot->confirmedAt + UNCONFIRMED_GRACE_MS + 1);
    }
    if (!next) {
        return;
    }
    _timer = _clock.singleShot(Millis{std::min(*next - now, LONGEST_WAIT_MS)}, [this] {
        rearm();
        emit changed();
    });
}

void MembershipState::resumed() {
    if (_lastLoadStart && _clock.monotonic() - *_lastLoadStart < RESUME_QUIET) {
        return;
    }
    detached(refresh());
}

void MembershipState::clear() {
    ++_loadGeneration;
    _inFlight.reset();
    _lastLoadStart.reset();
    _timer.reset();
    _snapshot.reset();
    _guest.reset();
    _unconfirmed = false;
    persist(std::nullopt);
    emit changed();
}

void MembershipState::accountChanged() {
    clear();
    detached(refresh());
}
