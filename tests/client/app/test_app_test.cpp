#include "support/test_app.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include "app/app_context.h"
#include "core/core_service.h"
#include "storage/app_path.h"
#include "system/system.h"
#include "support/harness.h"

namespace {

TEST(TestApp, TheCoreBesideTheClientIsTheTestCoreAndItAttaches) {
    TestApp app;
    AppContext& context = app.context();
    EXPECT_EQ(QFileInfo(context.paths().corePath()).canonicalFilePath(),
              QFileInfo(TestCore::programPath()).canonicalFilePath());
    EXPECT_TRUE(context.paths().homeDirPath().startsWith(app.root()));

    ASSERT_TRUE(app.startCoreAndWaitAttached());
    EXPECT_TRUE(context.coreService().isCompleted());
}

TEST(TestApp, TheHelpersStatusIsScriptedThroughTheFakeRunner) {
    TestApp app;
    EXPECT_EQ(runTask(app.context().system().checkIsAdmin()), std::optional(false));
    app.reportHelper(TestApp::HELPER_ACTIVE);
    EXPECT_EQ(runTask(app.context().system().checkIsAdmin()), std::optional(true));
}

}  // namespace
