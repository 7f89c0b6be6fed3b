/*
 * Turns the numbers and the text QML sets into a finished strip: each setter stores its input,
 * announces it and recomputes, while the strip's own signal fires only when the outcome differs.
 */
#include "widgets/subscription_strip_model.h"

void SubscriptionStripModel::setUpload(double value) { set(&SubscriptionInfo::upload, value); }
void SubscriptionStripModel::setDownload(double value) { set(&SubscriptionInfo::download, value); }
void SubscriptionStripModel::setTotal(double value) { set(&SubscriptionInfo::total, value); }
void SubscriptionStripModel::setExpire(double value) { set(&SubscriptionInfo::expire, value); }

// The cast drops any fraction, so 1.9 is stored as 1; an equal value is still announced.
void SubscriptionStripModel::set(qint64 SubscriptionInfo::*field, double value) {
    _info.*field = static_cast<qint64>(value);
    emit inputChanged();
    update();
}

void SubscriptionStripModel::setInfiniteText(const QString& text) {
    if (text == _infiniteText) {
        return;
    }
    _infiniteText = text;
    emit inputChanged();
    update();
}

void SubscriptionStripModel::update() {
    const auto next = KitRules::subscriptionStrip(_info, _infiniteText);
    if (next != _strip) {
        _strip = next;
        emit stripChanged();
    }
}
