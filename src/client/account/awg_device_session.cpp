/*
 * Checks tunnel addresses and registers devices for one account. registerDevice joins callers of
 * the same node, and the shared run goes through that node's chain into _register, which gets the
 * identity from the vault, sends its public part and checks the reply against it. Both steps can
 * suspend, so the active flag is read again after each one.
 */
#include "account/awg_device_session.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include "account/account_wire.h"

namespace {

// The first octet of a usable address: not 0, loopback (127) or multicast and above (224+).
constexpr int LAST_BEFORE_LOOPBACK = 126;
constexpr int FIRST_AFTER_LOOPBACK = 128;
constexpr int LAST_UNICAST = 223;

}  // namespace

namespace awg {

bool isUnicastIpv4(const QString& text) {
    // The pattern limits a part to three digits, so toInt cannot overflow; 01 fails here, while
    // 256 matches and is refused by the comparison with 255.
    static const QRegularExpression part(QStringLiteral("\\A(0|[1-9][0-9]{0,2})\\z"));
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) {
        return false;
    }
    for (const QString& p : parts) {
        if (!part.match(p).hasMatch() || p.toInt() > 255) {
            return false;
        }
    }
    const int first = parts.front().toInt();
    return (first >= 1 && first <= LAST_BEFORE_LOOPBACK) || (first >= FIRST_AFTER_LOOPBACK && first <= LAST_UNICAST);
}

}  // namespace awg

AwgDeviceSession::AwgDeviceSession(qint64 userId, QString product, AwgDeviceVault& vault, Request request,
                                   QString applicationId)
    : _userId(userId), _product(std::move(product)), _applicationId(std::move(applicationId)), _vault(vault),
      _request(std::move(request)) {
    // Built just for the check in its constructor; node 1 is a valid filler, as the real node
    // arrives with each registration.
    [[maybe_unused]] const AwgIdentityScope validated(_product, _userId, 1, _applicationId);
}

void AwgDeviceSession::_ensureActive() const {
    if (!_active) {
        throw AwgStateError("AWG session is no longer active");
    }
}

QCoro::Task<AwgRegisteredDevice> AwgDeviceSession::registerDevice(qint64 nodeId) {
    AwgIdentityScope scope(_product, _userId, nodeId, _applicationId);
    std::shared_ptr<AwgDeviceSession> self = shared_from_this();
    auto joined = _inFlight[nodeId].run([self, scope] {
        return self->_chains[scope.nodeId].run([self, scope] { return _register(self, scope); });
    });
    co_return co_await std::move(joined);
}

QCoro::Task<AwgRegisteredDevice> AwgDeviceSession::_register(std::shared_ptr<AwgDeviceSession> self, AwgIdentityScope scope) {
    self->_ensureActive();
    auto loading = self->_vault.loadOrCreate(scope);
    AwgLocalIdentity identity = co_await std::move(loading);
    self->_ensureActive();
    auto requesting = self->_request(QStringLiteral("register"), identity.registrationPayload());
    const Json reply = co_await std::move(requesting);
    // After a deactivation while the request was out, the reply belongs to a past account and is
    // dropped unread.
    self->_ensureActive();
    const auto text = [&reply](const char* key) { return account_wire::textAt(reply, key); };
    // A missing field compares unequal to the identity's value, so absent ids fail like wrong
    // ones.
    if (!reply.is_object() || text("device_id") != identity.deviceId || text("public_key") != identity.publicKey ||
        !text("address") || !awg::isUnicastIpv4(*text("address"))) {
        throw AwgStateError("Invalid AWG registration response");
    }
    co_return AwgRegisteredDevice{std::move(identity), *text("address")};
}
