#pragma once

#include <QtCore/QString>

#include <optional>

// When the root application lets recovery be reported and measured, as pure functions over one
// snapshot of its state.
namespace recovery_rules {

struct RecoverySnapshot {
    bool deviceRevokedHandling = false;  // the forced sign-out after a revoked device runs
    bool gatewaySession = false;         // a user id above 0 and both per-user keys
    bool mounted = false;
    bool exiting = false;
    std::optional<QString> appVersion;   // none until loaded
    QString installId;
    bool connected = false;
    bool tunEnabled = false;             // TUN on in the user's core configuration
};

// Not while a revoked device is being signed out; else exactly while a session exists.
bool recoveryAllowed(const RecoverySnapshot& snapshot);
// Allowed, mounted, not exiting, version and installation id known, connected in TUN mode.
bool recoveryEligible(const RecoverySnapshot& snapshot);
// CRC-32 of "creport:" and the installation id, modulo 100: the installation's sampling bucket.
int recoveryBucket(const QString& installId);

}  // namespace recovery_rules
