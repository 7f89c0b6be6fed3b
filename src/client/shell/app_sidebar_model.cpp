/*
 * Presents navigation, view mode and label settings to QML and turns its calls back into page
 * changes and cell writes. The getters read their cells afresh and cache nothing, so the one
 * changed signal, raised by the two cell watches and by a language load, is enough to refresh the
 * properties. The side width takes its own path: a layout report waits one frame in a coroutine
 * before the cell is written.
 */
#include "shell/app_sidebar_model.h"

#include <QtCore/QVariantMap>

#include "common/async/detached.h"
#include "common/enum_names.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/view_state_cells.h"

QString sidebarLabelText(const AppLocalizations& texts, const QString& key) { return texts.lookup(key); }

AppSidebarModel::AppSidebarModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    _watches.push_back(_s.cells.watch(navigationStateProvider, [this] { emit changed(); }));
    _watches.push_back(_s.cells.watch(appSettingProvider, [this] { emit changed(); }));
    // The labels follow a language load.
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &AppSidebarModel::changed);
}

AppSidebarModel::~AppSidebarModel() { *_alive = false; }

bool AppSidebarModel::showSidebar() const { return _s.cells.read(navigationStateProvider).viewMode != ViewMode::mobile; }

QVariantList AppSidebarModel::destinations() const {
    QVariantList list;
    for (const NavigationItem& item : _s.cells.read(navigationStateProvider).navigationItems) {
        const QString key = enumNameText(item.label);
        list.append(QVariantMap{
            {QStringLiteral("label"), key},
            {QStringLiteral("icon"), item.icon},
            {QStringLiteral("text"), sidebarLabelText(_s.texts, key)},
        });
    }
    return list;
}

int AppSidebarModel::currentIndex() const { return _s.cells.read(navigationStateProvider).currentIndex; }

bool AppSidebarModel::showLabel() const { return _s.cells.read(appSettingProvider).showLabel; }

void AppSidebarModel::choose(int index) {
    // The index is checked against the items as they are now: with three items, 2 is the last
    // accepted, while -1 and 3 do nothing.
    const auto items = _s.cells.read(navigationStateProvider).navigationItems;
    if (index < 0 || index >= int(items.size())) {
        return;
    }
    _s.toPage(items.at(std::size_t(index)).label);
}

void AppSidebarModel::toggleLabels() {
    AppSettingProps settings = _s.cells.read(appSettingProvider);
    settings.showLabel = !settings.showLabel;
    _s.cells.notifier(appSettingProvider).setValue(settings);
}

void AppSidebarModel::childLaidOut(double childWidth) {
    if (!showSidebar()) {
        return;
    }
    detached(storeSideWidth(childWidth));
}

QCoro::Task<void> AppSidebarModel::storeSideWidth(double childWidth) {
    // The coroutine keeps its own reference to the flag, because the model may be destroyed during
    // the wait. The flag must be checked before _s or another member is touched.
    const std::shared_ptr<bool> alive = _alive;
    auto frame = _s.afterFrame();
    co_await std::move(frame);
    if (!*alive) {
        co_return;
    }
    // The view width is read after the wait, not when the layout was reported: a view 1000 wide
    // with a child of 920 stores 80.
    _s.cells.notifier(sideWidthProvider).setValue(_s.cells.read(viewSizeProvider).width - childWidth);
}
