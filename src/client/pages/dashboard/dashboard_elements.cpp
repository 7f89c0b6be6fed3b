/*
 * Builds a fresh model on each call, giving it a copy of the shared services and the page as its
 * owner. Nothing is cached, so two calls for one page give two separate models.
 */
#include "pages/dashboard/dashboard_elements.h"

#include <QtQml/QQmlEngine>

#include "pages/dashboard/connection_status_model.h"
#include "pages/dashboard/power_button_model.h"
#include "pages/dashboard/routing_controls_model.h"

namespace {

// The model belongs to the page item: it goes with the page, never with the script engine.
QObject* dashboardOwned(QObject* model) {
    // QML takes over a parentless object returned by an invokable method unless its ownership is
    // set explicitly, so this runs before the model is returned.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

}  // namespace

DashboardElements::DashboardElements(DashboardElementServices services, QObject* parent)
    : QObject(parent), _s(std::move(services)) {}

QObject* DashboardElements::powerButton(QObject* page) { return dashboardOwned(new PowerButtonModel(_s, page)); }

QObject* DashboardElements::connectionStatus(QObject* page) { return dashboardOwned(new ConnectionStatusModel(_s, page)); }

QObject* DashboardElements::routingControls(QObject* page) { return dashboardOwned(new RoutingControlsModel(_s, page)); }

QObject* DashboardElements::trafficBar(QObject* page) { return dashboardOwned(new TrafficBarModel(_s, page)); }
