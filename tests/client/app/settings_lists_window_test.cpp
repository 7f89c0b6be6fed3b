// The settings list in the rail of the main window over the test application on xcb, its
// language dialog and the live switch, the loopback row through the elevation fake, and the
// application page with the debounced save; in a 600-wide window the tools list with its More
// section, and the three network sheets and the bypass list page opened directly. Saves each
// picture where VEMRA_KIT_SHOTS points.

#include <QtCore/QPointer>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <algorithm>

#include "app/app_context.h"
#include "controller/app_controller.h"
#include "pages/network/network_settings_model.h"
#include "platform/fake/fake_elevation.h"
#include "qml_boot_fixture.h"
#include "storage/app_path.h"
#include "storage/preferences.h"
#include "support/fake_platform_backends.h"
#include "support/xcb_child.h"
#include "widgets/list_input_model.h"

namespace boot_test {
namespace settings_lists {

using std::chrono::milliseconds;
using std::chrono::seconds;

class SettingsListsWindowTest : public QmlBootTest {
protected:
    void enter() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    }
    bool settle(const std::function<bool()>& done) { return advanceUntil(seconds(3), done, boot_test::FRAME_STEP); }
    // The stored "config" as the debounced save last wrote it.
    Json saved() {
        const std::optional<QString> text = app.context().preferences().getString(QStringLiteral("config"));
        return text ? Json::parse(text->toStdString(), nullptr, false) : Json();
    }
    QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }
    // The titles of the rows shown in the section `section` of the list page `page`.
    QStringList titles(const char* page, const char* section) {
        QStringList out;
        QQuickItem* holder = findNamedItem(part(page), QString::fromLatin1(section));
        if (holder == nullptr || !holder->isVisible()) {
            return out;
        }
        collectTitles(holder, out);
        return out;
    }
    void collectTitles(QQuickItem* item, QStringList& out) {
        for (QQuickItem* child : item->childItems()) {
            if (!child->isVisible()) {
                continue;
            }
            if (child->objectName() == QLatin1String("rowTitle")) {
                out << text(child);
            }
            collectTitles(child, out);
        }
    }
    void back(const char* page) { backOn(part(page)); }
    void backOn(QQuickItem* page) {
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !animating(); }, seconds(30)));
        ASSERT_TRUE(nextFrame());
        QQuickItem* button = findNamedItem(page, QStringLiteral("backButton"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, button->mapRectToScene(button->boundingRect()).center().toPoint());
    }
    // The list page on top and its model.
    QQuickItem* listPage() {
        for (QQuickItem* item = part("listInputRows"); item != nullptr; item = item->parentItem()) {
            if (item->metaObject()->indexOfProperty("confirmingReset") >= 0) {
                return item;
            }
        }
        return nullptr;
    }
    ListInputModel* listModel() {
        QQuickItem* page = listPage();
        return page ? page->property("model").value<ListInputModel*>() : nullptr;
    }
    void resizeWindow(int width) {
        window->resize(width, window->height());
        ASSERT_TRUE(waitUntil([&] { return window->width() == width; }));
        ASSERT_TRUE(nextFrame());
    }
    // A click once what moves has come to rest, and the frame after it.
    void tap(const char* name) {
        ASSERT_TRUE(waitUntil([&] { return !animating(); }, seconds(30)));
        ASSERT_TRUE(nextFrame());
        ASSERT_NO_FATAL_FAILURE(click(name));
        ASSERT_TRUE(nextFrame());
    }
    bool appSetting(bool AppSettingProps::*field) { return cells().read(appSettingProvider).*field; }
};

TEST_F(SettingsListsWindowTest, TheSettingsListSwitchesLanguageAndOpensTheApplicationPage) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    click("destination_settings");
    ASSERT_TRUE(settle([&] { return showing("settingsView") && !animating(); }));
    // A guest holds a session: the Devices row follows Application; no More section at 760.
    EXPECT_EQ(titles("settingsView", "settingsSection"),
              (QStringList{"Language", "Theme", "Hotkey Management", "Loopback unlock tool", "Application", "Devices",
                           "Emergency recovery", "Runtime log"}));
    EXPECT_EQ(titles("settingsView", "otherSection"), QStringList{"About"});
    EXPECT_FALSE(showing("moreSection"));
    setTheme(ThemeMode::light);
    shoot("settings-list-light.png");
    setTheme(ThemeMode::dark);
    shoot("settings-list-dark.png");
    setTheme(ThemeMode::light);

    // Developer mode adds its row above About at once.
    cells().notifier(appSettingProvider).update([](AppSettingProps p) {
        p.developerMode = true;
        return p;
    });
    ASSERT_TRUE(settle([&] { return titles("settingsView", "otherSection") == QStringList({"Developer mode", "About"}); }));

    // The loopback tool: the quoted path beside the executable, no arguments; a refusal shows
    // nothing and is logged.
    FakeElevation& elevation = *app.fakes().elevation;
    elevation.starts.clear();
    tap("row_loopback");
    ASSERT_EQ(elevation.starts.size(), 1U);
    EXPECT_EQ(elevation.starts[0].program,
              u'"' + app.context().paths().executableDirPath() + QStringLiteral("/EnableLoopback.exe\""));
    EXPECT_EQ(elevation.starts[0].arguments.join(u' '), QString());
    EXPECT_TRUE(app.logLines().join(u'\n').contains(QStringLiteral("windows runas: \"") + app.context().paths().executableDirPath() +
                                                    QStringLiteral("/EnableLoopback.exe\"  resultCode:5")));

    // The language dialog; a dismissal keeps the language, a choice switches the list at once.
    tap("row_language");
    ASSERT_TRUE(settle([&] { return showing("option6") && !animating(); }));
    EXPECT_EQ(part("option2")->property("title").toString(), QStringLiteral("فارسی"));
    shoot("settings-language-dialog.png");
    // The option lies over the Emergency recovery row: the tap is the dialog's alone.
    tap("option5");
    ASSERT_TRUE(settle([&] { return !showing("option6") && !animating(); }));
    EXPECT_FALSE(showing("rescueImportView"));
    EXPECT_EQ(cells().read(appSettingProvider).locale, QStringLiteral("zh_CN"));
    ASSERT_TRUE(settle([&] { return titles("settingsView", "settingsSection").value(1) == QStringLiteral("主题"); }));
    EXPECT_TRUE(showing("settingsView"));
    shoot("settings-list-zh-CN.png");
    setLocale(QStringLiteral("fa"));
    ASSERT_TRUE(settle([&] { return titles("settingsView", "settingsSection").value(0) != QStringLiteral("语言"); }));
    shoot("settings-list-fa.png");
    setTheme(ThemeMode::dark);
    shoot("settings-list-fa-dark.png");
    setTheme(ThemeMode::light);
    setLocale(std::nullopt);
    ASSERT_TRUE(settle([&] { return titles("settingsView", "settingsSection").value(0) == QStringLiteral("Language"); }));

    // The application page: every row without an icon; five toggles within 600 ms are saved
    // together 600 ms after the last.
    tap("row_applicationSetting");
    ASSERT_TRUE(settle([&] { return showing("applicationSettingView") && !animating(); })) << app.logLines().join(u'\n').right(3000).toStdString();
    shoot("application-page-light.png");
    const bool before = appSetting(&AppSettingProps::autoRun);
    tap("switch_autoRun");
    EXPECT_EQ(appSetting(&AppSettingProps::autoRun), !before);
    QQuickItem* toggle = findNamedItem(part("switch_autoRun"), QStringLiteral("rowSwitch"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !animating(); }, seconds(30)));
    QTest::mouseClick(window, Qt::LeftButton, {}, toggle->mapRectToScene(toggle->boundingRect()).center().toPoint());
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(appSetting(&AppSettingProps::autoRun), before);
    tap("switch_onlyStatisticsProxy");
    tap("switch_closeConnections");
    tap("switch_onlyStatisticsProxy");
    ASSERT_TRUE(nextFrame());
    EXPECT_FALSE(appSetting(&AppSettingProps::closeConnections));
    clock().advance(milliseconds(599));
    ASSERT_TRUE(nextFrame());
    EXPECT_NE(saved().value("appSettingProps", Json::object()).value("closeConnections", true), false);
    ASSERT_TRUE(advanceUntil(seconds(1), [&] {
        return saved().value("appSettingProps", Json::object()).value("closeConnections", true) == false;
    }, milliseconds(1)));
    EXPECT_EQ(saved()["appSettingProps"]["onlyStatisticsProxy"], false);
    // A change from elsewhere shows at once.
    cells().notifier(appSettingProvider).update([](AppSettingProps p) {
        p.autoLaunch = !p.autoLaunch;
        return p;
    });
    ASSERT_TRUE(settle([&] {
        QQuickItem* row = findNamedItem(part("switch_autoLaunch"), QStringLiteral("rowSwitch"));
        return row && row->property("checked").toBool() == appSetting(&AppSettingProps::autoLaunch);
    }));
    setTheme(ThemeMode::dark);
    shoot("application-page-dark.png");
    back("applicationSettingView");
    ASSERT_TRUE(settle([&] { return !showing("applicationSettingView") && !animating(); }));
}

// The logs page comes and goes with its setting as one page: the settings page that shows, its
// list and the page pushed over it are the same items after each turn.
TEST_F(SettingsListsWindowTest, KeptPagesLiveOnWhileTheLogsPageComesAndGoes) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    click("destination_settings");
    ASSERT_TRUE(settle([&] { return showing("settingsView") && !animating(); }));
    // The list's own flickable: the list itself or the first one inside it.
    QPointer<QQuickItem> list = part("settingsList");
    ASSERT_TRUE(list);
    if (!list->inherits("QQuickFlickable")) {
        const QList<QQuickItem*> inside = list->findChildren<QQuickItem*>();
        const auto found = std::find_if(inside.begin(), inside.end(), [](QQuickItem* item) { return item->inherits("QQuickFlickable"); });
        list = found == inside.end() ? nullptr : *found;
    }
    ASSERT_TRUE(list) << "no flickable in the settings list";
    const QPointer<QQuickItem> settingsPage = part("settingsView");
    tap("row_about");
    ASSERT_TRUE(settle([&] { return showing("aboutView") && !animating(); }));
    const QPointer<QQuickItem> about = part("aboutView");
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "logs on" : "logs off");
        cells().notifier(appSettingProvider).update([on](AppSettingProps p) {
            p.openLogs = on;
            return p;
        });
        ASSERT_TRUE(settle([&] { return (part("homeSlot_logs") != nullptr) == on && !animating(); }));
        ASSERT_TRUE(settingsPage && about && list);
        EXPECT_TRUE(showing("aboutView"));
        EXPECT_EQ(part("settingsView"), settingsPage.data());
    }
}

TEST_F(SettingsListsWindowTest, NarrowWindowShowsToolsAndTheNetworkSheets) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    ASSERT_NO_FATAL_FAILURE(resizeWindow(600));
    // The narrow layout has no rail: the tools page is its destination.
    app.context().controller()->common().toPage(PageLabel::tools);
    ASSERT_TRUE(settle([&] { return showing("toolsView") && !animating(); }));
    EXPECT_EQ(titles("toolsView", "moreSection"), (QStringList{"Connections", "Share", "Settings"}));
    EXPECT_EQ(titles("toolsView", "settingsSection"),
              (QStringList{"Language", "Theme", "Backup and Restore", "Hotkey Management", "Loopback unlock tool", "Application",
                           "Emergency recovery"}));
    cells().notifier(appSettingProvider).update([](AppSettingProps p) {
        p.openLogs = true;
        return p;
    });
    ASSERT_TRUE(settle([&] { return titles("toolsView", "moreSection").size() == 4; }));
    setTheme(ThemeMode::light);
    shoot("tools-list-light.png");
    setTheme(ThemeMode::dark);
    shoot("tools-list-dark.png");
    setTheme(ThemeMode::light);

    // The network sheets, opened directly: nothing in the window offers them.
    NetworkSettingsModel network({.cells = cells(), .texts = app.context().localizations(), .dialogs = app.context().dialogService()});
    ASSERT_NO_FATAL_FAILURE(resizeWindow(760));
    ASSERT_TRUE(settle([&] { return showing("sidebarRail"); }));
    auto tun = launchTask(network.openTunSheet());
    ASSERT_TRUE(settle([&] { return showing("tunSheet") && !animating(); }));
    EXPECT_LE(part("tunSheet")->width(), 360);
    shoot("tunSheet.png");
    tap("tunItem");
    EXPECT_TRUE(cells().read(patchClashConfigProvider).tun.enable);
    tap("sheetCloseButton");
    ASSERT_TRUE(settle([&] { return tun.finished() && !animating(); }));
    auto vpn = launchTask(network.openVpnSheet());
    ASSERT_TRUE(settle([&] { return showing("vpnSheet") && !animating(); }));
    EXPECT_LE(part("vpnSheet")->width(), 360);
    shoot("vpnSheet.png");
    tap("sheetCloseButton");
    ASSERT_TRUE(settle([&] { return vpn.finished() && !animating(); }));
    auto proxy = launchTask(network.openSystemProxySheet());
    ASSERT_TRUE(settle([&] { return showing("systemProxySheet") && !animating(); }));
    shoot("systemProxySheet.png");
    setTheme(ThemeMode::dark);
    shoot("systemProxySheet-dark.png");
    setTheme(ThemeMode::light);

    // The bypass list page from the system proxy sheet: the 17 defaults; Reset returns to the
    // list as the page opened it; leaving with a selection only clears it; a reordered list and
    // then an empty one are stored as they stand.
    tap("bypassDomainItem");
    ASSERT_TRUE(settle([&] { return showing("listInputRows") && !showing("systemProxySheet") && !animating(); }));
    ListInputModel* list = listModel();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->items().size(), 17);
    shoot("bypass-list.png");
    const QStringList opened = list->items();
    list->move(0, 1);
    list->reset();
    EXPECT_EQ(list->items(), opened);
    list->move(0, 1);
    list->selectAll();
    backOn(listPage());
    ASSERT_TRUE(settle([&] { return !animating(); }));
    EXPECT_TRUE(showing("listInputRows"));
    EXPECT_EQ(list->selectedCount(), 0);
    backOn(listPage());
    QStringList reordered = opened;
    reordered.move(0, 1);
    ASSERT_TRUE(settle([&] { return cells().read(networkSettingProvider).bypassDomain.size() == 17 && !showing("listInputRows"); }));
    const std::vector<QString> stored = cells().read(networkSettingProvider).bypassDomain;
    EXPECT_EQ(QStringList(stored.begin(), stored.end()), reordered);

    // The sheet came back once the list was stored.
    ASSERT_TRUE(settle([&] { return showing("systemProxySheet") && !animating(); }));
    tap("bypassDomainItem");
    ASSERT_TRUE(settle([&] { return showing("listInputRows") && !animating(); }));
    list = listModel();
    ASSERT_NE(list, nullptr);
    list->selectAll();
    list->deleteSelected();
    ASSERT_TRUE(settle([&] { return showing("emptyState"); }));
    backOn(listPage());
    ASSERT_TRUE(settle([&] { return cells().read(networkSettingProvider).bypassDomain.empty() && showing("systemProxySheet"); }));
    tap("sheetCloseButton");
    ASSERT_TRUE(settle([&] { return proxy.finished(); }));
}

}  // namespace settings_lists
}  // namespace boot_test
