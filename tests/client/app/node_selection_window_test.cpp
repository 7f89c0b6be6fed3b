// The current-node card and the node selection page drawn in the real window on xcb: the card in
// its states (also in Persian), the page as a free account with VIP and locked lines, with
// locked lines only, as a member, with a pinned node and on a region filter, the pin sheet, in
// light and dark and in Persian; and on the test core, the card's refresh through the gateway
// and quick taps on the page. Saves each picture where VEMRA_KIT_SHOTS points,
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
#include "controller/app_controller.h"
#include "controller/safe_start_controller_ext.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "selection/node_tiers.h"
#include "selection/smart_select_engine.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A name as a hostile subscription writes it: a line feed, a right-to-left override, an isolate.
const QString HOSTILE_NODE = QStringLiteral("Night\nOwl \u202Efast\u2066 05");

Proxy member(const QString& name, const QString& type = QStringLiteral("Shadowsocks")) { return Proxy{.name = name, .type = type}; }

std::vector<Group> nodeGroups() {
    return {
        Group{.type = GroupType::Selector,
              .all = {member(QStringLiteral("Auto"), QStringLiteral("URLTest")), member(QStringLiteral("🇸🇪 Sweden 01")),
                      member(QStringLiteral("HK 02")), member(QStringLiteral("US 03")), member(QStringLiteral("Seoul 04")),
                      member(HOSTILE_NODE)},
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

// Every visible item under `root` whose text is `text`.
bool textShown(QQuickItem* root, const QString& text) {
    if (root->isVisible() && root->property("text").toString() == text) {
        return true;
    }
    const QList<QQuickItem*> children = root->childItems();
    return std::any_of(children.begin(), children.end(), [&](QQuickItem* child) { return textShown(child, text); });
}

// The first visible item under `root` whose text is `text`.
QQuickItem* itemWithText(QQuickItem* root, const QString& text) {
    if (root->isVisible() && root->property("text").toString() == text) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = itemWithText(child, text)) {
            return found;
        }
    }
    return nullptr;
}

// The visible row title reading `name`.
QQuickItem* rowTitled(QQuickItem* root, const QString& name) {
    if (root->objectName() == QLatin1String("nodeRowTitle") && root->isVisible() && root->property("text").toString() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = rowTitled(child, name)) {
            return found;
        }
    }
    return nullptr;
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
    // Whether the card's chevron is drawn turned round: its left edge lands right of its right edge.
    bool chevronTurned() {
        QQuickItem* chevron = part("currentNodeChevron");
        return chevron != nullptr && chevron->mapToScene(QPointF(0, 0)).x() > chevron->mapToScene(QPointF(chevron->width(), 0)).x();
    }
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
    } looks[] = {{ThemeMode::light, std::nullopt, "light"}, {ThemeMode::dark, std::nullopt, "dark"}, {ThemeMode::light, QStringLiteral("fa"), "fa"}};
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
        EXPECT_EQ(chevronTurned(), locale.has_value());
        shootAndCheck("node-card" + suffix);
    }
    // The card that stays through a change of language follows it, its chevron too.
    setLocale(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return nodeText() == QStringLiteral("Auto select · HK 02") && !animating(); }));
    EXPECT_FALSE(chevronTurned());
    setLocale(QStringLiteral("fa"));
    ASSERT_TRUE(waitUntil([&] { return nodeText() == QStringLiteral("انتخاب خودکار · HK 02") && chevronTurned(); }));
    setLocale(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return nodeText() == QStringLiteral("Auto select · HK 02") && !chevronTurned(); }));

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
    // The hostile name is one row title, on one line and in its logical order.
    QQuickItem* hostileRow = rowTitled(window->contentItem(), QStringLiteral("Night Owl fast 05"));
    ASSERT_NE(hostileRow, nullptr);
    EXPECT_EQ(hostileRow->property("lineCount").toInt(), 1);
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
    QMetaObject::invokeMethod(pinSheet, "openFor", Q_ARG(QVariant, HOSTILE_NODE), Q_ARG(QVariant, QStringLiteral("Night Owl fast 05")),
                              Q_ARG(QVariant, false));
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
    // A blocked node (two failed probes): dimmed, tagged, and the legend closing its card.
    for (int i = 0; i < 2; ++i) {
        SmartSelectEngine::Sample sample = SmartSelectEngine::Sample::of(QStringLiteral("HK 02"), QStringLiteral("pick"), 1, 1,
                                                                         NodeTransport::unknown, Json::object());
        sample.bytes = 0;
        sample.ms = 900;
        app.context().smartSelect().record(sample);
    }
    // Every row carries the tag, shown on a blocked one only.
    ASSERT_TRUE(waitUntil([&] { return textShown(window->contentItem(), QStringLiteral("Blocked")); }));
    EXPECT_TRUE(textShown(window->contentItem(), QStringLiteral("Blocked = data can't get through (measured); auto-switch avoids these")));
    shootAndCheck("node-page-blocked-dark.png");
    click("railEntry_SE");
    shootAndCheck("node-page-region-dark.png");

    // Persian, mirrored.
    setTheme(ThemeMode::light);
    setLocale(QStringLiteral("fa"));
    shootAndCheck("node-page-fa-light.png");
}

// On the test core the real attach starts, with the subscription the test back end's gateway
// seals: the card's refresh through the gateway, and three quick taps on the node page that
// reach the core as one change.
TEST_F(NodeSelectionWindowTest, OnTheTestCoreTheCardRefreshesThroughTheGatewayAndQuickTapsBecomeOneChange) {
    VEMRA_RUN_ON_XCB();
    qputenv("VEMRA_TEST_CORE_SCENARIO", app.core().scenarioPath().toLocal8Bit());
    const std::shared_ptr<void> unsetScenario(nullptr, [](void*) { qunsetenv("VEMRA_TEST_CORE_SCENARIO"); });
    app.core().setScenario(Json::object());
    realAttach = true;
    const auto serve = [&](const QStringList& nodes, const char* userinfo, qint64 revision) {
        backendGateway().setSubscription(test_backend::SigningGateway::Subscription{
            .yaml = subscriptionYaml(nodes), .userinfo = QString::fromLatin1(userinfo), .revision = revision});
    };
    // Figures that leave the account usable: a used-up or expired quota would have the account
    // guard stop the tunnel and its prompt cover the window, taking the presses below.
    serve({QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("A3")}, "upload=1; download=2; total=1099511627776; expire=4102444800", 1);
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    setTheme(ThemeMode::light);
    AppController& controller = *app.context().controller();
    // Entered, attached and the boot's subscription applied: the card names a node.
    ASSERT_TRUE(advanceUntil(seconds(60), [&] { return controller.isAttach() && showing("currentNodeCard"); }, boot_test::FRAME_STEP))
        << app.logLines().join(u'\n').toStdString();
    ASSERT_TRUE(app.core().adopt());
    const auto subscriptionProfile = [&]() -> std::optional<Profile> {
        for (const Profile& p : cells().read(profilesProvider)) {
            if (p.url == QLatin1String(Profile::GATEWAY_SUBSCRIPTION_URL)) {
                return p;
            }
        }
        return std::nullopt;
    };
    const std::optional<Profile> before = subscriptionProfile();
    ASSERT_TRUE(before);

    // The card's refresh: the profile updated in place with the new figures, current and applied
    // to the core, a waiting connect let go, the success message shown.
    serve({QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("A3"), QStringLiteral("B4")}, "upload=5; download=6; total=1099511627776; expire=4102444801", 2);
    controller.safeStart().noteAutoConnectIntent(QStringLiteral("test"));
    // The manual clock's wall moves only when told: the refresh's update time is a later one.
    clock().setWall(clock().now() + std::chrono::minutes(5));
    const std::size_t setups = app.core().requests("setupConfig").size();
    click("nodeRefresh");
    ASSERT_TRUE(advanceUntil(seconds(30), [&] { return textShown(window->contentItem(), QStringLiteral("Subscription refreshed")); },
                             boot_test::FRAME_STEP))
        << app.logLines().join(u'\n').toStdString();
    shootAndCheck("node-card-refreshed-light.png");
    const std::optional<Profile> after = subscriptionProfile();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, before->id);
    EXPECT_EQ(after->label, before->label);
    ASSERT_TRUE(after->subscriptionInfo);
    EXPECT_EQ(after->subscriptionInfo->upload, 5);
    EXPECT_EQ(after->subscriptionInfo->expire, 4102444801);
    EXPECT_GT(after->lastUpdateDate, before->lastUpdateDate);
    EXPECT_EQ(cells().read(currentProfileIdProvider), std::optional(before->id));
    EXPECT_GT(app.core().requests("setupConfig").size(), setups);
    // The waiting connect was handed on (taken, or dropped as the connection already runs).
    EXPECT_FALSE(controller.safeStart().hasPendingAutoConnect());
    EXPECT_FALSE(cells().read(bootstrapFailedProvider));

    // A refresh the back end answers with an error while no subscription is cached (the cache
    // lives in memory: as after a restart), which the cache would otherwise cover: the failure
    // dialog, in light and dark; Cancel closes it.
    app.context().gateway().invalidateSubscriptionCache();
    backendGateway().setAnswer("/subscribe", {.body = R"({"code":500,"msg":"busy","data":null})"});
    advanceUntil(seconds(3), [] { return false; }, boot_test::FRAME_STEP);  // the success message has gone
    click("nodeRefresh");
    ASSERT_TRUE(advanceUntil(seconds(30), [&] { return textShown(window->contentItem(), QStringLiteral("Subscription update failed")); },
                             boot_test::FRAME_STEP))
        << app.logLines().join(u'\n').toStdString();
    EXPECT_TRUE(textShown(window->contentItem(), QStringLiteral("Fetching the subscription timed out or failed. Try reconnecting.")));
    EXPECT_EQ(app.logLines().filter(QStringLiteral("manual refresh subscription failed: ")).size(), 1);
    shootAndCheck("node-refresh-failed-light.png");
    setTheme(ThemeMode::dark);
    shootAndCheck("node-refresh-failed-dark.png");
    setTheme(ThemeMode::light);
    QQuickItem* cancel = itemWithText(window->contentItem(), QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return !textShown(window->contentItem(), QStringLiteral("Subscription update failed")); },
                             boot_test::FRAME_STEP));
    // The connection the refresh let go is stopped, so no automatic switch sends a change of its own.
    ASSERT_TRUE(runTask(controller.safeStart().updateStatus(false), seconds(10)));

    // Three taps within 600 ms on the node page: one change at the core, the last.
    click("currentNodeTap");
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return rowTitled(window->contentItem(), QStringLiteral("A3")) != nullptr; },
                             boot_test::FRAME_STEP));
    ASSERT_TRUE(waitUntil([&] { return !animating(); }));
    const std::size_t changes = app.core().requests("changeProxy").size();
    for (const char* name : {"A1", "B4", "A2"}) {
        QQuickItem* row = rowTitled(window->contentItem(), QString::fromLatin1(name));
        ASSERT_NE(row, nullptr) << name;
        QTest::mouseClick(window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        clock().advance(milliseconds(150));
    }
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return app.core().requests("changeProxy").size() > changes; }, boot_test::FRAME_STEP));
    advanceUntil(seconds(1), [] { return false; }, boot_test::FRAME_STEP);
    // One change of the main group, the last tap's; the global group follows it in global mode.
    const std::vector<Json> sent = app.core().requests("changeProxy");
    QStringList changed;
    for (std::size_t i = changes; i < sent.size(); ++i) {
        const Json data = Json::parse(sent[i].value("data", std::string("{}")), nullptr, false);
        changed << QString::fromStdString(data.value("group-name", std::string()) + " → " + data.value("proxy-name", std::string()));
    }
    EXPECT_EQ(changed.filter(QStringLiteral("Proxy → ")), QStringList{QStringLiteral("Proxy → A2")}) << changed.join(u'\n').toStdString();
    EXPECT_TRUE(changed.filter(QStringLiteral("A1")).isEmpty() && changed.filter(QStringLiteral("B4")).isEmpty())
        << changed.join(u'\n').toStdString();
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<Group> groups = cells().read(groupsProvider);
        return std::any_of(groups.begin(), groups.end(),
                           [](const Group& g) { return g.name == QLatin1String("Proxy") && g.now == QStringLiteral("A2"); });
    }));
}

}  // namespace
}  // namespace boot_test
