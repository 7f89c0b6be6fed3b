#pragma once

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/clock.h"
#include "common/json_value.h"

class Preferences;
class SecureStore;

// The enable flag could not be written: "region credential state could not be persisted".
class RegionPassStateError : public std::runtime_error {
public:
    RegionPassStateError();
};

// The secure store could not write or delete the pass entry; the message says why.
class RegionPassStorageError : public std::runtime_error {
public:
    explicit RegionPassStorageError(const QString& what);
};

// An access pass the back end issued for this installation (and, with uid > 0, this account),
// sent with every gateway request while it holds.
struct RegionPass {
    // Secure-store entry of the stored form; preference that says the entry is complete.
    static constexpr auto STORE_KEY = "gw_region_pass_v1";
    static constexpr auto ENABLED_KEY = "gw_region_pass_enabled_v1";

    QString accessPass;  // 64 lowercase hex digits
    qint64 expiresAt = 0;  // Unix seconds
    QString installId;  // never empty
    qint64 uid = 0;  // 0: issued without sign-in, good for any account

    bool operator==(const RegionPass&) const = default;

    // A pass from a redemption reply's data; none unless every rule holds (`nowS`: Unix seconds).
    static std::optional<RegionPass> fromResponse(const Json& data, const QString& installId, qint64 uid, qint64 nowS);
    // The stored form read back; none on any fault, an expired pass included.
    static std::optional<RegionPass> decode(const std::optional<QString>& stored, qint64 nowS);
    // {"access_pass", "expires_at", "install_id", "uid", "scope": "gateway"}, compact.
    QString encode() const;
    // The pass text when it holds for this installation and account at `nowS`.
    std::optional<QString> forIdentity(const QString& installId, qint64 uid, qint64 nowS) const;
};

// The pass in force, its storage and a serial queue. One per gateway client; operations
// overtaken by a clear (a raised generation) change nothing.
class RegionPassVault {
public:
    RegionPassVault(Preferences& preferences, SecureStore& secureStore, Clock& clock);

    // The current pass's text for this identity now, or none.
    std::optional<QString> forIdentity(const QString& installId, qint64 uid) const;
    const std::optional<RegionPass>& current() const { return _current; }
    qint64 generation() const { return _generation; }

    // Reads the stored pass when the enable flag is set; a failure leaves the vault empty and is
    // not raised.
    QCoro::Task<void> load();
    // Stores the pass and puts it in force; false when a clear came after `generation`.
    // Raises RegionPassStorageError, or RegionPassStateError when the flag cannot be written.
    QCoro::Task<bool> save(RegionPass pass, qint64 generation);
    // Empties the vault at once, then clears the flag and deletes the entry (deleted even when
    // the flag write fails; that failure is raised after, a failed delete as RegionPassStorageError).
    QCoro::Task<void> clear();

private:
    QCoro::Task<void> _load(qint64 generation, std::weak_ptr<int> alive);
    QCoro::Task<bool> _save(RegionPass pass, qint64 generation, std::weak_ptr<int> alive);
    QCoro::Task<void> _clear(std::weak_ptr<int> alive);
    void _setEnabled(bool enabled);

    Preferences& _preferences;
    SecureStore& _secureStore;
    Clock& _clock;
    std::optional<RegionPass> _current;
    qint64 _generation = 0;
    SerialChain _queue;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);  // tells a queued step the vault is gone
};
