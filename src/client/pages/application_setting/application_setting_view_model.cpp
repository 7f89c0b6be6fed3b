/*
 * Mirrors the application settings record for the page and writes single switches back to it.
 * `set` changes only the settings cell; the cell's listener then calls `follow`, which replaces
 * the copy the getters read and emits the signals of the fields that differ. Changes made
 * elsewhere take the same path. Both methods walk the SWITCHES table, so a new switch needs a row
 * there to be written and announced.
 */
#include "pages/application_setting/application_setting_view_model.h"

#include <utility>

#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

// Each switch: its property's name, its field and the signal that tells of it.
struct Switch {
    const char* name;
    bool AppSettingProps::*field;
    void (ApplicationSettingViewModel::*changed)();
};

constexpr Switch SWITCHES[] = {
    {"minimizeOnExit", &AppSettingProps::minimizeOnExit, &ApplicationSettingViewModel::minimizeOnExitChanged},
    {"autoLaunch", &AppSettingProps::autoLaunch, &ApplicationSettingViewModel::autoLaunchChanged},
    {"silentLaunch", &AppSettingProps::silentLaunch, &ApplicationSettingViewModel::silentLaunchChanged},
    {"autoRun", &AppSettingProps::autoRun, &ApplicationSettingViewModel::autoRunChanged},
    {"smartSwitchNode", &AppSettingProps::smartSwitchNode, &ApplicationSettingViewModel::smartSwitchNodeChanged},
    {"openLogs", &AppSettingProps::openLogs, &ApplicationSettingViewModel::openLogsChanged},
    {"closeConnections", &AppSettingProps::closeConnections, &ApplicationSettingViewModel::closeConnectionsChanged},
    {"onlyStatisticsProxy", &AppSettingProps::onlyStatisticsProxy, &ApplicationSettingViewModel::onlyStatisticsProxyChanged},
};

}  // namespace

ApplicationSettingViewModel::ApplicationSettingViewModel(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)), _shown(_s.cells.read(appSettingProvider)) {
    _watches.push_back(
        _s.cells.listen(appSettingProvider, [this](const AppSettingProps&, const AppSettingProps& next) { follow(next); }));
}

ApplicationSettingViewModel::~ApplicationSettingViewModel() = default;

void ApplicationSettingViewModel::follow(const AppSettingProps& next) {
    // The copy is replaced before the first signal, so a slot that reads any of the properties
    // gets the new record.
    const AppSettingProps previous = std::exchange(_shown, next);
    for (const Switch& s : SWITCHES) {
        if (previous.*s.field != next.*s.field) {
            emit(this->*s.changed)();
        }
    }
}

void ApplicationSettingViewModel::set(const QString& field, bool value) {
    for (const Switch& s : SWITCHES) {
        if (field != QLatin1String(s.name)) {
            continue;
        }
        // The change is applied to the record the cell passes in, not to `_shown`, so the other
        // fields keep the cell's values.
        _s.cells.notifier(appSettingProvider).update([&s, value](AppSettingProps props) {
            props.*s.field = value;
            return props;
        });
        // Runs after the new value is written, and on every write of false, even when the switch
        // was already off.
        if (s.field == &AppSettingProps::smartSwitchNode && !value) {
            _s.clearAutoGroupPin();
        }
        return;
    }
}
