// The server-driven popups in the real main window on xcb: the card with a wide and a tall
// image, with text only (closable and not), and with an image only, in light and dark, and one
// in Persian. The images come from the test back end on 127.0.0.1; each picture is saved where
// VEMRA_KIT_SHOTS points, for a look.

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "qml_boot_fixture.h"
#include "account/ads_feed.h"
#include "pages/ops_popup/ops_popup_host_model.h"
#include "support/quick_items.h"
#include "support/xcb_child.h"
#include "widgets/route_stack.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

QByteArray bannerPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixelColor(x, y, QColor::fromHsv((x * 120 / width + 200) % 360, 160, 120 + y * 100 / height));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray envelope(const Json& data) { return QByteArray::fromStdString(Json{{"code", 0}, {"msg", ""}, {"data", data}}.dump()); }

class OpsPopupWindowTest : public QmlBootTest {
protected:
    void SetUp() override {
        QmlBootTest::SetUp();
        auto& files = app.backend()->files();
        files.setResponse("/img/wide.png", {.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = bannerPng(800, 400)});
        files.setResponse("/img/tall.png", {.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = bannerPng(400, 900)});
    }
    std::string image(const char* path) { return app.backend()->url(path).toString().toStdString(); }

    // The feed's next reply holds `popup` alone; the host presents it.
    void present(Json popup) {
        popup["id"] = ++nextId;
        popup["version"] = "1";
        popup["frequency"] = "every_launch";
        for (const char* key : {"title", "body", "button_text", "image_url", "link"}) {
            if (!popup.contains(key)) {
                popup[key] = "";
            }
        }
        backendGateway().setAnswer("/ads", {envelope(Json{{"mobile", {{"popups", Json::array({popup})}}}})});
        // One closable popup a day: the day is forgotten, so each shape can show.
        app.context().opsPopupClosableDay().day.clear();
        // A new generation fetches at once, whatever the gap since the last fetch.
        app.context().adsFeed().onAccountChanged();
        ASSERT_TRUE(runTask(app.context().adsFeed().refresh(), seconds(20)));
        const GatewayAdsFeed& feed = app.context().adsFeed();
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return showing("ops_popup"); }, boot_test::FRAME_STEP))
            << "loaded " << feed.loaded() << " popups " << feed.popups().size() << " replies " << feed.replies()
            << " ads calls " << adsCalls() << "\n"
            << app.logLines().filter(QStringLiteral("ops-popup")).join(u'\n').toStdString();
        ASSERT_TRUE(advanceUntil(seconds(2), [&] {
            return app.logLines().contains(QStringLiteral("[ops-popup] displayed ") + QString::number(nextId) + QStringLiteral("@1"));
        }, boot_test::FRAME_STEP)) << app.logLines().join(u'\n').toStdString();
        advanceUntil(milliseconds(400), [] { return false; }, boot_test::FRAME_STEP);
        // The card draws on any scene graph: its area is not blank, and its surface shows around
        // its texts.
        EXPECT_TRUE(drawnAt("ops_popup"));
        if (!popup["title"].get<std::string>().empty() || !popup["body"].get<std::string>().empty()) {
            const QColor surface = part("ops_popup")->childItems().first()->property("color").value<QColor>();
            EXPECT_TRUE(holdsColour(pictureOf("ops_popup"), surface, 6)) << surface.name().toStdString();
        }
    }
    // Takes the card off through its host.
    void dismiss() {
        QObject* host = app.context().dialogService().hasNavigator() ? part("opsPopupHost") : nullptr;
        ASSERT_NE(host, nullptr);
        QObject* routes = host->property("routes").value<QObject*>();
        auto* stack = qobject_cast<RouteStack*>(routes);
        ASSERT_NE(stack, nullptr);
        stack->remove(stack->topId());
        ASSERT_TRUE(advanceUntil(seconds(2), [&] { return !showing("ops_popup"); }, boot_test::FRAME_STEP));
    }
    long adsCalls() {
        const auto calls = backendGateway().calls();
        return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.path.endsWith("/ads"); });
    }
    QRectF sceneRect(const char* name) {
        QQuickItem* item = part(name);
        return item->mapRectToScene(item->boundingRect());
    }

    int nextId = 100;

    // The card's shapes with an image in `theme`, each picture named with `suffix`.
    void shootImageShapes(ThemeMode theme, const std::string& suffix) {
        setTheme(theme);
        ASSERT_NO_FATAL_FAILURE(present({{"closable", true}, {"image_url", image("/img/wide.png")}, {"title", "Spring sale"},
                                         {"body", "Every plan is 30% off until Sunday. Faster nodes, more traffic."},
                                         {"button_text", "See plans"}, {"link", "app://store"}}));
        EXPECT_NEAR(sceneRect("ops_popup").width(), 400, 0.5);
        EXPECT_NEAR(sceneRect("ops_popup_image").height(), 200, 0.5);
        EXPECT_TRUE(showing("ops_popup_close"));
        shoot(("ops-popup-wide" + suffix).c_str());
        ASSERT_NO_FATAL_FAILURE(dismiss());

        ASSERT_NO_FATAL_FAILURE(present({{"closable", true}, {"image_url", image("/img/tall.png")}, {"title", "New nodes"},
                                         {"body", "Tokyo and Frankfurt are live."}, {"link", "https://vemra.test/news"}}));
        EXPECT_FALSE(showing("ops_popup_button"));
        shoot(("ops-popup-tall" + suffix).c_str());
        ASSERT_NO_FATAL_FAILURE(dismiss());

        ASSERT_NO_FATAL_FAILURE(present({{"closable", true}, {"image_url", image("/img/wide.png")}, {"link", "app://store"}}));
        shoot(("ops-popup-image-only" + suffix).c_str());
        ASSERT_NO_FATAL_FAILURE(dismiss());
    }
    // The card's text shapes, closable and not.
    void shootTextShapes(ThemeMode theme, const std::string& suffix) {
        setTheme(theme);
        ASSERT_NO_FATAL_FAILURE(present({{"closable", true}, {"title", "Maintenance tonight"},
                                         {"body", "Some nodes restart between 02:00 and 03:00. Connections move on their own."}}));
        EXPECT_FALSE(showing("ops_popup_image"));
        shoot(("ops-popup-text-closable" + suffix).c_str());
        ASSERT_NO_FATAL_FAILURE(dismiss());

        ASSERT_NO_FATAL_FAILURE(present({{"closable", false}, {"title", "Update required"},
                                         {"body", "This version stops working next week."}, {"button_text", "Update now"},
                                         {"link", "app://update"}}));
        EXPECT_FALSE(showing("ops_popup_close"));
        shoot(("ops-popup-text-fixed" + suffix).c_str());
        ASSERT_NO_FATAL_FAILURE(dismiss());
    }
    void enter() {
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    }
};

// The text cards and the Persian one in a suite of their own, which runs beside the first.
class OpsPopupTextWindowTest : public OpsPopupWindowTest {};

// Each case boots its own window: the xcb child has 90 s.
TEST_F(OpsPopupWindowTest, TheCardWithAnImageInLight) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    ASSERT_NO_FATAL_FAILURE(shootImageShapes(ThemeMode::light, "-light.png"));
}

TEST_F(OpsPopupWindowTest, TheCardWithAnImageInDark) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    ASSERT_NO_FATAL_FAILURE(shootImageShapes(ThemeMode::dark, "-dark.png"));
}

TEST_F(OpsPopupTextWindowTest, TheTextCardInLightAndDark) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    ASSERT_NO_FATAL_FAILURE(shootTextShapes(ThemeMode::light, "-light.png"));
    ASSERT_NO_FATAL_FAILURE(shootTextShapes(ThemeMode::dark, "-dark.png"));
}

TEST_F(OpsPopupTextWindowTest, TheCardInPersian) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enter());
    setLocale(QStringLiteral("fa"));
    ASSERT_NO_FATAL_FAILURE(present({{"closable", true}, {"image_url", image("/img/wide.png")}, {"title", "حراج بهاری"},
                                     {"body", "همه طرح‌ها تا یکشنبه ۳۰٪ تخفیف دارند."}, {"button_text", "دیدن طرح‌ها"},
                                     {"link", "app://store"}}));
    // The close button stands at the top end: the left in Persian.
    EXPECT_LT(sceneRect("ops_popup_close").center().x(), sceneRect("ops_popup").center().x());
    shoot("ops-popup-wide-fa.png");
}

}  // namespace
}  // namespace boot_test
