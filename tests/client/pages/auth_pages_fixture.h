#pragma once

#include <QtTest/QSignalSpy>

#include <memory>

#include "client/gateway/operations_fixture.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "support/fake_dialog_service.h"

// The account pages over the real gateway client and the test back end: the manual clock, the
// English texts, a fake dialog service that records message bars and pages, and readers of what
// each path was sent.
namespace auth_pages_test {

using namespace gateway_operations_test;

class AuthPagesTest : public GatewayOperationsTest {
protected:
    AuthPagesTest() { dialogs.navigator = true; }

    AppLocalizations& texts() { return app.context().localizations(); }
    ManualClock& clock() { return app.clock(); }
    // Moves the manual clock by whole seconds, one at a time.
    void advanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock().advance(std::chrono::seconds(1));
        }
    }
    // A reply held at the back end until `release` is called.
    std::shared_ptr<std::atomic<bool>> holdNext(const char* apiPath, SigningGateway::Answer reply) {
        auto gate = std::make_shared<std::atomic<bool>>(false);
        reply.gate = gate;
        gateway.queueAnswer(apiPath, std::move(reply));
        return gate;
    }
    QStringList toastTexts() const {
        QStringList texts;
        for (const ToastRequest& toast : dialogs.toasts) {
            texts << toast.text;
        }
        return texts;
    }

    FakeDialogService dialogs;
};

}  // namespace auth_pages_test
