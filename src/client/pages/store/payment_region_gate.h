#pragma once

#include <QtCore/QObject>
#include <QtCore/QPropertyNotifier>
#include <QtCore/QString>

#include <functional>
#include <optional>

class AppLocalizations;
class GatewayClient;
class PaymentRegion;

// The gate around every screen where a purchase can start: its content shows while purchases
// are allowed or nothing is known, and a notice while the payment region says they are blocked.
// It follows the region live. When made over a stale region it asks for one renewal (`renew`
// starts a configuration fetch whose result and failure it ignores); a renewal that fails or
// never ends leaves the last state.
class PaymentRegionGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool blocked READ blocked NOTIFY blockedChanged)
    // The page form stands on a page of its own with a back button.
    Q_PROPERTY(bool pageForm READ pageForm CONSTANT)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    struct Services {
        PaymentRegion& region;
        AppLocalizations& texts;
        std::function<void()> renew;
    };
    PaymentRegionGate(Services services, bool pageForm, QObject* parent = nullptr);
    // A renewal through the gateway's configuration fetch, its answer and failure ignored.
    static std::function<void()> renewal(GatewayClient& gateway);

    // Only a permission of false blocks.
    bool blocked() const;
    bool pageForm() const { return _pageForm; }
    QString notice() const;

signals:
    void blockedChanged();
    void noticeChanged();

private:
    PaymentRegion& _region;
    AppLocalizations& _texts;
    bool _pageForm;
    QPropertyNotifier _watch;
};
