/*
 * Keeps the signed-in account in memory and mirrors it in the preferences and the secure store.
 * load fills the memory from both stores, store sets the memory and then writes both, and clear
 * and removeStored undo the two halves separately. The coroutines take a weak reference to _alive
 * before their first suspension and check it after every co_await, before touching a member again.
 */
#include "gateway/gateway_session.h"

#include <QtCore/QByteArray>

#include "common/qt_text.h"
#include "gateway/gw_failure.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"

namespace {

// The key's bytes; none for text that is not strict Base64.
GwKey sessionKeyOf(const QString& text) {
    // Without the abort flag Qt skips characters outside the alphabet, and a damaged text would
    // give a key of wrong bytes instead of none.
    auto decoded = QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    return std::make_shared<const QByteArray>(*std::move(decoded));
}

}  // namespace

GatewaySession::GatewaySession(Preferences& preferences, SecureStore& secureStore)
    : _preferences(preferences), _secureStore(secureStore) {}

bool GatewaySession::isGuest() const { return _preferences.getBool(utf8Text(GUEST_KEY)).value_or(false); }

QCoro::Task<void> GatewaySession::load() {
    // Kept in the coroutine frame, since after a suspension even reading _alive could touch a
    // destroyed session.
    const std::weak_ptr<int> alive = _alive;
    _uid = _preferences.getInt(utf8Text(UID_KEY)).value_or(0);
    auto readingAes = readKey(utf8Text(AES_KEY));
    GwKey aes = co_await std::move(readingAes);
    throwIfCancelled(alive);
    auto readingHmac = readKey(utf8Text(HMAC_KEY));
    GwKey hmac = co_await std::move(readingHmac);
    throwIfCancelled(alive);
    // Both keys wait in locals until the second read is done, so no other code sees a new AES key
    // beside an old HMAC secret.
    _aesKey = std::move(aes);
    _hmacSecret = std::move(hmac);
    _email = _preferences.getString(utf8Text(EMAIL_KEY)).value_or(QString());
}

QCoro::Task<GwKey> GatewaySession::readKey(QString key) {
    const std::weak_ptr<int> alive = _alive;
    // A legacy copy overwrites what the secure store holds under the same key. It leaves the
    // preferences only after a successful write, so a failed move loses nothing and the next load
    // tries again.
    if (const auto legacy = _preferences.getString(key)) {
        auto moving = _secureStore.write(key, *legacy);
        const SecureStore::ChangeResult moved = co_await std::move(moving);
        throwIfCancelled(alive);
        if (moved.ok()) {
            _preferences.remove(key);
        }
    }
    auto reading = _secureStore.read(key);
    const SecureStore::ReadResult read = co_await std::move(reading);
    throwIfCancelled(alive);
    co_return read.value ? sessionKeyOf(*read.value) : GwKey{};
}

QCoro::Task<std::optional<QString>> GatewaySession::store(qint64 uid, QString aesText, QString hmacText,
                                                          QString email, bool isGuest) {
    const std::weak_ptr<int> alive = _alive;
    // The memory takes the account before any write and keeps it when one fails. Nothing is rolled
    // back: if the HMAC write fails, the user id and the AES key stay stored.
    _uid = uid;
    _aesKey = sessionKeyOf(aesText);
    _hmacSecret = sessionKeyOf(hmacText);
    _email = email;

    if (!_preferences.setInt(utf8Text(UID_KEY), uid)) {
        co_return QStringLiteral("%1 not written").arg(utf8Text(UID_KEY));
    }
    for (const auto& [key, value] : {std::pair(AES_KEY, aesText), std::pair(HMAC_KEY, hmacText)}) {
        auto writing = _secureStore.write(utf8Text(key), value);
        const SecureStore::ChangeResult written = co_await std::move(writing);
        throwIfCancelled(alive);
        if (!written.ok()) {
            co_return written.error.value_or(QStringLiteral("%1 not written").arg(utf8Text(key)));
        }
    }
    if (!storeEmail(email)) {
        co_return QStringLiteral("%1 not written").arg(utf8Text(EMAIL_KEY));
    }
    if (!_preferences.setBool(utf8Text(GUEST_KEY), isGuest)) {
        co_return QStringLiteral("%1 not written").arg(utf8Text(GUEST_KEY));
    }
    co_return std::nullopt;
}

bool GatewaySession::bind(QString email) {
    _email = email;
    // Both results are taken before they are combined; calling the writes inside the && would skip
    // the second after a failed first.
    const bool emailStored = storeEmail(email);
    const bool guestCleared = _preferences.setBool(utf8Text(GUEST_KEY), false);
    return emailStored && guestCleared;
}

bool GatewaySession::storeEmail(const QString& email) { return _preferences.setString(utf8Text(EMAIL_KEY), email); }

// Drops only the session's own references; a request still holding a GwKey keeps its buffer.
void GatewaySession::clear() {
    _uid = 0;
    _aesKey.reset();
    _hmacSecret.reset();
    _email.clear();
}

QCoro::Task<QStringList> GatewaySession::removeStored() {
    const std::weak_ptr<int> alive = _alive;
    QStringList kept;
    // The id goes first: if the coroutine ends early, a later load finds user id 0 and complete()
    // stays false whatever keys remain.
    _preferences.remove(utf8Text(UID_KEY));
    for (const char* key : {AES_KEY, HMAC_KEY}) {
        auto deleting = _secureStore.deleteKey(utf8Text(key));
        const SecureStore::ChangeResult deleted = co_await std::move(deleting);
        throwIfCancelled(alive);
        // A failure is noted and the loop goes on, so one stubborn key does not keep the other or
        // the flags stored.
        if (!deleted.ok()) {
            kept << QStringLiteral("%1 not removed: ").arg(utf8Text(key)) + deleted.error.value_or(QString());
        }
    }
    _preferences.remove(utf8Text(GUEST_KEY));
    _preferences.remove(utf8Text(EMAIL_KEY));
    co_return kept;
}
