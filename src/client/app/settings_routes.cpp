/*
 * Turns a route name into a pushed page and keeps the page's coroutine running until it closes.
 * Names are compared one after another, and the table of handed-in pages is consulted last, so a
 * built-in name wins over an entry with the same key. Pages that need a navigator go through one
 * helper, which wraps them in a host page. An unknown name, or a missing object for a wrapped
 * page, completes without pushing anything.
 */
#include "app/settings_routes.h"

#include <QtCore/QDir>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtQml/QQmlEngine>

#include <utility>

#include "app/settings_pages.h"
#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "pages/application_setting/application_setting_view_model.h"
#include "system/windows.h"

namespace {

const QUrl APPLICATION_SETTING_VIEW{QStringLiteral("qrc:/Vemra/Pages/ApplicationSetting/ApplicationSettingView.qml")};
// The rail's pages take a navigator, which this kit page gives them.
const QUrl NAVIGATOR_PAGE{QStringLiteral("qrc:/Vemra/Widgets/NavigatorPage.qml")};
const QString LOGS_VIEW = QStringLiteral("qrc:/Vemra/Pages/Logs/LogsView.qml");
const QString CONNECTIONS_VIEW = QStringLiteral("qrc:/Vemra/Pages/Connections/ConnectionsView.qml");
const QString SETTINGS_VIEW = QStringLiteral("qrc:/Vemra/Pages/Settings/SettingsView.qml");
// The Windows tool that exempts store apps from the loopback block.
constexpr auto LOOPBACK_TOOL = "EnableLoopback.exe";

}  // namespace

SettingsRoutes::SettingsRoutes(Services services) : _s(std::move(services)) {}

// Needs the view model's full type, which the header only forward-declares.
SettingsRoutes::~SettingsRoutes() = default;

ApplicationSettingViewModel& SettingsRoutes::applicationSetting() {
    if (!_applicationSetting) {
        _applicationSetting = std::make_unique<ApplicationSettingViewModel>(
            ApplicationSettingViewModel::Services{.cells = _s.cells, .clearAutoGroupPin = _s.clearAutoGroupPin});
        // Set once at creation, as later calls return the same object; it keeps the QML engine
        // from deleting what the `unique_ptr` owns.
        QQmlEngine::setObjectOwnership(_applicationSetting.get(), QQmlEngine::CppOwnership);
    }
    return *_applicationSetting;
}

void SettingsRoutes::open(const QString& route) { detached(openPage(route)); }

// The route is taken by value because the coroutine outlives the call from `open`, whose caller
// may drop its string while the page is showing.
QCoro::Task<void> SettingsRoutes::openPage(QString route) {
    if (route == QLatin1String("theme")) {
        co_await _s.pages.openThemeView();
    } else if (route == QLatin1String("hotKey")) {
        co_await _s.pages.openHotKeyView();
    } else if (route == QLatin1String("applicationSetting")) {
        co_await _s.dialogs.push(PageRequest{APPLICATION_SETTING_VIEW,
                                             {{QStringLiteral("viewModel"), QVariant::fromValue(&applicationSetting())}},
                                             QStringLiteral("applicationSetting")});
    } else if (route == QLatin1String("logs")) {
        co_await pushOverList(LOGS_VIEW, QStringLiteral("pages"), _s.logsPages, route);
    } else if (route == QLatin1String("connections")) {
        co_await pushOverList(CONNECTIONS_VIEW, QStringLiteral("pages"), _s.connectionsPages, route);
    } else if (route == QLatin1String("settings")) {
        // The list model is asked for at each opening, so the function has to be set by then;
        // calling an empty `std::function` throws.
        co_await pushOverList(SETTINGS_VIEW, QStringLiteral("model"), _s.settingsList(), route);
    } else if (const auto other = _s.otherPages.constFind(route); other != _s.otherPages.cend()) {
        co_await (*other)();
    }
}

// Properties are nested: the host page receives `source` and `sourceProperties`, and the latter
// carries `object` under the name in `property`, such as `pages` for the logs or `model` for the
// settings.
QCoro::Task<void> SettingsRoutes::pushOverList(QString content, QString property, QObject* object, QString name) {
    if (object == nullptr) {
        co_return;
    }
    co_await _s.dialogs.push(PageRequest{
        NAVIGATOR_PAGE,
        {{QStringLiteral("source"), QUrl(content)},
         {QStringLiteral("sourceProperties"), QVariantMap{{property, QVariant::fromValue(object)}}}},
        std::move(name)});
}

void startLoopbackTool(Windows& windows, const QString& executableDir) {
    // With `C:/Apps/My Client` as the directory the path is `C:/Apps/My
    // Client/EnableLoopback.exe`; the quotes then hold the part with the space together.
    const QString path = QDir(executableDir).filePath(QLatin1String(LOOPBACK_TOOL));
    windows.runas(u'"' + path + u'"', {});
}
