#pragma once

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <algorithm>

#include "app/app_context.h"
#include "common/clock.h"
#include "gateway/gateway_client.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/recording_account_guard_env.h"
#include "support/test_app.h"

// The test application with its test back end, the preferences open and the gateway client's
// control endpoint on the back end; the engagement calls are scripted per API path.
class SignedGatewayTest : public ::testing::Test {
protected:
    using SigningGateway = test_backend::SigningGateway;

    void SetUp() override {
        ASSERT_FALSE(testApp.context().preferences().open());
        testApp.pointGatewayAtBackend();
    }

    GatewayClient& gateway() { return testApp.context().gateway(); }
    SigningGateway& backend() { return testApp.backend()->gateway(); }
    ManualClock& clock() { return testApp.clock(); }

    // Signs in as `uid` with keys the back end knows; the account listeners are told.
    void signIn(qint64 uid) { ASSERT_TRUE(signInGateway(gateway(), uid, &backend())); }

    // The next request of `apiPath` is answered with this envelope.
    void answer(const char* apiPath, qint64 code, const Json& data) {
        const Json body{{"code", code}, {"msg", ""}, {"data", data}};
        backend().queueAnswer(apiPath, SigningGateway::Answer{QByteArray::fromStdString(body.dump())});
    }

    // Every request of `apiPath` is cut off after a few bytes of its reply while the rule stands.
    int cutReplies(const char* apiPath) {
        return testApp.backend()->addRule({.match = {.path = QByteArray(SigningGateway::BASE_PATH) + apiPath},
                                           .delivery = test_backend::Delivery{.cutAfter = 12}});
    }

    // The TLS handshake of the next connection stops until releaseHeld().
    void holdNextConnection() {
        testApp.backend()->addRule({.once = true, .admission = test_backend::Admission::holdHandshake});
    }
    // Waits until a connection is held, then lets it go on; false when none was held in time.
    bool releaseHeld() {
        const bool held = testApp.backend()->waitFor(
            [](const std::vector<test_backend::ConnectionRecord>& journal) {
                return std::ranges::any_of(journal, [](const test_backend::ConnectionRecord& record) {
                    return record.handshake == test_backend::Handshake::held;
                });
            },
            20s);
        testApp.backend()->releaseHandshakes();
        return held;
    }

    QList<SigningGateway::Call> callsTo(const char* apiPath) {
        const QByteArray path = QByteArray(SigningGateway::BASE_PATH) + apiPath;
        QList<SigningGateway::Call> found;
        for (const auto& call : testApp.backend()->gateway().calls()) {
            if (call.path == path) {
                found.append(call);
            }
        }
        return found;
    }

    TestApp testApp{TestApp::Backend::started};
};
