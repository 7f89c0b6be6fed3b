#pragma once

#include <QtCore/QByteArray>

#include "gateway_client_fixture.h"

// The gateway client of GatewayClientTest with a signed-in account or guest of the test
// back end, scripted envelopes per API path, and readers of what each call sent.
namespace gateway_operations_test {

using namespace gateway_client_test;

inline const QByteArray ACCOUNT_AES = QByteArray(32, '\x31');
inline const QByteArray ACCOUNT_HMAC = QByteArray(32, '\x32');
inline constexpr qint64 ACCOUNT_UID = 77;
inline constexpr auto ACCOUNT_EMAIL = "user@vemra.test";

// A signed envelope body.
inline SigningGateway::Answer envelope(qint64 code, Json data = Json(), const char* message = "") {
    return SigningGateway::Answer{QByteArray::fromStdString(Json{{"code", code}, {"msg", message}, {"data", data}}.dump())};
}

inline Json signInReply(qint64 uid = ACCOUNT_UID, const char* email = ACCOUNT_EMAIL) {
    return Json{{"uid", uid},
                {"aes_key", ACCOUNT_AES.toBase64().toStdString()},
                {"hmac_secret", ACCOUNT_HMAC.toBase64().toStdString()},
                {"email", email}};
}

inline Json bodyOf(const SigningGateway::Call& call) { return Json::parse(call.body.toStdString()); }

class GatewayOperationsTest : public GatewayClientTest {
protected:
    // Signs in the account the back end knows by ACCOUNT_HMAC.
    GwAuthResult signInAccount(GatewayClient& target) {
        gateway.setUserSecret(ACCOUNT_UID, ACCOUNT_HMAC);
        gateway.queueAnswer("/login", envelope(0, signInReply()));
        auto run = finish(target.accountApi().login(latin(ACCOUNT_EMAIL), latin("pw")));
        EXPECT_TRUE(run.result->has_value() && (*run.result)->success);
        return run.result->value_or(GwAuthResult{});
    }
    GwAuthResult signInAccount() { return signInAccount(*client); }

    // The body of the only call to `apiPath`; null (and a failure) when there is not one.
    Json onlyBody(const char* apiPath) {
        const auto calls = callsTo(apiPath);
        EXPECT_EQ(calls.size(), 1) << apiPath;
        return calls.size() == 1 ? bodyOf(calls.first()) : Json();
    }

    // The value of `task` once it ended; a failure of the test when it threw or hung.
    template <typename T>
    T valueOf(QCoro::Task<T> task) {
        auto run = finish(std::move(task));
        EXPECT_TRUE(run.finished() && !*run.error)
            << (*run.error ? gwFailureText(*run.error).toStdString() : "unfinished") << "\n"
            << gwLines.join(u'\n').toStdString();
        return run.result->value_or(T{});
    }

    // Every request to `apiPath` fails at the transport.
    void failTransport(const char* apiPath) {
        backend.addRule({.match = {.path = QByteArray(SigningGateway::BASE_PATH) + apiPath},
                         .reply = test_backend::Reply::status(502)});
    }
};

}  // namespace gateway_operations_test
