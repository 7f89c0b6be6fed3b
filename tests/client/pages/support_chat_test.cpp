// The live-support chat's models and its cache warm-up over the web-view runtime and browser
// fakes and the manual clock.

#include <gtest/gtest.h>

#include "common/async/detached.h"
#include "support/fake_dialog_service.h"
#include "pages/support_chat/crisp_chat.h"
#include "platform/fake/fake_url_launcher.h"
#include "platform/fake/fake_web_view_runtime.h"
#include "support/test_app.h"
#include "widgets/embedded_web_model.h"

namespace support_chat_test {

using namespace std::chrono_literals;

const QString WEBSITE_ID = QStringLiteral("7f3c2a10-4b5d-4e6f-8a9b-0c1d2e3f4a5b");

class SupportChatTest : public testing::Test {
protected:
    TestApp app;
    FakeWebViewRuntime& runtime = *app.fakes().webViewRuntime;
    FakeUrlLauncher& launcher = *app.fakes().urlLauncher;
    FakeDialogService dialogs;
    QUrl address = crispChatAddress(QStringLiteral("127.0.0.1:4443"), WEBSITE_ID);
    CrispChatPages pages{CrispChatPages::Services{.runtime = runtime,
                                                  .launcher = launcher,
                                                  .clock = app.clock(),
                                                  .log = app.context().print(),
                                                  .dialogs = dialogs,
                                                  .address = address,
                                                  .profileFolder = app.root() + QStringLiteral("/support/webview_support")}};

    std::unique_ptr<EmbeddedWebModel> chat() {
        return std::unique_ptr<EmbeddedWebModel>(qobject_cast<EmbeddedWebModel*>(pages.create()));
    }
    QStringList crispLines() const { return app.logLines().filter(QStringLiteral("[Crisp] ")); }
    std::optional<bool> warmedUp(QCoro::Task<bool> task) {
        auto result = runTask(std::move(task));
        return result ? std::optional<bool>(*result) : std::nullopt;
    }
};

TEST_F(SupportChatTest, TheChatAddressIsTheEmbedPageWithTheWebsiteId) {
    EXPECT_EQ(address.toString(), QStringLiteral("https://127.0.0.1:4443/chat/embed/?website_id=") + WEBSITE_ID);
    EXPECT_EQ(crispChatAddress(QStringLiteral("chat.vemra.test"), WEBSITE_ID).toString(),
              QStringLiteral("https://chat.vemra.test/chat/embed/?website_id=") + WEBSITE_ID);
}

// Without a runtime: the failure view's detail; the browser still opens the chat.
TEST_F(SupportChatTest, WithoutARuntimeTheChatFailsAndTheBrowserStillOpens) {
    const auto model = chat();
    EXPECT_TRUE(model->failed());
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(model->failureDetail(), QStringLiteral("WebView2 Runtime 未安装"));
    EXPECT_EQ(crispLines(), QStringList{QStringLiteral("[Crisp] WebView2 runtime: not installed")});
    model->openExternally();
    EXPECT_EQ(launcher.opened, QStringList{address.toString()});
    launcher.refusing = true;
    model->openExternally();
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] open external browser failed: no application took the address"));

    runtime.installedVersion = QStringLiteral("108.0.5359.220");
    runtime.initFailure = QStringLiteral("profile locked");
    EXPECT_EQ(chat()->failureDetail(), QStringLiteral("WebView2 初始化失败: profile locked"));
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] ✗ WebView2 init failed: profile locked"));
}

// Each loading event is logged; a completed navigation ends loading, and 10 s end it anyway.
TEST_F(SupportChatTest, LoadingEventsAreLoggedAndTheSpinnerGoesAfterTenSeconds) {
    runtime.installedVersion = QStringLiteral("108.0.5359.220");
    auto model = chat();
    ASSERT_TRUE(model->viewWanted());
    ASSERT_TRUE(model->viewCreated());
    EXPECT_EQ(model->viewUrl(), address);
    model->openExternally();  // while loading
    EXPECT_EQ(launcher.opened, QStringList{address.toString()});
    model->loadingEvent(QStringLiteral("loading"));
    model->loadFailed(QStringLiteral("net::ERR_ABORTED (-3)"));
    model->loadingEvent(QStringLiteral("navigationCompleted"));
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(crispLines().mid(1), (QStringList{QStringLiteral("[Crisp] loadingState: loading"),
                                                QStringLiteral("[Crisp] loadError (non-fatal, usually sub-resource): net::ERR_ABORTED (-3)"),
                                                QStringLiteral("[Crisp] loadingState: navigationCompleted")}));

    model = chat();
    model->viewCreated();
    app.clock().advance(10s);
    EXPECT_FALSE(model->loading());
    EXPECT_TRUE(model->ready());
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] load event timeout, force-hiding spinner"));
}

TEST_F(SupportChatTest, TheWarmUpLoadsTheChatOnceAndLetsItGo) {
    // No runtime: false at once, nothing logged, no page made.
    EXPECT_EQ(warmedUp(pages.warmUpCrispCache()), false);
    EXPECT_TRUE(crispLines().isEmpty());
    EXPECT_TRUE(runtime.hiddenPages.isEmpty());

    // A load that never ends: false at 20 s, the page let go.
    runtime.installedVersion = QStringLiteral("108.0.5359.220");
    std::optional<bool> result;
    const auto keep = [](QCoro::Task<bool> task, std::optional<bool>* into) -> QCoro::Task<void> { *into = co_await std::move(task); };
    detached(keep(pages.warmUpCrispCache(), &result));
    ASSERT_EQ(runtime.hiddenPages.size(), 1);
    EXPECT_EQ(runtime.hiddenPages[0]->loaded, QList<QUrl>{address});
    EXPECT_EQ(runtime.hiddenFolders, QStringList{app.root() + QStringLiteral("/support/webview_support")});
    app.clock().advance(19999ms);
    EXPECT_FALSE(result);
    app.clock().advance(1ms);
    EXPECT_EQ(result, false);
    EXPECT_TRUE(runtime.hiddenPages[0].isNull());
    EXPECT_EQ(crispLines(), QStringList{QStringLiteral(
                                "[Crisp] cache warmup failed (harmless): the chat page did not finish loading within 20 s")});

    // A load that ends: done 8 s later, then true.
    result.reset();
    detached(keep(pages.warmUpCrispCache(), &result));
    ASSERT_EQ(runtime.hiddenPages.size(), 2);
    emit runtime.hiddenPages[1]->loadFinished(false);
    emit runtime.hiddenPages[1]->loadFinished(true);
    app.clock().advance(7999ms);
    EXPECT_FALSE(result);
    app.clock().advance(1ms);
    EXPECT_EQ(result, true);
    EXPECT_TRUE(runtime.hiddenPages[1].isNull());
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] cache warmup done"));

    // A page the engine cannot make: false, logged.
    runtime.initFailure = QStringLiteral("no profile");
    EXPECT_EQ(warmedUp(pages.warmUpCrispCache()), false);
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] cache warmup failed (harmless): no profile"));
}

}  // namespace support_chat_test
