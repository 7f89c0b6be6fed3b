/*
 * Backs the dashboard's routing controls and traffic figures. Both models watch provider cells and
 * copy what they show into members in refresh(), which their constructors also call once for the
 * first values. User choices go out through the service callbacks and are not stored here, so the
 * shown mode changes only when the config cell does.
 */
#include "pages/dashboard/routing_controls_model.h"

#include <QtCore/QUrl>

#include <cmath>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/enum_names.h"
#include "common/num_ext.h"
#include "models/clash_config.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"

namespace routing_controls {

// An exact fit still counts as side by side; one unit less of available width stacks the controls.
bool stacked(double smartWidth, double globalWidth, double enhancedWidth, double available) {
    const double needed = smartWidth + globalWidth + enhancedWidth + FIXED_WIDTH;
    // A comparison with a NaN is false: not a number stacks.
    return !(needed <= available);
}

QString trafficText(double bytes) { return TrafficShowExt::show(NumExt::traffic(bytes)); }

}  // namespace routing_controls

const QUrl RoutingControlsModel::INFO_DIALOG{QStringLiteral("qrc:/Vemra/Pages/Dashboard/EnhancedInfoDialog.qml")};

RoutingControlsModel::RoutingControlsModel(const DashboardElementServices& services, QObject* parent)
    : QObject(parent), _s(services) {
    _watches.push_back(_s.cells.watch(patchClashConfigProvider, [this] { refresh(); }));
    refresh();
}

QString RoutingControlsModel::mode() const { return enumNameText(_mode); }

// Other fields of the config can change too, so changed() is emitted only when the mode or the tun
// switch differs from the copy.
void RoutingControlsModel::refresh() {
    const ClashConfig config = _s.cells.read(patchClashConfigProvider);
    if (config.mode == _mode && config.tun.enable == _tun) {
        return;
    }
    _mode = config.mode;
    _tun = config.tun.enable;
    emit changed();
}

// A name that matches no Mode is ignored, and the current mode stays.
void RoutingControlsModel::selectMode(const QString& mode) {
    const std::optional<Mode> chosen = enumFromName<Mode>(mode.toStdString());
    if (chosen) {
        _s.changeMode(*chosen);
    }
}

void RoutingControlsModel::setTakeover(bool enhanced) { _s.setTakeoverMode(enhanced); }

// The dialog is shown only when there is a navigator; its task is detached, so nothing here waits
// for it to close.
void RoutingControlsModel::showEnhancedInfo() {
    if (!_s.global.hasNavigator()) {
        return;
    }
    detached(_s.global.showCommonDialog(CommonDialogRequest{.content = INFO_DIALOG}));
}

TrafficBarModel::TrafficBarModel(const DashboardElementServices& services, QObject* parent)
    : QObject(parent), _s(services) {
    _watches.push_back(_s.cells.watch(trafficsProvider, [this] { refresh(); }));
    _watches.push_back(_s.cells.watch(totalTrafficProvider, [this] { refresh(); }));
    refresh();
}

void TrafficBarModel::refresh() {
    const SharedFixedList<Traffic> samples = _s.cells.read(trafficsProvider);
    // A null or empty list yields a default Traffic. The size test also keeps size() - 1 from
    // indexing before the first sample.
    const Traffic last = samples && samples->size() > 0 ? (*samples)[samples->size() - 1] : Traffic{};
    const Traffic total = _s.cells.read(totalTrafficProvider);
    const QString perSecond = QStringLiteral("/s");
    _upSpeed = routing_controls::trafficText(last.up) + perSecond;
    _downSpeed = routing_controls::trafficText(last.down) + perSecond;
    _upTotal = routing_controls::trafficText(total.up);
    _downTotal = routing_controls::trafficText(total.down);
    emit changed();
}
