// The proxies list and the providers sheet drawn by the main window on xcb over the test
// application: 200 groups of 50 proxies unfolded with a bounded number of live delegates, the
// pinned header mid-push at its computed offset, a jump to the last group, the empty state, and
// the providers sheet, in light, dark and (the list) Persian. Saves each picture where
// VEMRA_KIT_SHOTS points.

#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <memory>

#include "qml_boot_fixture.h"
#include "controller/app_controller.h"
#include "controller/proxies_controller_ext.h"
#include "controller/state_controller_ext.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "models/config.h"
#include "models/profile.h"
#include "pages/proxies/providers_sheet_model.h"
#include "pages/proxies/proxies_list_model.h"
#include "pages/proxies/proxy_card_model.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "shell/picker.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
// Step by which enterHome advances until the boot splash has gone.
constexpr auto LIST_FRAME_STEP = milliseconds(16);
// The macro must expand to a string literal, since it is joined with the file name at compile
// time. This page is a file on disk and is opened with fromLocalFile, while the sheet below is a
// compiled resource.
const QString LIST_PAGE = QStringLiteral(VEMRA_APP_TEST_QML_DIR "/ProxiesListPage.qml");
const QUrl PROVIDERS_SHEET{QStringLiteral("qrc:/Vemra/Pages/Proxies/ProvidersSheet.qml")};

// Compares sampled pixels with the top left one and stops at the first that differs. A picture of
// one flat colour gives false. Needs an image of at least one pixel.
bool listShotNotBlank(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    // Steps of 3 both ways look at about one pixel in nine, which is quick, but a mark lying
    // wholly between the samples goes unseen.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first) {
                return true;
            }
        }
    }
    return false;
}

// The fixture owns the card host and the list model, because the page gets only raw pointers to
// them.
class ProxiesListScreensTest : public QmlBootTest {
protected:
    // Goes in as a guest, lets the splash end, then builds both models over the application's
    // cells. The models need a running application, so nothing here can move into a constructor.
    void enterHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterAsGuest("dashboardView"));
        ASSERT_TRUE(advanceUntil(seconds(3), [&] { return !showing("bootSplash"); }, LIST_FRAME_STEP));
        // The lambdas below capture this by reference. They refer to the controller itself and not
        // to the local name, so they stay valid after enterHome returns.
        AppController& controller = *app.context().controller();
        // The four action callbacks do nothing: these tests draw cards but neither choose nor test
        // a proxy.
        host = std::make_unique<ProxyCardHost>(ProxyCardHost::Services{
            .cells = cells(),
            .texts = app.context().localizations(),
            .storeChoice = [](const QString&, const QString&) {},
            .changeProxy = [](const QString&, const QString&) {},
            .testProxy = [](const Proxy&, const std::optional<QString>&) {},
            .showNotifier = [](const QString&) {},
            .measure = [this] { return app.context().textMeasure(); },
        });
        // Unfolding and the selected name go through the real controller, so the list reads what
        // showGroups stores. The group test is left empty, and no test here starts one.
        list = std::make_unique<ProxiesListModel>(ProxiesListModel::Services{
            .cells = cells(),
            .measure = [this] { return app.context().textMeasure(); },
            .storeUnfoldSet = [&controller](OrderedSet<QString> set) { controller.proxies().updateCurrentUnfoldSet(std::move(set)); },
            .selectedProxyName = [&controller](const QString& g) { return controller.state().getSelectedProxyName(g); },
            .testGroup = {},
        });
    }
    // `groups` groups of `proxies` each, all unfolded in the current profile.
    void showGroups(int groups, int proxies) {
        // Builds the groups in memory and sets them in one go, so the list sees one change instead
        // of 200.
        std::vector<Group> all;
        OrderedSet<QString> unfolded;
        for (int g = 0; g < groups; ++g) {
            // Names count from 0, so with 200 groups the last header belongs to "Group 199".
            Group group{GroupType::Selector, {}, std::nullopt, std::nullopt, std::nullopt, QString(), QStringLiteral("Group %1").arg(g)};
            for (int p = 0; p < proxies; ++p) {
                group.all.push_back(Proxy{QStringLiteral("Node %1-%2").arg(g).arg(p), QStringLiteral("Shadowsocks"), std::nullopt});
            }
            // The name is copied into the set before the group is moved away on the next line.
            unfolded.insert(group.name);
            all.push_back(std::move(group));
        }
        Profile profile = Profile::normal(app.context().ids(), QStringLiteral("Vemra VPN"), QStringLiteral("gateway://subscription"));
        profile.unfoldSet = unfolded;
        // The profile comes first, then its id as the current one, then the groups: when the
        // groups arrive, the unfold set they are matched against is already in place.
        cells().notifier(profilesProvider).put(profile);
        cells().notifier(currentProfileIdProvider).setValue(profile.id);
        cells().notifier(groupsProvider).setValue(all);
    }
    // Sets theme and locale in two cells; an empty locale clears an earlier one. The second
    // function holds the locale by reference, so it has to run before this method returns.
    void setLook(ThemeMode mode, std::optional<QString> locale) {
        cells().notifier(themeSettingProvider).update([mode](ThemeProps p) {
            p.themeMode = mode;
            return p;
        });
        cells().notifier(appSettingProvider).update([&locale](AppSettingProps p) {
            p.locale = locale;
            return p;
        });
    }
    void showListStyle() {
        cells().notifier(proxiesStyleSettingProvider).update([](ProxiesStyleProps p) {
            p.type = ProxiesType::list;
            return p;
        });
    }

    // Both are empty until enterHome has run and must stay alive while the page is open.
    std::unique_ptr<ProxyCardHost> host;
    std::unique_ptr<ProxiesListModel> list;
};

TEST_F(ProxiesListScreensTest, ScaleAndThePinnedHeaderMidPush) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    showListStyle();
    showGroups(200, 50);
    // The model lays itself out with no page on screen. 200 header offsets show that the groups
    // have arrived, and a positive height that they were measured.
    ASSERT_TRUE(waitUntil([&] { return list->layout().headerOffsets.size() == 200 && list->contentHeight() > 0; }));
    // The property names have to match those the page declares; the pointers are handed over
    // without ownership.
    PageRequest request{QUrl::fromLocalFile(LIST_PAGE),
                        {{QStringLiteral("host"), QVariant::fromValue(host.get())}, {QStringLiteral("listModel"), QVariant::fromValue(list.get())}},
                        QStringLiteral("proxiesList")};
    auto page = launchTask(app.context().dialogService().push(request));
    ASSERT_TRUE(waitUntil([&] { return showing("proxiesListFlickable"); })) << app.logLines().join(u'\n').toStdString();
    // Positions are compared exactly below, so the page's entrance must have ended.
    ASSERT_TRUE(waitUntil([&] { return !animating(); }));
    QQuickItem* flick = part("proxiesListFlickable");
    QQuickItem* pinned = part("pinnedHeader");
    ASSERT_NE(flick, nullptr);
    ASSERT_NE(pinned, nullptr);

    // The window holds only what the viewport does, however far it scrolls.
    const int bound = static_cast<int>(flick->height() / 8) + 2;
    // The bound depends on the viewport alone: a height of 800 allows 102 rows, although 200
    // groups of 50 make 10000 proxies.
    EXPECT_LE(list->rowCount(), bound);
    // A copy, so the later jumps use the same numbers even after the model has laid itself out
    // again.
    const auto offsets = list->layout().headerOffsets;
    const double header = list->headerHeight();
    // Mid-push: 20 above the second header.
    const double mid = offsets[1] - 20;
    flick->setProperty("contentY", mid);
    ASSERT_TRUE(nextFrame());
    // With the second header still 20 below the top, the first group stays pinned.
    EXPECT_EQ(list->pinnedIndex(), 0);
    // Pushing starts when the next header comes within the pinned header's height plus the gap of
    // 8. With 20 left to go, a header 60 high would be pushed by 60 + 8 - 20 = 48.
    EXPECT_DOUBLE_EQ(list->pinnedPush(), header + 8 - 20);
    // The item must sit above the top by the same amount the model gives, hence the minus sign.
    EXPECT_DOUBLE_EQ(pinned->y(), -(header + 8 - 20));
    EXPECT_LE(list->rowCount(), bound);

    struct Look {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* shot;
    };
    const Look looks[] = {
        {ThemeMode::light, std::nullopt, "proxies-list-pinned-light.png"},
        {ThemeMode::dark, std::nullopt, "proxies-list-pinned-dark.png"},
        {ThemeMode::light, QStringLiteral("fa"), "proxies-list-pinned-fa.png"},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.shot);
        setLook(look.theme, look.locale);
        ASSERT_TRUE(nextFrame());
        // Set again once the new look has had its frame, so each picture is taken at the same
        // position even if the new layout moved the view.
        flick->setProperty("contentY", offsets[1] - 20);
        ASSERT_TRUE(nextFrame());
        shoot(look.shot);
        EXPECT_TRUE(listShotNotBlank(window->grabWindow()));
        // Checked against the model's present push instead of a fixed number, as the header's
        // height may differ between looks.
        EXPECT_DOUBLE_EQ(pinned->y(), -list->pinnedPush());
    }
    // Back to the look in which the offsets were taken, before the last one is used.
    setLook(ThemeMode::light, std::nullopt);

    // A jump to the last group: its header at its computed offset below the top padding.
    flick->setProperty("contentY", offsets.back());
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(list->pinnedIndex(), 199);
    // The bound has to hold at the far end too, not just near the top.
    EXPECT_LE(list->rowCount(), bound);
    QQuickItem* last = part("listHeader_Group 199");
    ASSERT_NE(last, nullptr);
    // The header's parent is placed in content coordinates, which scrolling does not change: 16 of
    // top padding plus the offset.
    EXPECT_DOUBLE_EQ(last->parentItem()->y(), 16 + offsets.back());
    shoot("proxies-list-last-group.png");

    // Nothing matches: the empty state.
    cells().notifier(groupsProvider).setValue({});
    // An empty group list is what brings up the empty state here; no search is involved.
    ASSERT_TRUE(waitUntil([&] { return showing("proxiesListEmpty"); }));
    EXPECT_EQ(findNamedItem(part("proxiesListEmpty"), QStringLiteral("nullLabel"))->property("text").toString(), QStringLiteral("No Proxies yet"));
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setLook(mode, std::nullopt);
        ASSERT_TRUE(nextFrame());
        shoot(mode == ThemeMode::light ? "proxies-empty-light.png" : "proxies-empty-dark.png");
        EXPECT_TRUE(listShotNotBlank(window->grabWindow()));
    }
}

TEST_F(ProxiesListScreensTest, TheProvidersSheet) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    AppController& controller = *app.context().controller();
    // Declared before the sheet model that is given it, so it is destroyed after that model.
    Picker picker{app.context().dialogService(), app.context().paths(), app.context().localizations()};
    ProvidersSheetModel sheetModel(ProvidersSheetModel::Services{
        .cells = cells(),
        .proxies = controller.proxies(),
        .core = app.context().core(),
        .runner = controller.runner(),
        .picker = picker,
        .global = app.context().global(),
        .clock = app.context().clock(),
        .texts = app.context().localizations(),
        .providersFolder = [] { return std::optional<QString>(); },
    });
    // The ages below are counted back from the application's own clock, which keeps the expected
    // text stable.
    const WallTime now = app.context().clock().now();
    // 24 hours old with 12 entries, which must read "1 day ago  ·  12 entries". The LL suffix
    // keeps 3 and 100 shifted by 30 from overflowing an int.
    ExternalProvider pool{QStringLiteral("pool"), QStringLiteral("Proxy"), std::nullopt, 12,
                          SubscriptionInfo{.upload = 1LL << 30, .download = 3LL << 30, .total = 100LL << 30, .expire = 0},
                          QStringLiteral("HTTP"), now - std::chrono::hours(24)};
    // A provider of type "File", which must offer no sync chip.
    ExternalProvider local{QStringLiteral("local"), QStringLiteral("Proxy"), std::nullopt, 0, std::nullopt, QStringLiteral("File"), now - std::chrono::hours(3)};
    // It has 300 entries but a default time instead of a real update time, and its description
    // must stay hidden.
    ExternalProvider rules{QStringLiteral("ads"), QStringLiteral("Rule"), std::nullopt, 300, std::nullopt, QStringLiteral("HTTP"), WallTime{}};
    cells().notifier(providersProvider).setValue({pool, local, rules});
    // As the narrow layout shows it: a page of its own.
    PageRequest request{PROVIDERS_SHEET,
                        {{QStringLiteral("sheetModel"), QVariant::fromValue(&sheetModel)}, {QStringLiteral("type"), QStringLiteral("page")}},
                        QStringLiteral("providers")};
    auto sheet = launchTask(app.context().dialogService().push(request));
    ASSERT_TRUE(waitUntil([&] { return showing("provider_pool"); })) << app.logLines().join(u'\n').toStdString();
    EXPECT_EQ(findNamedItem(part("provider_pool"), QStringLiteral("providerDescription"))->property("text").toString(),
              QStringLiteral("1 day ago  ·  12 entries"));
    // Hidden items are still part of the row, so they are found first and then asked for their
    // visibility.
    EXPECT_FALSE(findNamedItem(part("provider_local"), QStringLiteral("syncChip"))->isVisible());
    EXPECT_FALSE(findNamedItem(part("provider_ads"), QStringLiteral("providerDescription"))->isVisible());
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setLook(mode, std::nullopt);
        ASSERT_TRUE(nextFrame());
        shoot(mode == ThemeMode::light ? "providers-light.png" : "providers-dark.png");
        EXPECT_TRUE(listShotNotBlank(window->grabWindow()));
    }
    // While it updates, a ring stands in place of "Sync" (it turns for ever: no settling).
    cells().notifier(isUpdatingProvider(ExternalProviderExt::updatingKey(pool))).setValue(true);
    // The key is made from `pool`, so the flag is raised for that provider's row.
    ASSERT_TRUE(waitUntil([&] { return findNamedItem(part("provider_pool"), QStringLiteral("syncProgress"))->isVisible(); }));
    EXPECT_FALSE(findNamedItem(part("provider_pool"), QStringLiteral("syncChip"))->isVisible());
    // Taken in the dark look that the loop's last pass left behind, hence the name.
    shoot("providers-updating-dark.png", false);
}

}  // namespace
}  // namespace boot_test
