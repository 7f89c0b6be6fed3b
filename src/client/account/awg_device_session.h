#pragma once

#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "account/awg_device_vault.h"
#include "common/async/serial_chain.h"
#include "common/async/single_flight.h"
#include "common/json_value.h"

// A device the back end registered: the local identity and the tunnel address it assigned.
struct AwgRegisteredDevice {
    AwgLocalIdentity identity;
    QString address;  // dotted IPv4

    QString toString() const { return QStringLiteral("AwgRegisteredDevice(redacted)"); }
};

namespace awg {
// Four dot-separated decimal parts without leading zeros, each at most 255, the first 1..126
// or 128..223: an address a tunnel can use.
bool isUnicastIpv4(const QString& text);
}  // namespace awg

// The devices of one product namespace for one signed-in account. Registrations of one node are
// joined while in flight and serialised afterwards; different nodes run side by side. Once
// deactivated (the account changed) every later step of its registrations fails with "AWG
// session is no longer active". Held through shared pointers: a registration keeps its
// session alive.
class AwgDeviceSession : public std::enable_shared_from_this<AwgDeviceSession> {
public:
    // Sends a device operation ("register") with its payload and answers the reply's data.
    using Request = std::function<QCoro::Task<Json>(QString operation, Json payload)>;

    // Throws std::invalid_argument("Invalid AWG identity scope") for an empty product or a user
    // id below 1.
    AwgDeviceSession(qint64 userId, QString product, AwgDeviceVault& vault, Request request,
                     QString applicationId = QString::fromLatin1(AwgIdentityScope::APPLICATION_ID));

    // The device of `nodeId`, loaded or created and registered. Fails with AwgStateError
    // "Invalid AWG registration response" for a reply whose ids differ from the identity's or
    // whose address is unusable, or with the vault's and the request's failures.
    QCoro::Task<AwgRegisteredDevice> registerDevice(qint64 nodeId);

    void deactivate() { _active = false; }
    bool active() const { return _active; }
    qint64 userId() const { return _userId; }
    const QString& product() const { return _product; }

private:
    static QCoro::Task<AwgRegisteredDevice> _register(std::shared_ptr<AwgDeviceSession> self, AwgIdentityScope scope);
    void _ensureActive() const;

    qint64 _userId;
    QString _product;
    QString _applicationId;
    AwgDeviceVault& _vault;
    Request _request;
    bool _active = true;
    std::map<qint64, SerialChain> _chains;
    std::map<qint64, SingleFlight<AwgRegisteredDevice>> _inFlight;
};
