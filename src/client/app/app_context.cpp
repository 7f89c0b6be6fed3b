#include "app/app_context.h"

#include "storage/app_path.h"
#include "common/clock.h"
#include "common/controller_view.h"
#include "system/http_overrides.h"
#include "common/print.h"
#include "common/random.h"
#include "common/utils.h"
#include "database/database.h"
#include "l10n/app_localizations.h"
#include "platform/linux/linux_folders.h"
#include "platform/linux/qt_connectivity_monitor.h"
#include "platform/linux/qt_network_interfaces.h"
#include "widgets/qml_dialog_service.h"

AppContext::AppContext(std::unique_ptr<Clock> clock, std::unique_ptr<Random> random, std::unique_ptr<Folders> folders)
    : _clock(std::move(clock)),
      _random(std::move(random)),
      _utils(std::make_unique<Utils>(*_clock, *_random)),
      _folders(folders ? std::move(folders) : std::make_unique<LinuxFolders>()),
      _paths(std::make_unique<AppPath>(*_folders, [utils = _utils.get()] { return utils->id(); })),
      _controllerView(std::make_unique<SwitchingControllerView>()),
      _print(std::make_unique<CommonPrint>(
          *_clock, [paths = _paths.get()] { return paths->logsDirPath(); }, *_controllerView)),
      _localizations(std::make_unique<AppLocalizations>()),
      _networkInterfaces(std::make_unique<QtNetworkInterfaces>()),
      _connectivityMonitor(std::make_unique<QtConnectivityMonitor>(*_networkInterfaces)),
      _httpOverrides(std::make_unique<TolvaneHttpOverrides>(*_controllerView, *_print)),
      _dialogService(std::make_unique<QmlDialogService>()),
      _database(std::make_unique<Database>([paths = _paths.get()] { return paths->databasePath(); })) {}

// Members go in reverse order: the proxy choice before the logger it logs through, the logger
// (which writes what is pending) before the paths and clock it uses.
AppContext::~AppContext() = default;

ControllerView& AppContext::controllerView() { return *_controllerView; }

void AppContext::useControllerView(ControllerView* view) { _controllerView->use(view); }

std::unique_ptr<AppContext> AppContext::createDefault() {
    return std::make_unique<AppContext>(std::make_unique<SystemClock>(), std::make_unique<SystemRandom>());
}
