/*
 * Turns one bundle of services into separate models for the notices around the connection
 * controls, each built on request for the item that shows it. A factory method picks out the
 * services its model needs, adapts a callback or an argument where the model expects another form,
 * and passes the result through `itemOwned`. The models share state only through the referenced
 * cells, global state and stores, not through this class.
 */
#include "pages/dashboard/dashboard_notices.h"

#include <QtQml/QQmlEngine>

#include <algorithm>

#include "enum/view_enums.h"
#include "models/app_settings.h"
#include "pages/dashboard/current_node_model.h"
#include "pages/dashboard/daily_checkin_card_model.h"
#include "pages/dashboard/notice_models.h"

namespace {

// The model belongs to its item: it goes with the item, never with the script engine.
QObject* itemOwned(QObject* model) {
    // Set on each model before QML sees it; without it the engine could claim an object returned
    // from an invokable call.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

}  // namespace

DashboardNotices::DashboardNotices(DashboardNoticeServices services, QObject* parent)
    : QObject(parent), _s(std::move(services)) {}

QObject* DashboardNotices::smartSwitchToast(QObject* owner) {
    return itemOwned(new SmartSwitchToastModel(_s.global, _s.flow, _s.clock, owner));
}

QObject* DashboardNotices::dataStuckBanner(QObject* owner) {
    // The kind selects the flag and texts inside the model; both banners otherwise take the same
    // services and differ in what `act` does. The lambda copies its two callbacks, so it holds no
    // pointer to this factory.
    return itemOwned(new HintBannerModel(HintBannerModel::Kind::dataStuck,
                                         HintBannerModel::Services{
                                             .cells = _s.cells,
                                             .texts = _s.texts,
                                             .global = _s.global,
                                             .preferences = _s.preferences,
                                             .act =
                                                 [toPage = _s.toPage, open = _s.openNodeSelection] {
                                                     // The page changes first, then the node selection
                                                     // opens. `toPage` is called unchecked and so must be
                                                     // set.
                                                     toPage(PageLabel::proxies);
                                                     // The opener may be empty, and calling an empty
                                                     // std::function throws; the action then ends at the
                                                     // proxies page.
                                                     if (open) {
                                                         open();
                                                     }
                                                 },
                                         },
                                         owner));
}

QObject* DashboardNotices::enhancedBanner(QObject* owner) {
    // Accepting this banner can only turn the takeover mode on: the argument is fixed to true.
    return itemOwned(new HintBannerModel(HintBannerModel::Kind::enhanced,
                                         HintBannerModel::Services{
                                             .cells = _s.cells,
                                             .texts = _s.texts,
                                             .global = _s.global,
                                             .preferences = _s.preferences,
                                             .act = [takeover = _s.setTakeoverMode] { takeover(true); },
                                         },
                                         owner));
}

QObject* DashboardNotices::provisioningCard(QObject* owner, int phase) {
    // The phase arrives from QML as a plain int, so it is clamped before the cast: -1 becomes 0
    // (active) and 7 becomes 2 (ready). It is only the starting phase; `setPhase` moves the card
    // on later.
    return itemOwned(new ProvisioningCardModel(
        _s.texts, _s.clock, static_cast<notices::ProvisionPhase>(std::clamp(phase, 0, 2)), owner));
}

QObject* DashboardNotices::dailyCheckinCard(QObject* owner) {
    // Designated initialisers must follow the declaration order of the model's `Services`, so a
    // member moved there has to move here too.
    return itemOwned(new DailyCheckinCardModel(
        DailyCheckinCardModel::Services{
            .cells = _s.cells,
            .texts = _s.texts,
            .global = _s.global,
            .gateway = _s.gateway,
            .outbox = _s.outbox,
            .clock = _s.clock,
            .lifecycle = _s.lifecycle,
            .launcher = _s.launcher,
            .debouncer = _s.debouncer,
            .log = _s.log,
            .captureConnectClick = _s.captureConnectClick,
            .start = _s.start,
            .notify = _s.notify,
        },
        owner));
}

QObject* DashboardNotices::currentNode(QObject* owner) {
    // The opener is passed on as it is, possibly empty, unlike in the data-stuck banner where the
    // check is made here. The default test address is taken from the settings type, not from the
    // stored settings.
    return itemOwned(new CurrentNodeModel(
        CurrentNodeModel::Services{
            .cells = _s.cells,
            .texts = _s.texts,
            .clock = _s.clock,
            .tiers = _s.tiers,
            .getDelay = _s.getDelay,
            .defaultTestUrl = AppSettingProps::defaultTestUrl(),
            .openNodeSelection = _s.openNodeSelection,
            .makeRefresher = _s.makeRefresher,
        },
        owner));
}
