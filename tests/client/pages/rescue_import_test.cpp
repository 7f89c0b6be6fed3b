#include <gtest/gtest.h>

#include "auth_pages_fixture.h"
#include "client/gateway/healing_fixture.h"
#include "pages/rescue_import/rescue_import_view_model.h"
#include "platform/fake/fake_clipboard.h"
#include "support/test_backend/routes/file_server.h"

namespace rescue_import_test {

using namespace auth_pages_test;
using namespace std::chrono_literals;

// The page over the real gateway client and the test back end (its file server as object
// storage), with the fake clipboard.
class RescueImportTest : public AuthPagesTest {
protected:
    std::unique_ptr<RescueImportViewModel> page(GatewayClient* target = nullptr) {
        auto model = std::make_unique<RescueImportViewModel>(
            RescueImportViewModel::Services{.gateway = target ? *target : *client, .clipboard = clipboard, .texts = texts()});
        QObject::connect(model.get(), &RescueImportViewModel::stateChanged, [this, m = model.get()] { busyStates << m->busy(); });
        return model;
    }
    // Runs `action` and waits until the page has left its busy state.
    void settled(RescueImportViewModel& model, void (RescueImportViewModel::*action)()) {
        (model.*action)();
        ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, 30s)) << gwLines.join(u'\n').toStdString();
    }
    QString goodBlob() const {
        const Json endpoint = app.backendEndpoint({.host = latin(GATEWAY_NAME)});
        return QString::fromLatin1(
            healing_test::rescueBlobOf(app.appKey(), {{"endpoints", {{"control", {endpoint}}}}, {"list_version", "v7"}}));
    }
    // A client whose rescue sources are `paths` on the back end's file server.
    std::unique_ptr<GatewayClient> clientWithSources(const QStringList& paths) {
        QStringList sources;
        for (const QString& path : paths) {
            sources << QStringLiteral("https://127.0.0.1:") + QString::number(backend.port()) + path;
        }
        rescueDeployment = deployment;
        rescueDeployment.gatewayRescueSources = sources.join(u',');
        auto made = makeClient(&rescueDeployment);
        useAddresses({latin("127.0.0.1")}, made.get());
        return made;
    }

    FakeClipboard clipboard;
    QList<bool> busyStates;
    Deployment rescueDeployment;
};

TEST_F(RescueImportTest, TheFieldIsFilledFromTheClipboardWhenBlank) {
    auto model = page();
    EXPECT_EQ(model->title(), latin("Emergency recovery"));
    EXPECT_EQ(model->recoverText(), latin("Paste & recover"));
    EXPECT_FALSE(model->hasResult());

    // Both empty: the failure card at once, nothing sent, never busy.
    model->importCode();
    EXPECT_TRUE(model->hasResult());
    EXPECT_FALSE(model->success());
    EXPECT_EQ(model->message(), latin("Empty. Copy the recovery code from support first, then tap here."));
    EXPECT_EQ(busyStates, QList<bool>({false}));

    // A blank field takes the clipboard's trimmed text, which is what is imported.
    clipboard.setText(latin("  CODE\n"));
    model->setCode(latin(" \n "));
    ASSERT_NO_FATAL_FAILURE(settled(*model, &RescueImportViewModel::importCode));
    EXPECT_EQ(model->code(), latin("CODE"));
    EXPECT_EQ(busyStates.mid(1), QList<bool>({true, false}));
    EXPECT_FALSE(model->success());
    EXPECT_EQ(model->message(), latin("Invalid or expired recovery code.\nMake sure you copied the entire string."));

    // A field with a code keeps it; the clipboard's empty text changes nothing.
    clipboard.setText(QString());
    model->pasteFromClipboard();
    EXPECT_EQ(model->code(), latin("CODE"));
}

TEST_F(RescueImportTest, AnAcceptedCodeClearsTheFieldAndARefusedOneKeepsIt) {
    auto model = page();
    model->setCode(latin("  {\"signed\": true}  "));
    ASSERT_NO_FATAL_FAILURE(settled(*model, &RescueImportViewModel::importCode));
    EXPECT_FALSE(model->success());
    EXPECT_EQ(model->code(), latin("  {\"signed\": true}  "));
    EXPECT_EQ(client->pool().listVersion(), latin("v1"));

    model->setCode(QStringLiteral("\n") + goodBlob() + QStringLiteral("\n"));
    model->importCode();
    EXPECT_TRUE(model->busy());
    EXPECT_EQ(model->recoverText(), latin("Recovering…"));
    EXPECT_FALSE(model->hasResult());
    model->autoRescue();  // refused while busy
    ASSERT_TRUE(waitUntil([&] { return !model->busy(); }, 30s));
    EXPECT_TRUE(model->success());
    EXPECT_EQ(model->message(), latin("Recovered! Endpoints updated.\nPlease log out and log in again.\n(version v7)"));
    EXPECT_EQ(model->code(), QString());
    EXPECT_EQ(client->pool().listVersion(), latin("v7"));
}

TEST_F(RescueImportTest, AutomaticRecoveryFromTheCloudSources) {
    backend.files().setResponse("/rescue/missing.bin", test_backend::FileServer::Response{.status = 404});
    auto unreachable = clientWithSources({QStringLiteral("/rescue/missing.bin")});
    auto failing = page(unreachable.get());
    failing->setCode(latin("kept"));
    ASSERT_NO_FATAL_FAILURE(settled(*failing, &RescueImportViewModel::autoRescue));
    EXPECT_FALSE(failing->success());
    EXPECT_EQ(failing->message(), latin("Auto-fetch failed: recovery source unreachable, please paste a code below."));
    EXPECT_EQ(failing->code(), latin("kept"));

    backend.files().setResponse("/rescue/blob.bin", test_backend::FileServer::Response{.status = 200, .body = goodBlob().toLatin1()});
    auto reachable = clientWithSources({QStringLiteral("/rescue/missing.bin"), QStringLiteral("/rescue/blob.bin")});
    auto recovering = page(reachable.get());
    ASSERT_NO_FATAL_FAILURE(settled(*recovering, &RescueImportViewModel::autoRescue));
    EXPECT_TRUE(recovering->success());
    EXPECT_EQ(recovering->message(), latin("Auto-recovered from cloud.\nPlease log out and log in again.\n(version v7)"));
}

TEST_F(RescueImportTest, AClosedPageShowsNoOutcome) {
    auto model = page();
    model->setCode(goodBlob());
    // The page closes as the import starts: a decode that ends before the call returns would
    // otherwise be shown to a page that was still open.
    bool closed = false;
    QObject::connect(model.get(), &RescueImportViewModel::stateChanged, [&] {
        if (model->busy() && !closed) {
            closed = true;
            model->routeEnded();
        }
    });
    model->importCode();
    ASSERT_TRUE(closed);
    ASSERT_TRUE(waitUntil([&] { return client->pool().listVersion() == latin("v7"); }, 30s));
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->hasResult());
    model->autoRescue();
    model->importCode();
    EXPECT_EQ(busyStates, QList<bool>({true}));
}

}  // namespace rescue_import_test
