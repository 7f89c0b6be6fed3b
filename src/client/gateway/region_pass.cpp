/*
 * Checks region access passes, keeps one in force and stores it. Replies and the stored form go
 * through the same checks, so a stored pass that has expired or breaks a rule reads as none.
 * Loads, saves and clears run on one serial queue; a generation raised by each clear stops
 * overtaken steps from putting a pass in force, and a weak pointer tells a step that the vault is
 * gone. The enable flag is lowered before an entry is written and raised after it, so a
 * half-finished save is not loaded.
 */
#include "gateway/region_pass.h"

#include <QtCore/QRegularExpression>

#include <chrono>
#include <exception>

#include "common/record.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"

namespace region_pass_detail {

// Anchored at both ends: a final line feed makes the pass invalid.
const QRegularExpression& accessPassPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return pattern;
}

// A JSON integer only; any other kind, or one beyond 64 bits, gives none.
std::optional<qint64> strictInteger(const Json& value) {
    try {
        return record::readInteger<qint64>(value, record::IntRule::strict);
    } catch (const RecordError&) {
        return std::nullopt;
    }
}

std::optional<QString> textOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// What a step queued by a vault that has gone since does instead.
QCoro::Task<void> nothingToDo() { co_return; }
QCoro::Task<bool> refused() { co_return false; }

// Rounds down to whole seconds, so a pass that ends at second 1000 still holds at 999.9.
qint64 unixSeconds(Clock& clock) { return std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count(); }

}  // namespace region_pass_detail

RegionPassStateError::RegionPassStateError() : std::runtime_error("region credential state could not be persisted") {}

RegionPassStorageError::RegionPassStorageError(const QString& what)
    : std::runtime_error("region credential storage failed: " + what.toStdString()) {}

std::optional<RegionPass> RegionPass::fromResponse(const Json& data, const QString& installId, qint64 uid, qint64 nowS) {
    using namespace region_pass_detail;
    if (!data.is_object() || installId.isEmpty() || uid < 0) {
        return std::nullopt;
    }
    const auto accessPass = textOf(data, "access_pass");
    if (!accessPass || !accessPassPattern().match(*accessPass).hasMatch()) {
        return std::nullopt;
    }
    const auto expires = data.find("expires_at");
    const auto expiresAt = expires == data.end() ? std::nullopt : strictInteger(*expires);
    // A pass that ends in this very second is already refused, the same limit that forIdentity
    // applies later.
    if (!expiresAt || *expiresAt <= nowS) {
        return std::nullopt;
    }
    const auto scope = textOf(data, "scope");
    // A missing scope is an empty optional, equals neither text and is refused.
    if (scope != QStringLiteral("all") && scope != QStringLiteral("gateway")) {
        return std::nullopt;
    }
    return RegionPass{*accessPass, *expiresAt, installId, uid};
}

std::optional<RegionPass> RegionPass::decode(const std::optional<QString>& stored, qint64 nowS) {
    using namespace region_pass_detail;
    if (!stored) {
        return std::nullopt;
    }
    const Json value = Json::parse(stored->toStdString(), nullptr, false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto installId = textOf(value, "install_id");
    const auto uidValue = value.find("uid");
    const auto uid = uidValue == value.end() ? std::nullopt : strictInteger(*uidValue);
    if (!installId || !uid) {
        return std::nullopt;
    }
    return fromResponse(value, *installId, *uid, nowS);
}

QString RegionPass::encode() const {
    Json stored = Json::object();
    stored["access_pass"] = accessPass.toStdString();
    stored["expires_at"] = expiresAt;
    stored["install_id"] = installId.toStdString();
    stored["uid"] = uid;
    // The struct does not keep the scope, but decode refuses an entry without an accepted one, so
    // a fixed one is written. A pass issued for "all" reads back equal.
    stored["scope"] = "gateway";
    return QString::fromStdString(stored.dump());
}

std::optional<QString> RegionPass::forIdentity(const QString& wantedInstallId, qint64 wantedUid, qint64 nowS) const {
    // A pass issued for uid 7 is withheld from uid 8 and from uid 0; one issued for uid 0 goes to
    // either.
    if (wantedInstallId != installId || (uid != 0 && uid != wantedUid) || nowS >= expiresAt) {
        return std::nullopt;
    }
    return accessPass;
}

RegionPassVault::RegionPassVault(Preferences& preferences, SecureStore& secureStore, Clock& clock)
    : _preferences(preferences), _secureStore(secureStore), _clock(clock) {}

std::optional<QString> RegionPassVault::forIdentity(const QString& installId, qint64 uid) const {
    if (!_current) {
        return std::nullopt;
    }
    return _current->forIdentity(installId, uid, region_pass_detail::unixSeconds(_clock));
}

QCoro::Task<void> RegionPassVault::load() {
    // The generation is captured at the call, not when the step runs, so a clear made while this
    // load waits in the queue overtakes it. `this` may be used only after `alive` has been tested.
    return _queue.run([this, alive = std::weak_ptr<int>(_alive), generation = _generation] {
        return alive.expired() ? region_pass_detail::nothingToDo() : _load(generation, alive);
    });
}

QCoro::Task<bool> RegionPassVault::save(RegionPass pass, qint64 generation) {
    // The generation is the caller's: one read before the pass was requested also catches a clear
    // made while that request was under way.
    return _queue.run([this, alive = std::weak_ptr<int>(_alive), pass = std::move(pass), generation] {
        return alive.expired() ? region_pass_detail::refused() : _save(pass, generation, alive);
    });
}

QCoro::Task<void> RegionPassVault::clear() {
    // Both happen before queueing, so the pass is no longer handed out from this moment, even when
    // the deletion has to wait behind earlier steps.
    ++_generation;
    _current.reset();
    return _queue.run([this, alive = std::weak_ptr<int>(_alive)] {
        return alive.expired() ? region_pass_detail::nothingToDo() : _clear(alive);
    });
}

QCoro::Task<void> RegionPassVault::_load(qint64 generation, std::weak_ptr<int> alive) {
    if (_generation == generation) {
        _current.reset();
    }
    // The flag is false while a write is unfinished: such an entry is never read.
    if (_preferences.getBool(QString::fromLatin1(RegionPass::ENABLED_KEY)) != true) {
        co_return;
    }
    const auto stored = co_await _secureStore.read(QString::fromLatin1(RegionPass::STORE_KEY));
    // `alive` must be tested first: the vault may have gone during the wait, and then its
    // generation must not be read.
    if (alive.expired() || !stored.ok() || _generation != generation) {
        co_return;
    }
    _current = RegionPass::decode(stored.value, region_pass_detail::unixSeconds(_clock));
}

QCoro::Task<bool> RegionPassVault::_save(RegionPass pass, qint64 generation, std::weak_ptr<int> alive) {
    if (_generation != generation) {
        co_return false;
    }
    // Lowered first, so that if the write fails or the program ends midway, the next load ignores
    // whatever the entry holds. An earlier pass stays in force in memory meanwhile.
    _setEnabled(false);
    const auto written = co_await _secureStore.write(QString::fromLatin1(RegionPass::STORE_KEY), pass.encode());
    if (alive.expired()) {
        co_return false;
    }
    if (!written.ok()) {
        throw RegionPassStorageError(*written.error);
    }
    // A clear came during the write. The flag stays lowered, and the clear queued behind this step
    // deletes the entry just written.
    if (_generation != generation) {
        co_return false;
    }
    // The flag goes before the memory: if it cannot be written, this raises and the new pass is
    // not put in force.
    _setEnabled(true);
    _current = std::move(pass);
    co_return true;
}

QCoro::Task<void> RegionPassVault::_clear(std::weak_ptr<int> alive) {
    std::exception_ptr flagFailure;
    try {
        _setEnabled(false);
    } catch (const RegionPassStateError&) {
        flagFailure = std::current_exception();  // the entry goes all the same
    }
    const auto deleted = co_await _secureStore.deleteKey(QString::fromLatin1(RegionPass::STORE_KEY));
    // Held back until the deletion was tried; when both fail, the flag's failure is the one
    // raised.
    if (flagFailure) {
        std::rethrow_exception(flagFailure);
    }
    // Once the vault is gone, a failed deletion is dropped without a word.
    if (!alive.expired() && !deleted.ok()) {
        throw RegionPassStorageError(*deleted.error);
    }
}

void RegionPassVault::_setEnabled(bool enabled) {
    if (!_preferences.setBool(QString::fromLatin1(RegionPass::ENABLED_KEY), enabled)) {
        throw RegionPassStateError();
    }
}
