#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "gateway/gateway_signer.h"

class Preferences;
class SecureStore;

// The signed-in account as the gateway keeps it: the user id, the two per-user keys, the e-mail
// and the guest flag. The id, e-mail and flag are stored in the preferences, the keys only in the
// secure store (and, in memory, as shared immutable buffers). One per gateway client, which
// outlives every load and store it starts; a step that resumes after the session is gone raises
// GatewayRequestCancelled.
class GatewaySession {
public:
    static constexpr auto UID_KEY = "gw_uid";
    static constexpr auto AES_KEY = "gw_aes_key";
    static constexpr auto HMAC_KEY = "gw_hmac_secret";
    static constexpr auto EMAIL_KEY = "gw_email";
    static constexpr auto GUEST_KEY = "gw_is_guest";

    GatewaySession(Preferences& preferences, SecureStore& secureStore);
    GatewaySession(const GatewaySession&) = delete;
    GatewaySession& operator=(const GatewaySession&) = delete;

    qint64 uid() const { return _uid; }
    const GwKey& aesKey() const { return _aesKey; }
    const GwKey& hmacSecret() const { return _hmacSecret; }
    const QString& email() const { return _email; }
    // A user id of at least 1 and both keys.
    bool complete() const { return _uid > 0 && _aesKey && _hmacSecret; }
    // The stored guest flag; false when missing.
    bool isGuest() const;

    // Reads the stored account into memory; a key an earlier version left in the preferences is
    // moved to the secure store first. A key that is missing or not Base64 reads as none.
    QCoro::Task<void> load();
    // Takes a signed-in account into memory, then stores the user id, the two keys (as the Base64
    // texts the back end sent), the e-mail and the guest flag, in that order, up to the first
    // write that fails. None when all were written, else what was not.
    QCoro::Task<std::optional<QString>> store(qint64 uid, QString aesText, QString hmacText, QString email,
                                              bool isGuest);
    // The same account, now with an e-mail and no longer a guest; both writes are tried, so a
    // failed e-mail never leaves it marked a guest. False when either failed.
    bool bind(QString email);
    // Forgets the account in memory only.
    void clear();
    // Forgets the stored account (user id, keys, guest flag, e-mail); the memory is left alone.
    // Each key the secure store kept is named in the answer with the store's reason.
    QCoro::Task<QStringList> removeStored();

private:
    // Writes the e-mail; the one place it is stored.
    bool storeEmail(const QString& email);
    QCoro::Task<GwKey> readKey(QString key);

    Preferences& _preferences;
    SecureStore& _secureStore;
    qint64 _uid = 0;
    GwKey _aesKey;
    GwKey _hmacSecret;
    QString _email;
    // Tells a resumed step the session is gone.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
