/*
 * Pure checks over one state snapshot, plus a sampling bucket that stays the same for a given id;
 * whatever blocks recoveryAllowed also blocks recoveryEligible.
 */
#include "app/recovery_rules.h"

#include "telemetry/gw_crc32.h"

namespace recovery_rules {

bool recoveryAllowed(const RecoverySnapshot& snapshot) { return !snapshot.deviceRevokedHandling && snapshot.gatewaySession; }

bool recoveryEligible(const RecoverySnapshot& snapshot) {
    // appVersion is tested before it is dereferenced, so that order must stay.
    return snapshot.mounted && !snapshot.exiting && recoveryAllowed(snapshot) && snapshot.appVersion &&
           !snapshot.appVersion->isEmpty() && !snapshot.installId.isEmpty() && snapshot.connected && snapshot.tunEnabled;
}

int recoveryBucket(const QString& installId) { return static_cast<int>(gwCrc32(QStringLiteral("creport:") + installId) % 100); }

}  // namespace recovery_rules
