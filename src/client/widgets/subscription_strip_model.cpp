#include "widgets/subscription_strip_model.h"

#include "l10n/infinite_time.h"

void SubscriptionStripModel::setUpload(double value) { set(&SubscriptionInfo::upload, value); }
void SubscriptionStripModel::setDownload(double value) { set(&SubscriptionInfo::download, value); }
void SubscriptionStripModel::setTotal(double value) { set(&SubscriptionInfo::total, value); }
void SubscriptionStripModel::setExpire(double value) { set(&SubscriptionInfo::expire, value); }

void SubscriptionStripModel::set(qint64 SubscriptionInfo::*field, double value) {
    _info.*field = static_cast<qint64>(value);
    emit inputChanged();
    const auto next = KitRules::subscriptionStrip(_info, infiniteTimeText());
    if (next != _strip) {
        _strip = next;
        emit stripChanged();
    }
}
