#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class ApplicationSettingViewModel;
class DialogService;
class ProviderContainer;
class SettingsPages;
class Windows;

// The pages the settings and tools lists open, by route name, each pushed on the root
// navigator: the theme and hot-key pages, the application page, the rail's connections, log
// and settings pages over the list, and the other wings' pages they are handed. A route without a
// page opens nothing.
class SettingsRoutes {
public:
    struct Services {
        DialogService& dialogs;
        ProviderContainer& cells;
        SettingsPages& pages;
        // What the rail's pages are made from when pushed over the list.
        QObject* connectionsPages = nullptr;
        QObject* logsPages = nullptr;
        // The settings list's model, for the tools page's More row.
        std::function<QObject*()> settingsList;
        // Releases the nodes pinned in the automatic groups.
        std::function<void()> clearAutoGroupPin;
        // The other wings' pages by route name, each until it closes.
        QHash<QString, std::function<QCoro::Task<void>()>> otherPages;
    };

    explicit SettingsRoutes(Services services);
    ~SettingsRoutes();
    SettingsRoutes(const SettingsRoutes&) = delete;
    SettingsRoutes& operator=(const SettingsRoutes&) = delete;

    // Opens `route`'s page without waiting for it to close.
    void open(const QString& route);
    // The page of `route` until it closes; at once for a route without a page.
    QCoro::Task<void> openPage(QString route);

    ApplicationSettingViewModel& applicationSetting();

private:
    QCoro::Task<void> pushOverList(QString content, QString property, QObject* object, QString name);

    Services _s;
    std::unique_ptr<ApplicationSettingViewModel> _applicationSetting;
};

// Starts the loopback-exemption tool beside the client executable, elevated and unwatched: the
// quoted full path and no arguments; `Windows::runas` logs the outcome.
void startLoopbackTool(Windows& windows, const QString& executableDir);
