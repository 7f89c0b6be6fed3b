// The current-node card and the node selection page drawn in the real window on xcb: the card in
// its states (also in Persian), the page as a free account with VIP and locked lines, with
// locked lines only, as a member, with a pinned node and on a region filter, the pin sheet, in
// light and dark and in Persian. Saves each picture where VEMRA_KIT_SHOTS points,
// for a look.

#include <QtCore/QDateTime>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <algorithm>
#include <tuple>

#include "qml_boot_fixture.h"
#include "account/membership_state.h"
#include "app/app_context.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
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
    void acceptTiers(const NodeTierInfo& tiers) {
        if (const auto scope = app.context().nodeTierStore().currentScope()) {
            app.context().nodeTierStore().accept(*scope, tiers);
        }
    }
    // Whether a pixel near `colour` lies on the left edge of `item` (its outline), corners left out.
    bool leftEdgeHas(QQuickItem* item, QColor colour) {
        const QImage shot = window->grabWindow();
        const QRect edge = item->mapRectToScene(QRectF(0, 20, 3, item->height() - 40)).toAlignedRect() & shot.rect();
        for (int y = edge.top(); y <= edge.bottom(); ++y) {
            for (int x = edge.left(); x <= edge.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) < 30) {
                    return true;
                }
            }
        }
        return false;
    }
};

TEST_F(NodeSelectionWindowTest, TheCardInItsStatesAndTheNodePage) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome());
    // A current profile updated now, for the node page's update line.
    Profile profile = Profile::normal(app.context().ids(), QStringLiteral("Vemra VPN"), QStringLiteral("gateway://subscription"));
    profile.lastUpdateDate = clock().now();
    cells().notifier(profilesProvider).put(profile);
    cells().notifier(currentProfileIdProvider).setValue(profile.id);
    const struct {
        ThemeMode theme;
        std::optional<QString> locale;
        const char* name;
    } looks[] = {{ThemeMode::light, std::nullopt, "light"}, {ThemeMode::dark, std::nullopt, "dark"}};
    for (const auto& [theme, locale, name] : looks) {
        SCOPED_TRACE(name);
        setTheme(theme);
        setLocale(locale);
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
        EXPECT_EQ(nodeText(), locale ? QStringLiteral("انتخاب خودکار · HK 02") : QStringLiteral("Auto select · HK 02"));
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
    acceptTiers(tiers);
    click("currentNodeTap");
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return showing("nodeList"); }, boot_test::FRAME_STEP));
    // The node list's update time, today's: the time alone (the harness runs in UTC).
    ASSERT_TRUE(showing("nodeListUpdatedAt"));
    EXPECT_EQ(part("nodeListUpdatedAtText")->property("text").toString(),
              QStringLiteral("Node list updated ") +
                  QDateTime::fromMSecsSinceEpoch(
                      std::chrono::duration_cast<std::chrono::milliseconds>(profile.lastUpdateDate->time_since_epoch()).count(), Qt::UTC)
                      .toString(QStringLiteral("HH:mm")));
    shootAndCheck("node-page-free-light.png");
    setTheme(ThemeMode::dark);
    shootAndCheck("node-page-free-dark.png");

    // Locked lines only: their card has a dashed gold outline instead of its border.
    NodeTierInfo lockedOnly = tiers;
    lockedOnly.vipNames.clear();
    acceptTiers(lockedOnly);
    ASSERT_TRUE(waitUntil([&] { return showing("dashedOutline"); }));
    for (const auto& [theme, gold, name] :
         {std::tuple{ThemeMode::dark, QColor(0x6B5420), "dark"}, std::tuple{ThemeMode::light, QColor(0xE2BC5E), "light"}}) {
        SCOPED_TRACE(name);
        setTheme(theme);
        shootAndCheck(std::string("node-page-locked-only-") + name + ".png");
        EXPECT_TRUE(leftEdgeHas(part("dashedOutline"), gold));
    }

    // The pin sheet of a node.
    QObject* pinSheet = window->findChild<QObject*>(QStringLiteral("pinSheet"));
    ASSERT_NE(pinSheet, nullptr);
    QMetaObject::invokeMethod(pinSheet, "openFor", Q_ARG(QVariant, QStringLiteral("HK 02")), Q_ARG(QVariant, false));
    ASSERT_TRUE(waitUntil([&] { return pinSheet->property("opened").toBool(); }));
    shootAndCheck("node-pin-sheet-light.png");
    QMetaObject::invokeMethod(pinSheet, "close");
    ASSERT_TRUE(waitUntil([&] { return !pinSheet->property("visible").toBool(); }));

    // A member: no locked rows, the VIP line with its benefit.
    backendGateway().setAnswer(
        "/entitlements", {.body = QByteArray::fromStdString(
                              Json{{"code", 0}, {"msg", "ok"}, {"data", {{"membership", {{"state", "member"}}}}}}.dump())});
    ASSERT_TRUE(runTask(app.context().membershipState().refresh(true), seconds(10)));
    ASSERT_EQ(app.context().membershipState().status(), MembershipStatus::member);
    acceptTiers(tiers);
    ASSERT_TRUE(waitUntil([&] { return !showing("dashedOutline") && !showing("vipUpsell"); }));
    shootAndCheck("node-page-member-light.png");
    setTheme(ThemeMode::dark);
    shootAndCheck("node-page-member-dark.png");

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
