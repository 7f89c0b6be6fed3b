/*
 * Turns changes of the region's permission and of the language into signals for the view, and
 * keeps no copy of either value. A stale region triggers one renewal during construction.
 */
#include "pages/store/payment_region_gate.h"

#include <exception>

#include "common/async/detached.h"
#include "gateway/gateway_client.h"
#include "gateway/payment_region.h"
#include "l10n/app_localizations.h"

namespace {

// The gateway stores what the reply decides; the gate only follows the region.
QCoro::Task<void> paymentRegionRenewal(GatewayClient* gateway) {
    try {
        co_await gateway->fetchConfig();
    } catch (const std::exception&) {
        // The last state stays.
    }
}

}  // namespace

std::function<void()> PaymentRegionGate::renewal(GatewayClient& gateway) {
    // The gateway is captured as a pointer, so it must outlive the returned function and any fetch
    // it started.
    return [gateway = &gateway] { detached(paymentRegionRenewal(gateway)); };
}

PaymentRegionGate::PaymentRegionGate(Services services, bool pageForm, QObject* parent)
    : QObject(parent), _region(services.region), _texts(services.texts), _pageForm(pageForm) {
    // The subscription lasts as long as _watch does. It is made before the renewal below, so a
    // change during that call is signalled too.
    _watch = _region.bindableAllowed().addNotifier([this] { emit blockedChanged(); });
    connect(&_texts, &AppLocalizations::textsChanged, this, &PaymentRegionGate::noticeChanged);
    if (_region.stale() && services.renew) {
        services.renew();
    }
}

bool PaymentRegionGate::blocked() const { return _region.allowed() == false; }

QString PaymentRegionGate::notice() const { return _texts.paymentRegionUnavailable(); }
