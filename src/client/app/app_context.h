#pragma once

#include <memory>

class AppLocalizations;
class AppPath;
class Clock;
class CommonPrint;
class ConnectivityMonitor;
class ControllerView;
class Database;
class Folders;
class NetworkInterfaces;
class QmlDialogService;
class Random;
class SwitchingControllerView;
class TolvaneHttpOverrides;
class Utils;

// The one owner of the client's single instances. main() builds it with the real
// implementations; tests build the pieces they need with fakes. Everything else receives
// what it uses by reference through its constructor.
class AppContext {
public:
    // Without `folders` the platform's own are used.
    AppContext(std::unique_ptr<Clock> clock, std::unique_ptr<Random> random, std::unique_ptr<Folders> folders = nullptr);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // The production context: system clocks and randomness.
    static std::unique_ptr<AppContext> createDefault();

    Clock& clock() { return *_clock; }
    Random& random() { return *_random; }
    Utils& utils() { return *_utils; }
    AppPath& paths() { return *_paths; }
    // What the logger and the proxy choice read of the controller; a stand-in until the
    // application controller's view is handed over.
    ControllerView& controllerView();
    // `view` answers from now on (the stand-in again for none); it must stay until replaced.
    void useControllerView(ControllerView* view);
    CommonPrint& print() { return *_print; }
    AppLocalizations& localizations() { return *_localizations; }
    NetworkInterfaces& networkInterfaces() { return *_networkInterfaces; }
    ConnectivityMonitor& connectivityMonitor() { return *_connectivityMonitor; }
    // Installed by the entry once the global state is up.
    TolvaneHttpOverrides& httpOverrides() { return *_httpOverrides; }
    // Given to the main window's DialogHost.
    QmlDialogService& dialogService() { return *_dialogService; }
    // The local database over "database.sqlite" in the support folder; opens at its first
    // statement.
    Database& database() { return *_database; }

private:
    std::unique_ptr<Clock> _clock;
    std::unique_ptr<Random> _random;
    std::unique_ptr<Utils> _utils;
    std::unique_ptr<Folders> _folders;
    std::unique_ptr<AppPath> _paths;
    std::unique_ptr<SwitchingControllerView> _controllerView;
    std::unique_ptr<CommonPrint> _print;
    std::unique_ptr<AppLocalizations> _localizations;
    std::unique_ptr<NetworkInterfaces> _networkInterfaces;
    std::unique_ptr<ConnectivityMonitor> _connectivityMonitor;
    std::unique_ptr<TolvaneHttpOverrides> _httpOverrides;
    std::unique_ptr<QmlDialogService> _dialogService;
    std::unique_ptr<Database> _database;
};
