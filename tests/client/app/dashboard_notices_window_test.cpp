// The dashboard's notices drawn in the real window on xcb: the check-in card in each state, the
// ad page counting down and failed, the smart-switch toast, both hint banners and the set-up
// and loading cards, in light and dark, and the card with a banner in Persian. Saves each
// picture where VEMRA_KIT_SHOTS points, for a look.

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <algorithm>

#include "qml_boot_fixture.h"
#include "account/daily_checkin.h"
#include "pages/dashboard/notice_models.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"
#include "widgets/kit_network_access.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
// The page lies in the test's own QML directory and takes its cards as a property, so the set-up
// cards can be drawn without bringing a real client into each phase.
const QString SETUP_CARDS_PAGE = QStringLiteral(VEMRA_APP_TEST_QML_DIR "/ProvisioningCardsPage.qml");

// 524,288,000 is 500 × 1024 × 1024, which the headline must show as "500 MB".
const Json CHECKIN_OPEN{{"enabled", true}, {"checked_in_today", false}, {"streak", 2}, {"next_reward_bytes", 524'288'000}};
// 1,073,741,824 is 1024³, shown as "1 GB"; the streak of 3 becomes "3-day streak" in the same
// headline.
const Json CHECKIN_CLAIMED{{"enabled", true}, {"checked_in_today", true}, {"streak", 3}, {"reward_bytes", 1'073'741'824}};
// Today is still unclaimed here, but the granted bytes equal the cap (100 of 100), and that alone
// has to give the limit headline.
const Json CHECKIN_CAPPED{{"enabled", true}, {"checked_in_today", false}, {"period_granted_bytes", 100}, {"period_cap_bytes", 100}};

// Wraps `data` as the back end answers: code 0 in the answers meant to succeed, 5000 for the
// failing claim. A default Json() is sent as null data.
QByteArray checkinEnvelope(qint64 code, const Json& data) {
    return QByteArray::fromStdString(Json{{"code", code}, {"msg", ""}, {"data", data}}.dump());
}

// Encodes a plain 320 × 200 picture in memory, so the ad needs no file on disk.
QByteArray adImagePng() {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(0x2864DC));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Whether `image` holds a pixel within a small distance of `color`.
bool holdsNearColour(const QImage& image, const QColor& color, const QRect& within) {
    // QRect's bottom() and right() are the last row and column inside it, hence <=. An empty
    // rectangle gives false without reading a pixel. The rectangle counts image pixels while
    // callers pass scene coordinates, so the two agree at a device pixel ratio of 1.
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are summed: 4 + 4 + 4 = 12 still matches, 13 in one
            // channel alone does not. Alpha is not compared.
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) <= 12) {
                return true;
            }
        }
    }
    return false;
}

// Drives the real window from two sides: back end answers decide what the check-in card loads, and
// provider cells and global state decide connection, toast and banners. A test calls startHome
// first, since the other helpers look up items of the home page.
class NoticesWindowTest : public QmlBootTest {
protected:
    // Back end answers come first, then the window, then the home page, so that the first check-in
    // status the card loads is already `status`.
    void startHome(const Json& status) {
        // The screens' images, as the client loads them: direct, trusting the deployment's
        // anchors (the test CA); the factory outlives every engine.
        static KitNetworkAccess access([](const QUrl&) { return QStringLiteral("DIRECT"); },
                                       QList<QSslCertificate>(app.context().deployment().extraCaCertificates.begin(),
                                                              app.context().deployment().extraCaCertificates.end()));
        // The engine has to know the factory before it loads QML that fetches images, so this
        // stands ahead of startWindow.
        engine.setNetworkAccessManagerFactory(&access);
        backendGateway().setAnswer("/config", {checkinEnvelope(0, Json{{"guest_mode", true}, {"checkin_enabled", true}})});
        setStatus(status);
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
        // The traffic bar's parent fades in; a picture taken before its opacity reaches 1.0 would
        // show a half-drawn page.
        ASSERT_TRUE(advanceUntil(seconds(2), [&] { return part("trafficBar")->parentItem()->opacity() == 1.0; },
                                 boot_test::FRAME_STEP));
        ASSERT_TRUE(waitUntil([&] { return part("dailyCheckinCard")->height() > 0; }))
            << app.logLines().join(u'\n').toStdString();
    }
    // Changes only what the back end will answer. The card on screen keeps its state until
    // something makes it ask again, which the ad page test relies on.
    void setStatus(const Json& status) { backendGateway().setAnswer("/checkin/status", {checkinEnvelope(0, status)}); }
    QObject* card() { return part("dailyCheckinCard")->property("model").value<QObject*>(); }
    QString headline() { return part("checkinHeadline")->property("text").toString(); }
    // The card loads again (as on a claim made elsewhere) and shows `headlineText`.
    void reloadTo(const Json& status, const QString& headlineText) {
        // The answer is replaced before the signal rises; the other way round the card could load
        // the old status.
        setStatus(status);
        cells().notifier(dailyCheckinChanged).rise();
        // If the headline already reads `headlineText`, this returns at once, so it proves a
        // reload only when the text was different before.
        ASSERT_TRUE(waitUntil([&] { return headline() == headlineText; })) << headline().toStdString();
    }
    // Sets the run time and the core status together, so the screen does not see a running client
    // with a disconnected core. A null run time means not connected.
    void setRunning(bool running, CoreStatus core) {
        cells().notifier(runTimeProvider).setValue(running ? std::optional<qint64>(60000) : std::nullopt);
        setCoreStatus(cells(), core, app.context().print());
    }
    // Lets the animations end, saves the picture, then checks a fresh grab for content.
    void shootAndCheck(const std::string& name) {
        // The size and colour behaviours (up to 400 ms) run on the manual clock.
        advanceUntil(milliseconds(400), [] { return false; }, boot_test::FRAME_STEP);
        shoot(name.c_str());
        const QImage shot = window->grabWindow();
        // A blank or one-coloured frame has the same colour in the corner and the centre and fails
        // here.
        EXPECT_NE(shot.pixelColor(4, 4), shot.pixelColor(shot.width() / 2, shot.height() / 2)) << name;
    }
    // The item's rectangle in window coordinates, rounded to whole pixels.
    QRect sceneRect(const char* name) {
        QQuickItem* item = part(name);
        return item->mapRectToScene(item->boundingRect()).toRect();
    }
};

TEST_F(NoticesWindowTest, TheCheckInCardInEachStateAndItsAdPage) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome(CHECKIN_OPEN));
    for (const auto& [theme, name] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        SCOPED_TRACE(name);
        setTheme(theme);
        const std::string suffix = std::string("-") + name + ".png";
        setRunning(false, CoreStatus::disconnected);
        ASSERT_NO_FATAL_FAILURE(reloadTo(CHECKIN_OPEN, QStringLiteral("Daily reward · 500 MB")));
        shootAndCheck("checkin-claimable" + suffix);

        setRunning(true, CoreStatus::connected);
        ASSERT_NO_FATAL_FAILURE(reloadTo(CHECKIN_CLAIMED, QStringLiteral("Claimed today 1 GB · 3-day streak")));
        EXPECT_EQ(part("checkinButtonLabel")->property("text").toString(), QStringLiteral("Claimed"));
        shootAndCheck("checkin-claimed" + suffix);

        setRunning(false, CoreStatus::disconnected);
        // The status is still the claimed one and nothing is reloaded: the disconnect alone must
        // turn "Claimed" into "Connect now".
        ASSERT_TRUE(waitUntil([&] { return part("checkinButtonLabel")->property("text").toString() == QStringLiteral("Connect now"); }));
        shootAndCheck("checkin-connect-now" + suffix);

        ASSERT_NO_FATAL_FAILURE(reloadTo(CHECKIN_CAPPED, QStringLiteral("Reward limit reached")));
        shootAndCheck("checkin-limited" + suffix);

        // A claim the back end fails.
        ASSERT_NO_FATAL_FAILURE(reloadTo(CHECKIN_OPEN, QStringLiteral("Daily reward · 500 MB")));
        // Queued before the click, since the click sends the claim.
        backendGateway().queueAnswer("/checkin/do", {checkinEnvelope(5000, Json())});
        click("checkinButton");
        ASSERT_TRUE(waitUntil([&] {
            return part("checkinSubtitle")->property("text").toString() == QStringLiteral("Could not claim. Try again shortly");
        }));
        shootAndCheck("checkin-failed" + suffix);
    }

    // The ad page: counting down, then one whose image fails.
    setTheme(ThemeMode::light);
    const QUrl image = app.backend()->url("/ad.png");
    app.backend()->addRule({.match = {.path = QByteArray("/ad.png")},
                            .reply = test_backend::Reply::status(200, adImagePng(), {{"content-type", "image/png"}})});
    app.backend()->addRule({.match = {.path = QByteArray("/missing.png")}, .reply = test_backend::Reply::status(404)});
    // Only the path is swapped, so both ad addresses keep the scheme, host and port of the test
    // back end.
    const auto adStatus = [&](const QString& path) {
        QUrl url = image;
        url.setPath(path);
        return Json{{"enabled", true}, {"checked_in_today", false},
                    {"ad", {{"kind", "house_image"}, {"id", 7}, {"seconds", 5}, {"image", url.toString().toStdString()}}}};
    };
    for (const auto& [path, name] : {std::pair{"/ad.png", "counting"}, std::pair{"/missing.png", "failed"}}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(reloadTo(CHECKIN_OPEN, QStringLiteral("Daily reward · 500 MB")));
        // Set without a reload: the card still offers a plain claim, and the ad must come from the
        // status read after the click.
        setStatus(adStatus(QString::fromLatin1(path)));
        click("checkinButton");
        ASSERT_TRUE(waitUntil([&] { return showing("adContinue"); })) << app.logLines().join(u'\n').toStdString();
        // `name` is a plain char pointer, so the string_view makes this compare text and not
        // addresses. The 5 is the ad's "seconds" value.
        const QString expected = std::string_view(name) == "counting" ? QStringLiteral("Claim in 5 s") : QStringLiteral("Continue check-in");
        ASSERT_TRUE(waitUntil([&] { return part("adContinueText")->property("text").toString() == expected; }, seconds(20)))
            << part("adContinueText")->property("text").toString().toStdString();
        shootAndCheck(std::string("checkin-ad-") + name + "-light.png");
        // Searched below the ad view, so a back button of another page cannot be picked.
        QQuickItem* back = findNamedItem(part("checkinAdView"), QStringLiteral("backButton"));
        ASSERT_NE(back, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {}, back->mapRectToScene(back->boundingRect()).center().toPoint());
        // The next pass clicks the same button, so the page must be gone and the button enabled
        // again.
        ASSERT_TRUE(waitUntil([&] { return !showing("adContinue") && card()->property("buttonEnabled").toBool(); }));
    }
}

TEST_F(NoticesWindowTest, TheToastTheBannersAndTheSetUpCards) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startHome(CHECKIN_OPEN));
    GlobalState& global = app.context().global();
    for (const auto& [theme, name] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        SCOPED_TRACE(name);
        setTheme(theme);
        const std::string suffix = std::string("-") + name + ".png";

        global.connectSwitchInfo = ConnectSwitchInfo{QStringLiteral("Tokyo 1"), QStringLiteral("Tokyo 2"), false};
        ASSERT_TRUE(advanceUntil(milliseconds(600), [&] { return part("smartSwitchToastCard")->opacity() == 1.0; }, boot_test::FRAME_STEP));
        // Plain shoot, not shootAndCheck: no further 400 ms pass between full opacity and the
        // colour check.
        shoot(("toast" + suffix).c_str());
        const QColor expected = notices::toastColours(theme == ThemeMode::dark).card;
        // The 20 pixel inset keeps the card's edges out: 300 × 80 becomes 260 × 40. A card under
        // 40 pixels in either direction would leave nothing to search and fail.
        EXPECT_TRUE(holdsNearColour(window->grabWindow(), expected, sceneRect("smartSwitchToastCard").adjusted(20, 20, -20, -20)));
        global.connectSwitchInfo = std::nullopt;

        global.dataStuckHint = true;
        global.enhancedHint = true;
        // Over 40 pixels only shows that the banner is opening; shootAndCheck then lets it finish.
        ASSERT_TRUE(advanceUntil(milliseconds(600), [&] { return part("enhancedBanner")->height() > 40; }, boot_test::FRAME_STEP));
        shootAndCheck("banners" + suffix);
        // With every banner shown the traffic row stays within reach: the column scrolls to it.
        QQuickItem* scroller = part("dashboardScroller");
        // Scrolls to the end: content of 900 in a view of 600 gives 300, and content shorter than
        // the view gives 0 instead of a negative offset.
        scroller->setProperty("contentY", std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height()));
        ASSERT_TRUE(nextFrame());
        EXPECT_LE(sceneRect("trafficBar").bottom(), window->height());
        EXPECT_GE(sceneRect("trafficBar").top(), sceneRect("dashboardScroller").top());
        scroller->setProperty("contentY", 0.0);
        global.dataStuckHint = false;
        global.enhancedHint = false;
    }

    // Persian: the card's texts stay English, the frame mirrors.
    setTheme(ThemeMode::light);
    setLocale(QStringLiteral("fa"));
    global.dataStuckHint = true;
    ASSERT_TRUE(advanceUntil(milliseconds(600), [&] { return part("dataStuckBanner")->height() > 40; }, boot_test::FRAME_STEP));
    ASSERT_TRUE(waitUntil([&] { return headline() == QStringLiteral("Daily reward · 500 MB"); }));
    shootAndCheck("checkin-banner-fa-light.png");
    setLocale(std::nullopt);
    global.dataStuckHint = false;

    // The set-up card's three phases and the loading card.
    std::vector<std::unique_ptr<ProvisioningCardModel>> models;
    // The list carries bare pointers; `models` owns the objects and must outlive the page that
    // shows them.
    QVariantList cards;
    for (const auto phase : {notices::ProvisionPhase::active, notices::ProvisionPhase::slow, notices::ProvisionPhase::ready}) {
        models.push_back(std::make_unique<ProvisioningCardModel>(app.context().localizations(), clock(), phase));
        cards.append(QVariant::fromValue(static_cast<QObject*>(models.back().get())));
    }
    // The models were given this clock when built, so each card is drawn at least 1.9 s after its
    // creation.
    clock().advance(milliseconds(1900));
    PageRequest request{QUrl::fromLocalFile(SETUP_CARDS_PAGE), {{QStringLiteral("cards"), cards}}, QStringLiteral("setUpCards")};
    // The push is started and not waited for, because the page stays open while both themes are
    // drawn.
    auto page = launchTask(app.context().dialogService().push(request));
    ASSERT_TRUE(waitUntil([&] { return showing("bootstrapCard"); })) << app.logLines().join(u'\n').toStdString();
    for (const auto& [theme, name] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
        setTheme(theme);
        shootAndCheck(std::string("setup-cards-") + name + ".png");
    }
}

}  // namespace
}  // namespace boot_test
