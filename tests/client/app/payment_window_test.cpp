// The payment page and the live-support chat drawn on xcb in the main window: the page awaited
// (web tab without a runtime, QR tab), received and stopped, then settled; the chat page opened
// from the dashboard without a runtime. Light and dark. Saves each picture where VEMRA_KIT_SHOTS
// points, for a look. The engine's own view is drawn by the web tests, which start it.

#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickItemGrabResult>
#include <QtQuick/QQuickWindow>

// Texts as UTF-8, as the client reads them: one form of the library's inline text() per program.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "qml_boot_fixture.h"
#include "account/panel_api.h"
#include "common/async/detached.h"
#include "pages/store/payment_page.h"
#include "platform/fake/fake_url_launcher.h"
#include "platform/fake/fake_web_view_runtime.h"
#include "support/xcb_child.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
const QString PAY_ADDRESS = QStringLiteral("https://pay.vemra.test/checkout/T1?session=c2Vzc2lvbg");

QByteArray orderEnvelope(const Json& data) {
    return QByteArray::fromStdString(Json{{"code", 0}, {"msg", ""}, {"data", data}}.dump());
}

// What the QR item shows, read back as a phone would.
QString decodedQr(QQuickItem* item) {
    const QSharedPointer<QQuickItemGrabResult> grab = item->grabToImage();
    if (!grab || !waitUntil([&] { return !grab->image().isNull(); })) {
        return {};
    }
    const QImage image = grab->image().convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                int(image.bytesPerLine()));
    const ZXing::Result result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

class PaymentWindowTest : public QmlBootTest {
protected:
    // Every check from now on finds `data`, however many the window's resumes start.
    void answer(const Json& data) { app.backend()->gateway().setAnswer("/order/check", {orderEnvelope(data)}); }
    // A press while a silent check runs (the window's resume) does nothing: presses the main
    // button until `done` holds.
    bool pressUntil(const std::function<bool()>& done) {
        return waitUntil([&] {
            if (QQuickItem* button = part("paymentMainButton")) {
                QMetaObject::invokeMethod(button, "clicked");
            }
            return done();
        }, seconds(10));
    }
    QString text(const char* name) {
        QQuickItem* item = part(name);
        return item ? item->property("text").toString() : QString();
    }
    qsizetype checks() {
        const QList<test_backend::SigningGateway::Call> calls = app.backend()->gateway().calls();
        return std::count_if(calls.begin(), calls.end(), [](const auto& call) {
            return call.path == QByteArray(test_backend::SigningGateway::BASE_PATH) + "/order/check";
        });
    }
};

TEST_F(PaymentWindowTest, ThePaymentPageAndTheChatInLightAndDark) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(enterHome(boot_test::FRAME_STEP));
    FakeWebViewRuntime& runtime = *app.fakes().webViewRuntime;
    runtime.installedVersion.reset();

    for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
        const std::string suffix = theme == ThemeMode::light ? "-light.png" : "-dark.png";
        SCOPED_TRACE(suffix);
        setTheme(theme);
        // Shared with the wait, which may end with the window after a failure.
        const auto result = std::make_shared<std::optional<std::optional<bool>>>();
        const auto keep = [](QCoro::Task<std::optional<bool>> task,
                             std::shared_ptr<std::optional<std::optional<bool>>> into) -> QCoro::Task<void> {
            *into = co_await std::move(task);
        };
        const qsizetype before = checks();
        answer(Json{{"status", 0}, {"payment_state", "pending"}});
        detached(keep(PaymentPage::show(app.context().paymentPageServices(),
                                        PaymentPageInputs{.paymentUrl = PAY_ADDRESS,
                                                          .tradeNo = QStringLiteral("T1"),
                                                          .amount = QStringLiteral("USD 12.05"),
                                                          .walletApplied = QStringLiteral("USD 3.00"),
                                                          .walletBalance = QStringLiteral("USD 0.00"),
                                                          .paymentState = QStringLiteral("pending")}),
                      result));
        ASSERT_TRUE(waitUntil([&] { return !animating() && showing("paymentPage"); }));
        ASSERT_TRUE(waitUntil([&] { return checks() > before; }, seconds(10)))
            << "the first frame's check\n" << [&] {
                   std::string paths;
                   for (const auto& call : app.backend()->gateway().calls()) paths += call.path.toStdString() + "\n";
                   return paths;
               }();
        EXPECT_EQ(text("paymentOrderNumber"), QStringLiteral("Order #T1"));
        EXPECT_EQ(text("paymentAmount"), QStringLiteral("Amount due: USD 12.05"));
        EXPECT_EQ(text("paymentMainButton"), QStringLiteral("I've paid"));
        EXPECT_FALSE(showing("paymentBanner"));
        ASSERT_TRUE(waitUntil([&] { return showing("embeddedWebFailure"); }));
        EXPECT_EQ(text("embeddedWebFailureDetail"), QStringLiteral("WebView2 Runtime 未安装"));
        EXPECT_FALSE(showing("checkoutOpenInBrowser"));
        shoot(("payment-awaited-noruntime" + suffix).c_str());

        // Found within this page: another page's failure view may still be on its way out.
        QMetaObject::invokeMethod(findNamedItem(part("paymentPage"), QStringLiteral("embeddedWebFailureButton")), "clicked");
        EXPECT_TRUE(waitUntil([&] { return app.fakes().urlLauncher->opened.last() == PAY_ADDRESS; }));
        click("paymentQrTab");
        ASSERT_TRUE(waitUntil([&] { return showing("paymentQrCode"); }));
        QQuickItem* box = part("paymentQrBox");
        EXPECT_EQ(box->width(), 272);
        EXPECT_EQ(box->property("radius").toReal(), 12);
        EXPECT_EQ(part("paymentQrCode")->width(), 240);
        EXPECT_EQ(decodedQr(part("paymentQrCode")), PAY_ADDRESS);
        shoot(("payment-qr" + suffix).c_str());

        // Received: the banner, the amount alone, "Refresh", no tabs.
        answer(Json{{"status", 3}, {"payment_state", "paid"}});
        app.clock().advance(seconds(3));
        ASSERT_TRUE(waitUntil([&] { return showing("paymentBanner"); }, seconds(10)));
        EXPECT_EQ(text("paymentBannerText"), QStringLiteral("Payment received. Activating your plan; do not pay again."));
        EXPECT_EQ(text("paymentAmount"), QStringLiteral("USD 12.05"));
        EXPECT_EQ(text("paymentMainButton"), QStringLiteral("Refresh"));
        EXPECT_FALSE(showing("paymentTabContent"));
        shoot(("payment-received" + suffix).c_str());

        // Stopped by a refund.
        answer(Json{{"status", 1}, {"payment_state", "refunded"}});
        ASSERT_TRUE(pressUntil([&] { return text("paymentBannerText") == QStringLiteral("This payment was refunded."); }));
        shoot(("payment-stopped" + suffix).c_str());

        // A later check finds the order settled: the page closes with true.
        answer(Json(3));
        ASSERT_TRUE(pressUntil([&] { return result->has_value(); }));
        EXPECT_EQ(**result, std::optional<bool>(true));
        ASSERT_TRUE(waitUntil([&] { return !animating() && part("rootNavigator")->property("depth").toInt() == 1; }));

        // The chat from the dashboard, without a runtime.
        click("dashboardSupport");
        ASSERT_TRUE(waitUntil([&] { return !animating() && showing("liveSupportPage"); }));
        ASSERT_TRUE(waitUntil([&] { return showing("embeddedWebFailure"); }));
        EXPECT_EQ(text("embeddedWebFailureDetail"), QStringLiteral("WebView2 Runtime 未安装"));
        EXPECT_EQ(text("embeddedWebFailureButton"), QStringLiteral("Live support"));
        shoot(("chat-noruntime" + suffix).c_str());
        QMetaObject::invokeMethod(findNamedItem(part("liveSupportPage"), QStringLiteral("liveSupportBrowser")), "clicked");
        EXPECT_TRUE(waitUntil([&] {
            return app.fakes().urlLauncher->opened.last().contains(QStringLiteral("/chat/embed/?website_id="));
        }));
        QMetaObject::invokeMethod(part("rootNavigator"), "pop", Q_ARG(QVariant, QVariant()));
        ASSERT_TRUE(waitUntil([&] { return !animating() && part("rootNavigator")->property("depth").toInt() == 1; }));
    }
}

}  // namespace
}  // namespace boot_test
