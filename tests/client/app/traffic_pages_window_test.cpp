// The connections, requests and log pages drawn on xcb in the main window over the test
// application: rows with their dividers, chain chips that add a keyword once, the search, the
// detail sheet (from the left when mirrored), the empty states, following and its button, and
// log rows in their level colours with markup shown literally. Saves each picture where
// VEMRA_KIT_SHOTS points, for a look.

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "app/frame_view_model.h"
#include "common/log_entry.h"
#include "controller/app_controller.h"
#include "controller/common_controller_ext.h"
#include "models/app_settings.h"
#include "models/tracker_info.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"
#include "theme/color.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Json = TestCore::Json;
constexpr auto STEP = milliseconds(16);

// Every visible item under `root` named `name`.
QList<QQuickItem*> visibleNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    // isVisible is the effective state, so a hidden item hides its whole subtree and the walk can
    // stop here. Opacity and scrolling do not count: a row outside its list's view is still found.
    if (!root->isVisible()) {
        return found;
    }
    if (root->objectName() == name) {
        found << root;
    }
    // Results come depth first in child order, which need not be the order on screen. Code that
    // cares about position has to compare coordinates, as topRow does.
    for (QQuickItem* child : root->childItems()) {
        found << visibleNamed(child, name);
    }
    return found;
}

TrackerInfo record(const QString& id, const QString& host, std::vector<QString> chains, const WallTime& start) {
    TrackerInfo info;
    info.id = id;
    info.upload = 1536;
    info.download = 2 * 1024 * 1024;
    info.start = start;
    info.metadata.uid = 1000;
    info.metadata.network = QStringLiteral("tcp");
    info.metadata.host = host;
    info.metadata.destinationIP = QStringLiteral("1.2.3.4");
    info.metadata.destinationPort = QStringLiteral("443");
    info.metadata.process = QStringLiteral("app.exe");
    info.metadata.dnsMode = DnsMode::fakeIp;
    info.chains = std::move(chains);
    info.rule = QStringLiteral("GEOIP");
    info.rulePayload = QStringLiteral("CN");
    return info;
}

// Shared steps of the page tests. Items are found by object name in the live scene and handed out
// as raw pointers, so look rows up again after a list has changed or a page has closed.
class TrafficPagesWindowTest : public QmlBootTest {
protected:
    // A failed ASSERT only leaves the function it stands in, so each call is wrapped, and the
    // tests wrap enter() in the same way. Otherwise a test would go on without a window.
    void enter() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(STEP));
        setTheme(ThemeMode::light);
    }
    AppController& controller() { return *app.context().controller(); }
    // Moves the manual clock frame by frame until `predicate` holds.
    bool until(const std::function<bool()>& predicate, seconds span = seconds(5)) { return advanceUntil(span, predicate, STEP); }
    QList<QQuickItem*> named(const char* name) { return visibleNamed(window->contentItem(), QString::fromLatin1(name)); }
    QObject* frameModel() { return &state().frame(); }
    void clickItem(QQuickItem* item) {
        // The click goes to the centre of the item in window coordinates and through normal event
        // delivery, so an item lying over the target would receive it instead.
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapRectToScene(item->boundingRect()).center().toPoint());
    }
    // The description of the highest row shown inside `list`.
    QString topRow(QQuickItem* list) {
        // A list can keep rows made beyond its visible part, so those above its top edge are
        // skipped. The one pixel of slack keeps a row that stands at the edge with a fractional
        // position.
        const double top = list->mapToScene({0, 0}).y() - 1;
        QQuickItem* highest = nullptr;
        for (QQuickItem* row : named("rowDescription")) {
            const double y = row->mapToScene({0, 0}).y();
            if (y >= top && (!highest || y < highest->mapToScene({0, 0}).y())) {
                highest = row;
            }
        }
        // With no row the answer is an empty string, which matches no expected description, so a
        // wait on it simply goes on.
        return highest ? highest->property("text").toString() : QString();
    }
    // Where the row of `description` stands in the window; -1 when it is not made.
    double rowY(const QString& description) {
        for (QQuickItem* row : named("rowDescription")) {
            if (row->property("text").toString() == description) {
                return row->mapToScene({0, 0}).y();
            }
        }
        return -1;
    }
    void type(const char* text) {
        // Keys are sent to the window and reach whichever item has the focus, so the search field
        // must be active before this is called.
        for (const char* c = text; *c != 0; ++c) {
            QTest::keyClick(window, *c);
        }
    }
    // Whether some pixel of `item`'s area is within a few steps of `colour`.
    bool shows(QQuickItem* item, const QColor& colour) {
        const QImage shot = window->grabWindow();
        // Clipping to the picture keeps pixelColor within range; an item wholly outside gives an
        // empty area, no loop runs and the result is false. Item units are used as picture pixels,
        // which agree at a device pixel ratio of 1.
        const QRect area = item->mapRectToScene(item->boundingRect()).toAlignedRect().intersected(shot.rect());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Each channel may differ by up to 7, which allows for blending at the edges of
                // glyphs. For 255, 82, 82 a pixel of 250, 85, 80 passes, while 245, 82, 82 does
                // not.
                if (qAbs(c.red() - colour.red()) < 8 && qAbs(c.green() - colour.green()) < 8 && qAbs(c.blue() - colour.blue()) < 8) {
                    return true;
                }
            }
        }
        return false;
    }
    // The picture is not one flat colour.
    void expectDrawn() {
        const QImage shot = window->grabWindow();
        const QColor corner = shot.pixelColor(shot.width() - 2, shot.height() - 2);
        bool varied = false;
        // Sampling every seventh pixel both ways is enough to find content, and both loops end at
        // the first pixel that differs from the corner.
        for (int y = 0; y < shot.height() && !varied; y += 7) {
            for (int x = 0; x < shot.width() && !varied; x += 7) {
                varied = shot.pixelColor(x, y) != corner;
            }
        }
        EXPECT_TRUE(varied);
    }
    void connectionsAnswer(const std::vector<TrackerInfo>& infos) {
        // Starting from an explicit array makes an empty input serialize as [] and not as null.
        Json list = Json::array();
        for (const TrackerInfo& info : infos) {
            list.push_back(record::toJson(info));
        }
        // The connections object travels as dumped text under data, not as nested JSON, inside an
        // array of one answer.
        app.core().setAnswer("getConnections", Json::array({Json{{"data", Json{{"connections", list}}.dump()}}}));
    }
};

TEST_F(TrafficPagesWindowTest, ConnectionsRowsChipsSearchAndTheDetailSheet) {
    // The platform has to be settled before a window is made, so this stands ahead of enter().
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    const WallTime now = clock().now();
    // Set before the core starts, so that the first fetch already finds the three records. Their
    // ages are taken from the test's clock and do not depend on when the test runs.
    connectionsAnswer({record(QStringLiteral("c1"), QStringLiteral("example.com"), {QStringLiteral("Proxy"), QStringLiteral("HK 01")}, now - seconds(90)),
                       record(QStringLiteral("c2"), QString(), {QStringLiteral("Proxy"), QStringLiteral("JP 02")}, now - seconds(30)),
                       record(QStringLiteral("c3"), QStringLiteral("<b>api</b>.example.org"), {QStringLiteral("DIRECT")}, now - seconds(4000))});
    ASSERT_TRUE(app.startCoreAndWaitAttached());
    controller().common().toPage(PageLabel::connections);
    ASSERT_TRUE(until([&] { return named("rowDescription").size() == 3; }));
    // Dividers stand between rows only: three rows, two dividers.
    EXPECT_EQ(named("rowDivider").size(), 2);
    QStringList descriptions;
    for (QQuickItem* text : named("rowDescription")) {
        descriptions << text->property("text").toString();
    }
    EXPECT_TRUE(descriptions.contains(QStringLiteral("tcp://<b>api</b>.example.org/1.2.3.4:443")));
    // With an empty host the description leaves out both the host and the slash after it.
    EXPECT_TRUE(descriptions.contains(QStringLiteral("tcp://1.2.3.4:443")));
    // The text property holds the tags whatever the format, so the description alone does not
    // prove that they are drawn literally; the plain format does.
    EXPECT_EQ(named("rowDescription").first()->property("textFormat").toInt(), int(Qt::PlainText));
    shoot("connections-light.png");
    expectDrawn();
    setTheme(ThemeMode::dark);
    shoot("connections-dark.png");
    // Back to light after each dark picture, so that the next steps start from the same theme.
    setTheme(ThemeMode::light);

    // A chain chip adds its name once and keeps the connections through it.
    QQuickItem* chip = nullptr;
    // JP 02 is in the chain of c2 alone, so its keyword must leave one row. Proxy would leave two,
    // as c1 goes through it as well.
    for (QQuickItem* c : named("chainChip")) {
        if (c->property("label").toString() == QStringLiteral("JP 02")) {
            chip = c;
        }
    }
    ASSERT_NE(chip, nullptr);
    QPointer<QQuickItem> jp = chip;
    clickItem(chip);
    ASSERT_TRUE(until([&] { return named("rowDescription").size() == 1; }));
    QQuickItem* scaffold = named("connectionsScaffold").value(0);
    ASSERT_NE(scaffold, nullptr);
    EXPECT_EQ(scaffold->property("keywords").toStringList(), QStringList{"JP 02"});
    clickItem(named("chainChip").last());
    EXPECT_TRUE(until([&] { return scaffold->property("keywords").toStringList() == QStringList{"JP 02"}; }));

    // A search typed in the bar.
    QMetaObject::invokeMethod(scaffold, "startSearch");
    type("tcp");
    // Waiting for the field's own text shows that the keys arrived there before the rows are
    // counted.
    ASSERT_TRUE(until([&] { return scaffold->findChild<QQuickItem*>(QStringLiteral("searchField"))->property("text").toString() == QStringLiteral("tcp"); }));
    // All three records are tcp, so the search alone would show three rows; one row means that the
    // JP 02 keyword still applies beside it.
    EXPECT_EQ(named("rowDescription").size(), 1);
    shoot("connections-search-light.png");
    setTheme(ThemeMode::dark);
    shoot("connections-search-dark.png");
    setTheme(ThemeMode::light);
    QMetaObject::invokeMethod(scaffold, "handleExitSearching");
    // The keyword is what cut the list to one row, so it has to go before all three can return.
    scaffold->setProperty("keywords", QStringList{});
    ASSERT_TRUE(until([&] { return named("rowDescription").size() == 3; }));

    // The detail sheet of the first row, a side sheet at most 360 wide.
    clickItem(named("rowSource").first());
    // Positions read during the slide would be those of a moving sheet, so the wait also covers
    // the animation.
    ASSERT_TRUE(until([&] { return showing("trackerInfoDetail") && !animating(); }));
    QQuickItem* sheet = part("trackerInfoDetail");
    EXPECT_EQ(part("trackerInfoDetail")->findChild<QQuickItem*>(QStringLiteral("appBarTitle"))->property("text").toString(),
              QStringLiteral("Connection details"));
    const QRectF sheetArea = sheet->mapRectToScene(sheet->boundingRect());
    EXPECT_LE(sheetArea.width(), 360);
    // The sheet ends at the window's right edge, with a pixel allowed for rounding; the mirrored
    // case below checks the left edge in the same way.
    EXPECT_GE(sheetArea.right(), window->width() - 1);
    QStringList labels;
    QStringList values;
    for (QQuickItem* label : named("detailLabel")) {
        labels << label->property("text").toString();
    }
    for (QQuickItem* value : named("detailValue")) {
        values << value->property("text").toString();
        // A value must be selectable, so that the user can copy it out of the sheet.
        EXPECT_TRUE(value->property("selectByMouse").toBool());
    }
    EXPECT_EQ(labels.first(), QStringLiteral("Creation time"));
    EXPECT_TRUE(values.contains(QStringLiteral("GEOIP(CN)")));
    EXPECT_TRUE(values.contains(QStringLiteral("fakeIp")));
    shoot("connection-detail-light.png");
    setTheme(ThemeMode::dark);
    shoot("connection-detail-dark.png");
    setTheme(ThemeMode::light);
    QMetaObject::invokeMethod(part("dialogHost"), "popToFirst");
    // The sheet has to be gone completely before the next click, which is meant for the page
    // beneath it.
    ASSERT_TRUE(until([&] { return !showing("trackerInfoDetail") && !animating(); }));

    // Persian: mirrored, the sheet from the left.
    setLocale(QStringLiteral("fa"));
    // The sheet takes its side from the layout direction, so the mirroring must have arrived
    // before it is opened.
    ASSERT_TRUE(until([&] { return frameModel()->property("mirrored").toBool(); }));
    shoot("connections-fa.png");
    clickItem(named("rowSource").first());
    ASSERT_TRUE(until([&] { return showing("trackerInfoDetail") && !animating(); }));
    // Looked up again because the earlier sheet was closed and the old pointer may no longer be
    // valid.
    sheet = part("trackerInfoDetail");
    EXPECT_LE(sheet->mapRectToScene(sheet->boundingRect()).left(), 1);
    shoot("connection-detail-fa.png");
    setTheme(ThemeMode::dark);
    shoot("connection-detail-fa-dark.png");
    QMetaObject::invokeMethod(part("dialogHost"), "popToFirst");
    ASSERT_TRUE(until([&] { return !showing("trackerInfoDetail") && !animating(); }));
    setLocale(QStringLiteral("en"));
    setTheme(ThemeMode::light);

    // Nothing from the core: the empty state, and the sweep still asks the core.
    connectionsAnswer({});
    // Only the core's answer has changed and nothing notifies the page; the change shows once the
    // advancing clock has made the page ask again.
    ASSERT_TRUE(until([&] { return showing("trackerInfoEmpty"); }));
    EXPECT_EQ(part("trackerInfoEmpty")->findChild<QQuickItem*>(QStringLiteral("nullLabel"))->property("text").toString(),
              QStringLiteral("No Connections yet"));
    shoot("connections-empty-light.png");
    setTheme(ThemeMode::dark);
    shoot("connections-empty-dark.png");
    clickItem(part("closeAllConnections"));
    EXPECT_TRUE(app.core().waitForRequests("closeConnections", 1));
}

TEST_F(TrafficPagesWindowTest, RequestsFollowTheNewestUntilTheUserScrolls) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    // The requests page has no place on the rail: pushed over the dashboard here.
    QQmlComponent requestsPage(&engine);
    // The source is inline with an empty URL, so there is no folder to resolve relative imports
    // against and the view must come from a named module.
    requestsPage.setData("import QtQuick\nimport Vemra.Pages.Connections\nRequestsView { objectName: \"requestsView\" }", QUrl());
    ASSERT_TRUE(requestsPage.isReady()) << requestsPage.errorString().toStdString();
    QObject* navigator = part("pageNavigator_dashboard");
    ASSERT_NE(navigator, nullptr);
    const QVariantMap properties{{QStringLiteral("pages"), frameModel()->property("connectionsPages")}};
    // Untyped parameters of a QML function are QVariants to invokeMethod, so each argument is
    // wrapped as one, the component pointer and the empty last argument included.
    QMetaObject::invokeMethod(navigator, "push", Q_ARG(QVariant, QVariant::fromValue<QObject*>(&requestsPage)),
                              Q_ARG(QVariant, properties),
                              Q_ARG(QVariant, QStringLiteral("requests")), Q_ARG(QVariant, QVariant()));
    ASSERT_TRUE(until([&] { return showing("requestsView") && !animating(); }));

    // None yet: the empty state with the following button.
    EXPECT_TRUE(showing("trackerInfoEmpty"));
    EXPECT_EQ(part("trackerInfoEmpty")->findChild<QQuickItem*>(QStringLiteral("nullLabel"))->property("text").toString(),
              QStringLiteral("No Requests yet"));
    EXPECT_TRUE(showing("followFab"));
    shoot("requests-empty-light.png");
    setTheme(ThemeMode::dark);
    shoot("requests-empty-dark.png");
    setTheme(ThemeMode::light);

    const WallTime now = clock().now();
    auto& requests = cells().notifier(requestsProvider);
    // Arrival and start time run in opposite directions: r0 starts now and r29, added last, starts
    // 29 seconds earlier. With r29 expected on top, the order must come from arrival and not from
    // the start time.
    for (int i = 0; i < 30; ++i) {
        requests.addRequest(record(QStringLiteral("r%1").arg(i), QStringLiteral("r%1.example.com").arg(i),
                                   {QStringLiteral("Proxy"), QStringLiteral("HK 01")}, now - seconds(i)));
    }
    QQuickItem* list = part("trackerInfoList");
    // The newest is the top row and the view stands at it.
    ASSERT_TRUE(until([&] { return topRow(list) == QStringLiteral("tcp://r29.example.com/1.2.3.4:443") && !animating(); }));
    // The block icon stands for following, vertical_align_top for a view that the user has moved
    // away.
    EXPECT_EQ(part("fabIcon")->property("name").toString(), QStringLiteral("block"));
    shoot("requests-light.png");
    expectDrawn();
    setTheme(ThemeMode::dark);
    shoot("requests-dark.png");
    setTheme(ThemeMode::light);

    // A drag by the user stops following: the align-to-top icon, and new records leave the view.
    const QPoint middle = list->mapRectToScene(list->boundingRect()).center().toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, middle);
    // Twenty moves of 10 pixels carry the press past the drag threshold as a real drag would, and
    // pull the content up, away from the newest row.
    for (int dy = 10; dy <= 200; dy += 10) {
        QTest::mouseMove(window, middle - QPoint(0, dy));
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, middle - QPoint(0, 200));
    ASSERT_TRUE(until([&] { return part("fabIcon") && part("fabIcon")->property("name").toString() == QStringLiteral("vertical_align_top") && !animating(); }));
    // A flick can run on after the release, so the position is noted only once the list is at
    // rest.
    ASSERT_TRUE(until([&] { return !list->property("moving").toBool(); }));
    const QString held = topRow(list);
    const double heldAt = rowY(held);
    requests.addRequest(record(QStringLiteral("r30"), QStringLiteral("r30.example.com"), {QStringLiteral("Proxy")}, now));
    // The count proves that the new record has reached the list; without it an unmoved view would
    // prove nothing.
    ASSERT_TRUE(until([&] { return list->property("count").toInt() == 31; }));
    ASSERT_TRUE(until([&] { return !animating(); }, seconds(1)));
    EXPECT_EQ(topRow(list), held);
    // The new row went in above the held one, so an equal position means that the view made up for
    // the added height exactly.
    EXPECT_EQ(rowY(held), heldAt);

    // The button resumes following and goes to the newest.
    clickItem(part("followFab"));
    ASSERT_TRUE(until([&] {
        return part("fabIcon")->property("name").toString() == QStringLiteral("block") && !animating() &&
               topRow(list) == QStringLiteral("tcp://r30.example.com/1.2.3.4:443");
    }));
}

TEST_F(TrafficPagesWindowTest, LogRowsInTheirColoursWithMarkupShownLiterally) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    // The updater receives a copy and returns it changed, so the other settings keep their values.
    cells().notifier(appSettingProvider).update([](AppSettingProps p) {
        p.openLogs = true;
        return p;
    });
    auto& logs = cells().notifier(logsProvider);
    // The first two entries carry the same time, so their order can only come from the order in
    // which they are added. The error goes in last and is the newest.
    logs.addLog(Log{LogLevel::warning, QStringLiteral("[CORE] slow handshake with HK 01"), QStringLiteral("2026-12-13 09:05:00")});
    logs.addLog(Log{LogLevel::debug, QStringLiteral("[CORE] dns cache hit"), QStringLiteral("2026-12-13 09:05:00")});
    logs.addLog(Log{LogLevel::error, QStringLiteral("<b>x</b>"), QStringLiteral("2026-12-13 09:05:01")});
    controller().common().toPage(PageLabel::logs);
    ASSERT_TRUE(until([&] { return showing("logsView") && !animating(); }));
    // Entries added while the page was being made arrive with its next update; the short list
    // stands at the top, the newest first, from the frame that shows them on.
    ASSERT_TRUE(until([&] { return named("logPayload").size() >= 3; }));
    QQuickItem* logList = part("logList");
    ASSERT_NE(logList, nullptr);
    // Measured from the parent, the area the list is laid out in, because the list itself may be
    // shorter than that area.
    const double listTop = logList->parentItem()->mapToScene({0, 0}).y();
    EXPECT_EQ(logList->mapToScene({0, 0}).y(), listTop);
    // A list that does not fill the page is only as tall as its rows, which keeps them from being
    // laid out against the bottom.
    EXPECT_EQ(logList->height(), logList->property("contentHeight").toDouble());
    double newestY = -1;
    for (QQuickItem* payload : named("logPayload")) {
        if (payload->property("text").toString() == QStringLiteral("<b>x</b>")) {
            newestY = payload->mapToScene({0, 0}).y();
        }
        EXPECT_GE(payload->mapToScene({0, 0}).y(), listTop);
    }
    // The payload text starts 12 below the top of its row, so only the topmost row can satisfy
    // this: with the list at 56 it must stand at 68. If the entry was not found, the value is
    // still -1 and the check fails.
    EXPECT_EQ(newestY, listTop + 12);
    ASSERT_TRUE(until([&] { return !animating(); }));
    shoot("logs-light.png");
    QQuickItem* marked = nullptr;
    QQuickItem* warned = nullptr;
    for (QQuickItem* payload : named("logPayload")) {
        if (payload->property("text").toString() == QStringLiteral("<b>x</b>")) {
            marked = payload;
        }
        if (payload->property("text").toString().startsWith(QStringLiteral("[CORE] slow"))) {
            warned = payload;
        }
    }
    ASSERT_NE(marked, nullptr);
    ASSERT_NE(warned, nullptr);
    EXPECT_EQ(marked->property("textFormat").toInt(), int(Qt::PlainText));
    shoot("logs-light.png");
    // The pixels are searched because the property would not show what is really drawn, and the
    // search is repeated frame by frame until the colour appears.
    EXPECT_TRUE(until([&] { return shows(marked, QColor(0xFF, 0x52, 0x52)); }));
    // Read from the property and compared exactly, without the tolerance of shows(): the base
    // colour darkened by 10.
    EXPECT_EQ(warned->property("color").value<QColor>(), darken(QColor(0xFF, 0xAB, 0x40), 10));
    expectDrawn();
    setTheme(ThemeMode::dark);
    shoot("logs-dark.png");
    // The error colour is the same in both themes, so the dark page is searched for the same
    // value.
    EXPECT_TRUE(until([&] { return shows(marked, QColor(0xFF, 0x52, 0x52)); }));
    setTheme(ThemeMode::light);

    // The level chip adds its level; the search narrows further.
    for (QQuickItem* chip : named("logLevelChip")) {
        if (chip->property("label").toString() == QStringLiteral("warning")) {
            clickItem(chip);
            // The click sets off a filter that can remove rows and their chips, so the loop ends
            // here rather than touch the remaining pointers.
            break;
        }
    }
    QQuickItem* scaffold = named("logsScaffold").value(0);
    ASSERT_NE(scaffold, nullptr);
    ASSERT_TRUE(until([&] { return scaffold->property("keywords").toStringList() == QStringList{"warning"}; }));
    // One of the three entries is a warning, so the debug and error rows must go.
    ASSERT_TRUE(until([&] { return named("logPayload").size() == 1; }));
    QMetaObject::invokeMethod(scaffold, "startSearch");
    type("handshake");
    ASSERT_TRUE(until([&] { return scaffold->findChild<QQuickItem*>(QStringLiteral("searchField"))->property("text").toString() == QStringLiteral("handshake"); }));
    // The word occurs only in the warning entry, so the search and the level keyword agree and the
    // row stays.
    EXPECT_EQ(named("logPayload").size(), 1);
    shoot("logs-search-light.png");
    setTheme(ThemeMode::dark);
    shoot("logs-search-dark.png");
    setTheme(ThemeMode::light);

    // A keyword no entry carries: the empty state.
    QMetaObject::invokeMethod(scaffold, "handleExitSearching");
    // silent is neither the level nor part of the text of the three entries added above.
    QMetaObject::invokeMethod(scaffold, "addKeyword", Q_ARG(QVariant, QStringLiteral("silent")));
    // named() returns visible items only, so a non-empty result means that the empty state is
    // really showing.
    ASSERT_TRUE(until([&] { return !named("logsEmpty").isEmpty(); }));
    EXPECT_EQ(named("logsEmpty").value(0)->findChild<QQuickItem*>(QStringLiteral("nullLabel"))->property("text").toString(),
              QStringLiteral("No Logs yet"));
    shoot("logs-empty-light.png");
    setTheme(ThemeMode::dark);
    shoot("logs-empty-dark.png");
}

}  // namespace
}  // namespace boot_test
