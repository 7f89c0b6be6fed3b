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

// Starts without a web-view runtime; a test installs one by setting installedVersion, and does so
// before it creates a model. The pages object takes the runtime, launcher, clock and dialogs from
// the members above it, so it has to be declared after them.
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

    // The caller owns the model. The cast gives null if create() ever returns another type.
    std::unique_ptr<EmbeddedWebModel> chat() {
        return std::unique_ptr<EmbeddedWebModel>(qobject_cast<EmbeddedWebModel*>(pages.create()));
    }
    // Keeps only the lines that contain the chat's tag, so that what the rest of the app logs
    // can't upset the exact comparisons.
    QStringList crispLines() const { return app.logLines().filter(QStringLiteral("[Crisp] ")); }
    // For warm-ups that end without the clock being moved. One that gave no result yields nullopt,
    // which doesn't equal false, so a hanging warm-up can't pass for a refused one.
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
    // The missing runtime is found while the model is made, so it starts out failed and never
    // shows as loading.
    EXPECT_TRUE(model->failed());
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(model->failureDetail(), QStringLiteral("WebView2 Runtime 未安装"));
    EXPECT_EQ(crispLines(), QStringList{QStringLiteral("[Crisp] web engine: not installed")});
    model->openExternally();
    EXPECT_EQ(launcher.opened, QStringList{address.toString()});
    // A refusing launcher leads to a log line that gives the reason.
    launcher.refusing = true;
    model->openExternally();
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] open external browser failed: no application took the address"));

    // Now the runtime is present but its start fails. A new model is made for this, and its detail
    // carries the engine's own text.
    runtime.installedVersion = QStringLiteral("108.0.5359.220");
    runtime.initFailure = QStringLiteral("profile locked");
    EXPECT_EQ(chat()->failureDetail(), QStringLiteral("WebView2 初始化失败: profile locked"));
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] ✗ WebView2 init failed: profile locked"));
}

// Each loading event is logged; a completed navigation ends loading, and 10 s end it anyway.
TEST_F(SupportChatTest, LoadingEventsAreLoggedAndTheSpinnerGoesAfterTenSeconds) {
    runtime.installedVersion = QStringLiteral("108.0.5359.220");
    auto model = chat();
    // The model first asks for a view and is then told that one exists; the address to load is
    // read after that.
    ASSERT_TRUE(model->viewWanted());
    ASSERT_TRUE(model->viewCreated());
    EXPECT_EQ(model->viewUrl(), address);
    model->openExternally();  // while loading
    EXPECT_EQ(launcher.opened, QStringList{address.toString()});
    model->loadingEvent(QStringLiteral("loading"));
    // An error during loading is logged but doesn't put the page in its failure view: failed() is
    // still false below.
    model->loadFailed(address, -3, QStringLiteral("net::ERR_ABORTED"));
    model->loadingEvent(QStringLiteral("navigationCompleted"));
    EXPECT_FALSE(model->loading());
    EXPECT_FALSE(model->failed());
    // Skips the first line, the web engine line logged when the model was made.
    EXPECT_EQ(crispLines().mid(1), (QStringList{QStringLiteral("[Crisp] loadingState: loading"),
                                                QStringLiteral("[Crisp] loadError (non-fatal, usually sub-resource): net::ERR_ABORTED (-3)"),
                                                QStringLiteral("[Crisp] loadingState: navigationCompleted")}));

    model = chat();
    model->viewCreated();
    // This model gets no loading event, so only the timeout can end its loading.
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
    // The lambda captures nothing: its task and pointer are parameters, which live in the
    // coroutine frame, whereas captures would live in the lambda object. The result it points to
    // has to outlive the detached task.
    const auto keep = [](QCoro::Task<bool> task, std::optional<bool>* into) -> QCoro::Task<void> { *into = co_await std::move(task); };
    detached(keep(pages.warmUpCrispCache(), &result));
    // The hidden page is there as soon as the call returns, without turning the event loop.
    ASSERT_EQ(runtime.hiddenPages.size(), 1);
    EXPECT_EQ(runtime.hiddenPages[0]->loaded, QList<QUrl>{address});
    // The warm-up loads in the profile folder given to the services, not in one of its own.
    EXPECT_EQ(runtime.hiddenFolders, QStringList{app.root() + QStringLiteral("/support/webview_support")});
    // 19,999 ms plus 1 ms is the 20 s limit, so the two steps pin it to the millisecond.
    app.clock().advance(19999ms);
    EXPECT_FALSE(result);
    app.clock().advance(1ms);
    EXPECT_EQ(result, false);
    // The pointer to the hidden page reads null once the page has been destroyed.
    EXPECT_TRUE(runtime.hiddenPages[0].isNull());
    EXPECT_EQ(crispLines(), QStringList{QStringLiteral(
                                "[Crisp] cache warmup failed (harmless): the chat page did not finish loading within 20 s")});

    // A load that ends: done 8 s later, then true.
    result.reset();
    detached(keep(pages.warmUpCrispCache(), &result));
    ASSERT_EQ(runtime.hiddenPages.size(), 2);
    emit runtime.hiddenPages[1]->loadFinished(true);
    // The first finish decides: a later failed one neither ends the wait nor turns the result to
    // false.
    emit runtime.hiddenPages[1]->loadFinished(false);
    // A loaded page is kept for 8 s before it is let go; 7,999 ms isn't enough.
    app.clock().advance(7999ms);
    EXPECT_FALSE(result);
    app.clock().advance(1ms);
    EXPECT_EQ(result, true);
    EXPECT_TRUE(runtime.hiddenPages[1].isNull());
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] cache warmup done"));

    // A load that fails: false, logged as failed, never as done.
    result.reset();
    detached(keep(pages.warmUpCrispCache(), &result));
    ASSERT_EQ(runtime.hiddenPages.size(), 3);
    emit runtime.hiddenPages[2]->loadFinished(false);
    // A failed load ends the warm-up at once, with no move of the clock.
    EXPECT_EQ(result, false);
    EXPECT_TRUE(runtime.hiddenPages[2].isNull());
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] cache warmup failed (harmless): the chat page failed to load"));

    // A page the engine cannot make: false, logged.
    runtime.initFailure = QStringLiteral("no profile");
    // No page is made, so nothing waits on the clock and warmedUp can be used again.
    EXPECT_EQ(warmedUp(pages.warmUpCrispCache()), false);
    EXPECT_EQ(crispLines().last(), QStringLiteral("[Crisp] cache warmup failed (harmless): no profile"));
}

// A deployment without a chat of its own: no warm-up, no engine, and the page's failure view with
// nothing to open in the browser.
TEST_F(SupportChatTest, WithoutAChatOfItsOwnNothingIsWarmedOrShown) {
    struct Case {
        const char* host;
        const char* id;
        const char* refusal;
    };
    // The port is cut off before the host is judged: "chat.vemra.test:8443" is refused with the
    // same text as the bare host. The last row passes the host check and falls on the id alone.
    const Case cases[] = {
        {"", "7f3c2a10-4b5d-4e6f-8a9b-0c1d2e3f4a5b", "no chat host is set"},
        {"chat.vemra.test", "7f3c2a10-4b5d-4e6f-8a9b-0c1d2e3f4a5b", "the chat host is a placeholder: chat.vemra.test"},
        {"chat.vemra.test:8443", "7f3c2a10-4b5d-4e6f-8a9b-0c1d2e3f4a5b", "the chat host is a placeholder: chat.vemra.test"},
        {"chat.example.com", "00000000-0000-0000-0000-000000000000", "the chat's website id is the nil UUID"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crispChatRefusal(QString::fromLatin1(c.host), QString::fromLatin1(c.id)), QString::fromLatin1(c.refusal)) << c.host;
    }
    // A loopback host with a port is accepted, which the other tests of this fixture rely on.
    EXPECT_EQ(crispChatRefusal(QStringLiteral("127.0.0.1:4443"), WEBSITE_ID), std::nullopt);
    // The digits 4 and 8 make this id differ from the nil UUID, so it is accepted although the
    // rest is zeros.
    EXPECT_EQ(crispChatRefusal(QStringLiteral("chat.example.com"), QStringLiteral("00000000-0000-4000-8000-000000000000")), std::nullopt);

    // A runtime is installed so that the refusal alone explains why nothing is loaded.
    runtime.installedVersion = QStringLiteral("Qt WebEngine 6.4.2, Chromium 102.0.5005.177");
    // Unlike the fixture's pages object, this one is given a refusal, worked out from the same
    // host and id as its address.
    CrispChatPages placeholder{CrispChatPages::Services{.runtime = runtime,
                                                        .launcher = launcher,
                                                        .clock = app.clock(),
                                                        .log = app.context().print(),
                                                        .dialogs = dialogs,
                                                        .address = crispChatAddress(QStringLiteral("chat.vemra.test"), WEBSITE_ID),
                                                        .refusal = crispChatRefusal(QStringLiteral("chat.vemra.test"), WEBSITE_ID),
                                                        .profileFolder = app.root() + QStringLiteral("/support/webview_support")}};
    EXPECT_EQ(warmedUp(placeholder.warmUpCrispCache()), false);
    EXPECT_TRUE(runtime.hiddenPages.isEmpty());
    // This is the only line: the warm-up stopped before any web engine line was logged.
    EXPECT_EQ(crispLines(), QStringList{QStringLiteral("[Crisp] cache warmup skipped: the chat host is a placeholder: chat.vemra.test")});

    const std::unique_ptr<EmbeddedWebModel> page(qobject_cast<EmbeddedWebModel*>(placeholder.create()));
    EXPECT_TRUE(page->failed());
    EXPECT_FALSE(page->viewWanted());
    // A missing runtime still lets the browser open the chat; a refusal closes that way too, and
    // the call below launches nothing.
    EXPECT_FALSE(page->openable());
    page->openExternally();
    EXPECT_TRUE(launcher.opened.isEmpty());
}

}  // namespace support_chat_test
