// The embedded checkout and chat on Qt WebEngine in the main window on xcb, with the engine
// started before the application object. Saves each picture where VEMRA_KIT_SHOTS points, for a
// look.

#include <QtCore/QLibrary>
#include <QtCore/QTemporaryDir>

#include "web_pages_fixture.h"
#include "platform/linux/web_engine_module.h"

namespace boot_test {
namespace {

// The client's engine module, loaded as the client loads it on first use: its version, and a
// hidden page on the support profile that loads the chat from the back end and says so.
TEST_F(WebPagesTest, TheEngineModuleLoadsAHiddenPage) {
    VEMRA_RUN_ON_XCB();
    QLibrary module(QStringLiteral(VEMRA_WEB_ENGINE_MODULE));
    const auto entry = reinterpret_cast<VemraWebEngineEntry>(module.resolve(WEB_ENGINE_MODULE_ENTRY));
    ASSERT_NE(entry, nullptr) << module.errorString().toStdString();
    std::unique_ptr<WebEngineModule> engine(entry());
    EXPECT_FALSE(engine->version().isEmpty());

    QTemporaryDir profile;
    std::optional<bool> finished;
    auto page = engine->createPage(profile.path(), [&finished](bool ok) { finished = ok; });
    page->load(QUrl(checkoutAddress("/chat/embed/")));
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }, PAGE_DEADLINE));
    EXPECT_TRUE(*finished);
    page.reset();
    engine.reset();
}

// The checkout loads, the camera is denied, the QR tab keeps the session, and a return to
// "#/order" checks at once; pop-ups stay in the view; an untrusted certificate loads nothing
// and shows the failure view with a retry;
// nothing lands in the chat's folder.
TEST_F(WebPagesTest, TheCheckoutRunsInTheViewOffTheRecord) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    const QString chatFolder = app.context().supportChat().profileFolder();

    ASSERT_NO_FATAL_FAILURE(openPayment(checkoutAddress("/checkout/T1")));
    ASSERT_TRUE(waitUntil([&] { return engineView() && engineView()->property("title").toString() == u"denied"; }, PAGE_DEADLINE))
        << app.logLines().filter(QStringLiteral("[Pay]")).join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !showing("embeddedWebSpinner"); }));
    EXPECT_TRUE(showing("checkoutOpenInBrowser"));
    QObject* profile = engineView()->property("profile").value<QObject*>();
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->property("offTheRecord").toBool());
    shoot("web-checkout.png");
    click("paymentQrTab");
    ASSERT_TRUE(waitUntil([&] { return showing("paymentQrCode"); }));
    shoot("web-checkout-qr.png");
    click("paymentWebTab");
    ASSERT_TRUE(waitUntil([&] { return showing("embeddedWebEngine"); }));
    EXPECT_EQ(engineView()->property("title").toString(), QStringLiteral("denied")) << "the session is the same";
    ASSERT_NO_FATAL_FAILURE(closePage());

    // The provider sends the view back to the shop: one silent check at once.
    ASSERT_NO_FATAL_FAILURE(openPayment(checkoutAddress("/checkout/return")));
    const qsizetype before = checks();
    ASSERT_TRUE(waitUntil([&] { return engineView() && engineView()->property("url").toUrl().fragment() == u"/order"; }, PAGE_DEADLINE));
    ASSERT_TRUE(waitUntil([&] { return checks() > before; }, seconds(10)));
    ASSERT_NO_FATAL_FAILURE(closePage());

    // A pop-up opens in the same view.
    ASSERT_NO_FATAL_FAILURE(openPayment(checkoutAddress("/checkout/popup")));
    ASSERT_TRUE(waitUntil([&] { return engineView() && engineView()->property("url").toUrl().path() == u"/checkout/popped"; }, PAGE_DEADLINE));
    ASSERT_NO_FATAL_FAILURE(closePage());

    // A certificate outside the test CA: the page never loads.
    app.backend()->addRule({.match = {.address = QStringLiteral("127.0.0.2")},
                            .certificate = test_backend::CertificateChoice{.kind = test_backend::CertificateChoice::Kind::selfSigned}});
    ASSERT_NO_FATAL_FAILURE(openPayment(checkoutAddress("/checkout/untrusted", 1)));
    ASSERT_TRUE(waitUntil([&] { return showing("embeddedWebFailure"); }, PAGE_DEADLINE));
    EXPECT_TRUE(app.logLines().filter(QStringLiteral("[Pay] page failed to load: host 127.0.0.2, error ")).size() == 1)
        << app.logLines().filter(QStringLiteral("[Pay]")).join(u'\n').toStdString();
    EXPECT_TRUE(showing("embeddedWebRetryButton"));
    EXPECT_TRUE(showing("embeddedWebFailureButton"));
    EXPECT_FALSE(showing("embeddedWebEngine")) << "the engine's own error page is not shown";
    EXPECT_FALSE(served("/checkout/untrusted"));
    shoot("web-checkout-untrusted.png");
    ASSERT_NO_FATAL_FAILURE(closePage());
    EXPECT_FALSE(QDir(chatFolder).exists()) << "the checkout keeps nothing on disk";
}

// The chat loads from the back end on the "support" profile, whose folder then holds it.
TEST_F(WebPagesTest, TheChatLoadsOnTheSupportProfile) {
    VEMRA_RUN_ON_XCB();
    ASSERT_NO_FATAL_FAILURE(enterHome());
    click("dashboardSupport");
    ASSERT_TRUE(waitUntil([&] { return !animating() && showing("liveSupportPage"); }));
    ASSERT_TRUE(waitUntil([&] { return engineView() && engineView()->property("title").toString() == u"chat"; }, PAGE_DEADLINE))
        << app.logLines().filter(QStringLiteral("[Crisp]")).join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !showing("embeddedWebSpinner"); }));
    const auto requests = app.backend()->files().requests();
    const auto chat = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path() == "/chat/embed/"; });
    ASSERT_NE(chat, requests.end());
    EXPECT_TRUE(chat->query().startsWith("website_id="));
    QObject* profile = engineView()->property("profile").value<QObject*>();
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->property("storageName").toString(), QStringLiteral("support"));
    EXPECT_FALSE(profile->property("offTheRecord").toBool());
    EXPECT_TRUE(app.logLines().contains(QStringLiteral("[Crisp] loadingState: navigationCompleted")));
    shoot("web-chat.png");
    ASSERT_NO_FATAL_FAILURE(closePage());
}

}  // namespace
}  // namespace boot_test
