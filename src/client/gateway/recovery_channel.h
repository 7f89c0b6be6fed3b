#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"

struct GwResult;

// A road for recovery reports that belongs to the account and installation signed in when it was
// bound: once they change (a logout, another account, a re-initialisation) or the permission
// goes, it is retired for good and sends nothing more. Made by GatewayClient::bindRecoveryReports
// and shared with whoever sends on it; on the event loop.
class GatewayRecoveryChannel : public std::enable_shared_from_this<GatewayRecoveryChannel> {
public:
    // Whether the bound identity is still the client's.
    using Check = std::function<bool()>;
    // Sends a batch under the bound identity; none for a batch it does not send. `isCurrent`
    // cancels an attempt in flight at its next check point.
    using Sender = std::function<QCoro::Task<std::optional<GwResult>>(QList<Json> events, std::function<bool()> isCurrent)>;

    GatewayRecoveryChannel(QString ownerKey, Check check, Sender sender);

    // 64 lowercase hexadecimal digits naming the owning account and installation: channels
    // bound for the same owner have equal keys.
    const QString& ownerKey() const { return _ownerKey; }
    bool retired() const { return _retired; }
    // False once retired; else runs the check, and retires the channel when it fails.
    bool isCurrent();
    // None when not current, or when the channel is no longer current once answered or failed;
    // else the sender's answer or failure.
    QCoro::Task<std::optional<GwResult>> send(QList<Json> events);
    void retire() { _retired = true; }

private:
    QString _ownerKey;
    Check _check;
    Sender _sender;
    bool _retired = false;
};
