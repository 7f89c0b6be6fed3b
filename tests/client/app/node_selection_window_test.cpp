// The current-node card and the node selection page drawn in the real window on xcb: the card in
// its states, the page as a free account with VIP and locked lines, pinned and blocked rows and a
// region filter, in light and dark and in Persian. Saves each picture where VEMRA_KIT_SHOTS
// points, for a look.

#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "selection/node_tiers.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

Proxy member(const QString& name, const QString& type = QStringLiteral("Shadowsocks")) { return Proxy{.name = name, .type = type}; }

std::vector<Group> nodeGroups() {
    return {
        Group{.type = GroupType::Selector,
              .all = {member(QStringLiteral("Auto"), QStringLiteral("URLTest")), member(QStringLiteral("🇸🇪 Sweden 01")),
                      member(QStringLiteral("HK 02")), member(QStringLiteral("US 03")), member(QStringLiteral("Seoul 04"))},
              .now = QStringLiteral("Auto"),
              .hidden = false,
              .name = QStringLiteral("Proxy")},
        Group{.type = GroupType::URLTest,
              .all = {member(QStringLiteral("HK 02")), member(QStringLiteral("US 03"))},
              .now = QStringLiteral("HK 02"),
              .hidden = false,
              .name = QStringLiteral("Auto")},
    };
}

class NodeSelectionWindowTest : public QmlBootTest {
protected:
    void startHome() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
        ASSERT_TRUE(advanceUntil(seconds(2), [&] { return showing("currentNodeSlot"); }, boot_test::FRAME_STEP));
    }
    // Pictures whose corner and middle differ, so neither is blank.
    void shootAndCheck(const std::string& name) {
        advanceUntil(milliseconds(400), [] { return false; }, boot_test::FRAME_STEP);
        shoot(name.c_str());
        const QImage shot = window->grabWindow();
        EXPECT_NE(shot.pixelColor(4, 4), shot.pixelColor(shot.width() / 2, shot.height() / 2)) << name;
    }
    QString nodeText() { return part("currentNodeText")->property("text").toString(); }
};

TEST_F(NodeSelectionWindowTest, TheCardInItsStatesAndTheNodePage) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    for (const auto& [theme, name] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        SCOPED_TRACE(name);
        setTheme(theme);
        const std::string suffix = std::string("-") + name + ".png";
        cells().notifier(groupsProvider).setValue({});
        cells().notifier(bootstrapFetchingProvider).setValue(true);
        ASSERT_TRUE(waitUntil([&] { return showing("bootstrapFetchingCard"); }));
        shootAndCheck("node-card-loading" + suffix);
        cells().notifier(bootstrapFetchingProvider).setValue(false);
        cells().notifier(bootstrapFailedProvider).setValue(true);
        ASSERT_TRUE(waitUntil([&] { return showing("nodeFailedCard"); }));
        shootAndCheck("node-card-failed" + suffix);
        cells().notifier(bootstrapFailedProvider).setValue(false);
        ASSERT_TRUE(waitUntil([&] { return showing("noNodesCard"); }));
        shootAndCheck("node-card-empty" + suffix);
        cells().notifier(groupsProvider).setValue(nodeGroups());
        ASSERT_TRUE(waitUntil([&] { return showing("currentNodeCard"); }));
        EXPECT_EQ(nodeText(), QStringLiteral("Auto select · HK 02"));
        shootAndCheck("node-card" + suffix);
    }

    // The page as a free account with a VIP line and locked lines.
    setTheme(ThemeMode::light);
    NodeTierInfo tiers;
    tiers.vipNames.insert(QStringLiteral("US 03"));
    tiers.lockedNodes = {LockedVipNode{.name = QStringLiteral("JP 09"), .region = QStringLiteral("JP"), .city = QStringLiteral("Osaka")},
                         LockedVipNode{.name = QStringLiteral("X")}};
    tiers.showLocked = true;
    tiers.offer = QStringLiteral("membership");
    if (const auto scope = app.context().nodeTierStore().currentScope()) {
        app.context().nodeTierStore().accept(*scope, tiers);
    }
    click("currentNodeTap");
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return showing("nodeList"); }, boot_test::FRAME_STEP));
    shootAndCheck("node-page-free-light.png");
    setTheme(ThemeMode::dark);
    shootAndCheck("node-page-free-dark.png");

    // A pinned node, then a region filter.
    cells().notifier(appSettingProvider).update([](AppSettingProps p) {
        p.lockedNode = QStringLiteral("Seoul 04");
        return p;
    });
    shootAndCheck("node-page-pinned-dark.png");
    click("railEntry_SE");
    shootAndCheck("node-page-region-dark.png");

    // Persian, mirrored.
    setTheme(ThemeMode::light);
    setLocale(QStringLiteral("fa"));
    shootAndCheck("node-page-fa-light.png");
}

}  // namespace
}  // namespace boot_test
