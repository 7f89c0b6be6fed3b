/*
 * Checks the test application's own wiring: which core it launches, what the fake runner reports
 * about the helper, where the gateway sends its requests and where notices arrive. Each test
 * builds a fresh TestApp, changes something through it and reads the effect back through the
 * application context.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include "app/app_context.h"
#include "core/core_service.h"
#include "gateway/endpoint_pool.h"
#include "gateway/gateway_client.h"
#include "providers/global_state.h"
#include "storage/app_path.h"
#include "system/system.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"

namespace {

TEST(TestApp, TheCoreBesideTheClientIsTheTestCoreAndItAttaches) {
    TestApp app;
    // canonicalFilePath resolves symbolic links, so a core that is a link counts as the same file
    // as its target.
    EXPECT_EQ(QFileInfo(app.context().paths().corePath()).canonicalFilePath(),
              QFileInfo(TestCore::programPath()).canonicalFilePath());
    EXPECT_TRUE(app.context().paths().homeDirPath().startsWith(app.root()));

    ASSERT_TRUE(app.startCoreAndWaitAttached());
    EXPECT_TRUE(app.context().coreService().isCompleted());
}

TEST(TestApp, TheHelpersStatusIsScriptedThroughTheFakeRunner) {
    TestApp app;
    // The comparison needs a finished result: an empty optional would not equal optional(false).
    EXPECT_EQ(runTask(app.context().system().checkIsAdmin()), std::optional(false));
    app.reportHelper(TestApp::HELPER_ACTIVE);
    EXPECT_EQ(runTask(app.context().system().checkIsAdmin()), std::optional(true));
}

TEST(TestApp, TheGatewayIsPointedAtTheBackEndAndTheShellAtTheTestsDialogs) {
    TestApp app{TestApp::Backend::started};
    EndpointPool& pool = app.context().gateway().pool();
    app.pointGatewayAtBackend(TestApp::GatewayLists::authAndControl, {.id = 4});
    EXPECT_EQ(pool.listVersion(), QStringLiteral("v1"));
    for (const char* type : {"auth", "control"}) {
        const QList<Endpoint> endpoints = pool.forType(QString::fromLatin1(type));
        ASSERT_EQ(endpoints.size(), 1) << type;
        EXPECT_EQ(endpoints.first().id, 4);
        EXPECT_EQ(endpoints.first().ips, QStringList{QStringLiteral("127.0.0.1")});
        EXPECT_EQ(endpoints.first().host, QStringLiteral("gw.vemra.test"));
        EXPECT_EQ(endpoints.first().port, app.backend()->port());
    }
    // Pointing again replaces the list rather than adding to it: control still holds one endpoint,
    // with id 1 in place of 4.
    app.pointGatewayAtBackend();
    ASSERT_EQ(pool.forType(QStringLiteral("control")).size(), 1);
    EXPECT_EQ(pool.forType(QStringLiteral("control")).first().id, 1);
    EXPECT_EQ(app.backendEndpoint({.doh = QStringLiteral("https://127.0.0.1/resolve")}).value("doh", ""),
              "https://127.0.0.1/resolve");

    FakeDialogService dialogs;
    dialogs.navigator = true;
    QStringList notices;
    app.attachShell(dialogs, &notices);
    EXPECT_EQ(app.context().global().localizations(), &app.context().localizations());
    // Nothing runs between this call and the comparison, so the notice must reach the list
    // synchronously.
    app.context().global().showNotifier(QStringLiteral("Connected"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("Connected")});
}

}  // namespace
