/*
 * Exercises the password reset page's model against a test back end and a clock moved by hand.
 * Inputs are first checked locally; a submit that passes sends either a code request or a reset,
 * and the reply becomes the page's message, its error flag and, for a sent code, a 60-second
 * countdown. Answers, failures and holds are set up before the submit they apply to, since the
 * request goes out from there. The last test covers the function that opens the page and hands
 * back the value it closed with.
 */
#include <gtest/gtest.h>

#include "auth_pages_fixture.h"
#include "pages/password_reset/password_reset_view_model.h"

namespace password_reset_test {

using namespace auth_pages_test;

// Eight characters outside the Basic Multilingual Plane: sixteen UTF-16 units.
const QString EIGHT_EMOJI = QString::fromUtf8("😀😁😂🤣😃😄😅😆");
// Seven code points but fourteen UTF-16 units, so a length rule that counted QString units would
// wrongly let it through.
const QString SEVEN_EMOJI = QString::fromUtf8("😀😁😂🤣😃😄😅");

// The gateway's code request, noting when its reply has come.
QCoro::Task<Json> noted(GatewayClient& gateway, QString email, std::shared_ptr<bool> replied) {
    // The flag is set after the reply arrives but before co_return hands it to the awaiting
    // caller, so a true flag does not yet mean that the caller has resumed. The gateway is held by
    // reference and must outlive the coroutine.
    Json reply = co_await gateway.accountApi().requestPasswordCode(std::move(email));
    *replied = true;
    co_return reply;
}

class PasswordResetTest : public AuthPagesTest {
protected:
    std::unique_ptr<PasswordResetViewModel> page(QString email = {}) {
        return std::make_unique<PasswordResetViewModel>(PasswordResetViewModel::gatewayOperations(*client), texts(), clock(),
                                                        std::move(email));
    }
    // The code passes through setCode, which can refuse text, so callers give either an empty code
    // or six digits.
    void fill(PasswordResetViewModel& model, const char* email, const char* code, const QString& password, const QString& confirmation) {
        model.setEmail(latin(email));
        model.setCode(latin(code));
        model.setPassword(password);
        model.setConfirmation(confirmation);
    }
    // Submits and waits until the request has ended.
    void submitted(PasswordResetViewModel& model, bool codeRequest) {
        model.submit(codeRequest);
        // A fatal assertion leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well.
        ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    }
    qsizetype sent() const { return callsTo("/password/forgot").size() + callsTo("/password/reset").size(); }
};

// The cases also fix the order of the checks: email, code, password rule, then confirmation. With
// an empty code, "short" and "other" break the later rules too, yet the code message is the one
// shown.
TEST_F(PasswordResetTest, ChecksRefuseBeforeAnythingIsSent) {
    struct Case {
        bool codeRequest;
        const char* email;
        const char* code;
        QString password;
        QString confirmation;
        QString message;
    };
    const QString valid = latin("12345678");
    const Case cases[] = {
        {true, "a b@c.d", "", {}, {}, texts().passwordResetEmailInvalid()},
        {false, "a@bcd", "123456", valid, valid, texts().passwordResetEmailInvalid()},
        {true, "", "", {}, {}, texts().passwordResetEmailInvalid()},
        {true, "a@b@c.d", "", {}, {}, texts().passwordResetEmailInvalid()},
        {false, "a@b.c", "", valid, valid, texts().passwordResetCodeRequired()},
        {false, "a@b.c", "", latin("short"), latin("other"), texts().passwordResetCodeRequired()},
        {false, "a@b.c", "123456", SEVEN_EMOJI, SEVEN_EMOJI, texts().passwordResetRule()},
        {false, "a@b.c", "123456", latin(" 1234567 "), latin(" 1234567 "), texts().passwordResetRule()},
        {false, "a@b.c", "123456", EIGHT_EMOJI, EIGHT_EMOJI + u'x', texts().passwordResetMismatch()},
    };
    for (const Case& c : cases) {
        auto model = page();
        fill(*model, c.email, c.code, c.password, c.confirmation);
        model->submit(c.codeRequest);
        EXPECT_EQ(model->message(), c.message) << c.email << " " << c.codeRequest;
        EXPECT_TRUE(model->error());
        // Read straight after submit without waiting: a refusal is decided within the call.
        EXPECT_FALSE(model->busy());
    }
    EXPECT_EQ(sent(), 0);

    // A code request needs no code or password; eight code points pass as a new password.
    auto model = page();
    fill(*model, " a@b.c ", "", {}, {});
    ASSERT_NO_FATAL_FAILURE(submitted(*model, true));
    EXPECT_EQ(onlyBody("/password/forgot"), (Json{{"email", "a@b.c"}}));
    fill(*model, "a@b.c", "123456", EIGHT_EMOJI, EIGHT_EMOJI);
    ASSERT_NO_FATAL_FAILURE(submitted(*model, false));
    EXPECT_EQ(callsTo("/password/reset").size(), 1);
}

TEST_F(PasswordResetTest, TheCodeFieldTakesUpToSixDigits) {
    auto model = page();
    QSignalSpy changed(model.get(), &PasswordResetViewModel::changed);
    // Refused as a whole: the field stays empty and does not keep the leading "12".
    model->setCode(latin("12a"));
    EXPECT_EQ(model->code(), QString());
    model->setCode(latin("123456"));
    model->setCode(latin("1234567"));
    EXPECT_EQ(model->code(), latin("123456"));
    // Each refusal still notifies, so the field shows the kept text again.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(PasswordResetTest, RefusalsReadAsTheirClass) {
    // The number's type matters as well as its value: 429 and the text " 429 " are limited, but
    // the floating-point 429.0 has no class. 599 is still unavailable, while 600 falls outside and
    // gives no key.
    const std::pair<Json, std::optional<QString>> keys[] = {
        {Json(3), latin("unavailable")},  {Json(-1), latin("unavailable")}, {Json(500), latin("unavailable")},
        {Json(599), latin("unavailable")}, {Json(429), latin("limited")},   {Json("429"), latin("limited")},
        {Json(4005), latin("limited")},    {Json(600), std::nullopt},       {Json(4000), std::nullopt},
        {Json(429.0), std::nullopt},       {Json(), std::nullopt},          {Json::array({429}), std::nullopt},
        {Json(" 429 "), latin("limited")}, {Json("4 29"), std::nullopt},
    };
    for (const auto& [code, key] : keys) {
        EXPECT_EQ(passwordResetFailureKey(code), key) << code.dump();
    }

    // Through the back end: the class's text, else the trimmed message, else the generic text.
    struct Case {
        qint64 code;
        const char* message;
        QString shown;
    };
    const Case cases[] = {
        {3, "x", texts().passwordResetUnavailable()},   {599, "", texts().passwordResetUnavailable()},
        {4005, "slow", texts().passwordResetLimited()}, {600, "  Mailbox full  ", latin("Mailbox full")},
        {4000, " ", texts().passwordResetFailed()},
    };
    // One model serves every case. That works because a refused request leaves the countdown at 0;
    // a running countdown would keep the next code request from being sent.
    auto model = page();
    fill(*model, "a@b.c", "", {}, {});
    for (const Case& c : cases) {
        gateway.queueAnswer("/password/forgot", envelope(c.code, Json(), c.message));
        ASSERT_NO_FATAL_FAILURE(submitted(*model, true));
        EXPECT_EQ(model->message(), c.shown) << c.code;
        EXPECT_TRUE(model->error());
        EXPECT_EQ(model->countdown(), 0);
    }
    failTransport("/password/reset");
    fill(*model, "a@b.c", "123456", latin("12345678"), latin("12345678"));
    ASSERT_NO_FATAL_FAILURE(submitted(*model, false));
    EXPECT_EQ(model->message(), texts().passwordResetNetwork());
    EXPECT_TRUE(model->error());
}

TEST_F(PasswordResetTest, ACodeStartsAMinuteAndAResetHandsTheEmailBack) {
    auto model = page(latin("  user@vemra.test "));
    EXPECT_EQ(model->sendText(), texts().passwordResetSendCode());
    gateway.queueAnswer("/password/forgot", envelope(0));
    ASSERT_NO_FATAL_FAILURE(submitted(*model, true));
    EXPECT_EQ(model->message(), texts().passwordResetCodeSent());
    EXPECT_FALSE(model->error());
    EXPECT_EQ(model->sendText(), latin("60s"));
    EXPECT_FALSE(model->canSend());
    advanceSeconds(1);
    EXPECT_EQ(model->sendText(), latin("59s"));
    // Meanwhile a code request sends nothing.
    model->submit(true);
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(callsTo("/password/forgot").size(), 1);
    // 1 + 58 = 59 seconds have passed, so one is left; the next second brings the button text back
    // and allows sending again.
    advanceSeconds(58);
    EXPECT_EQ(model->sendText(), latin("1s"));
    advanceSeconds(1);
    EXPECT_EQ(model->sendText(), texts().passwordResetSendCode());
    EXPECT_TRUE(model->canSend());

    QSignalSpy closed(model.get(), &PageViewModel::closeRequested);
    gateway.queueAnswer("/password/reset", envelope(0));
    // The two entries differ by their outer spaces alone. They count as equal, and the trimmed
    // form is what goes out as "passwd".
    fill(*model, " user@vemra.test ", "123456", latin(" new-pass-1 "), latin("new-pass-1"));
    ASSERT_NO_FATAL_FAILURE(submitted(*model, false));
    EXPECT_EQ(onlyBody("/password/reset"), (Json{{"email", "user@vemra.test"}, {"email_code", "123456"}, {"passwd", "new-pass-1"}}));
    EXPECT_TRUE(model->done());
    EXPECT_EQ(model->message(), texts().passwordResetDone());
    // Success wipes the code and both password fields but keeps the email, which signInWithEmail
    // then passes on in trimmed form.
    EXPECT_EQ(model->code(), QString());
    EXPECT_EQ(model->password(), QString());
    EXPECT_EQ(model->confirmation(), QString());
    model->submit(false);  // done: nothing more is sent
    EXPECT_EQ(callsTo("/password/reset").size(), 1);
    model->signInWithEmail();
    // The spy has been listening since before the reset, so a count of one also shows that the
    // reset by itself did not ask to close.
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.first().first(), QVariant(latin("user@vemra.test")));
}

TEST_F(PasswordResetTest, AClosedPageStopsItsCountdownAndIgnoresLateReplies) {
    auto model = page(latin("a@b.c"));
    gateway.queueAnswer("/password/forgot", envelope(0));
    ASSERT_NO_FATAL_FAILURE(submitted(*model, true));
    advanceSeconds(5);
    // 60 - 5 = 55. The ten seconds after routeEnded must leave this value as it is.
    EXPECT_EQ(model->countdown(), 55);
    model->routeEnded();
    advanceSeconds(10);
    EXPECT_EQ(model->countdown(), 55);

    // A reply held until the page has closed changes and shows nothing.
    auto replied = std::make_shared<bool>(false);
    PasswordResetViewModel::Operations operations = PasswordResetViewModel::gatewayOperations(*client);
    // Wraps just the code request, so the test can tell when the reply has arrived even though the
    // closed page shows no sign of it.
    operations.requestCode = [this, replied](QString email) { return noted(*client, std::move(email), replied); };
    PasswordResetViewModel held(std::move(operations), texts(), clock(), latin("a@b.c"));
    const auto gate = holdNext("/password/forgot", envelope(0));
    held.submit(true);
    // The first model already made one call, so the held request is the second. Waiting for it
    // here ensures that the page closes with the request under way, not before it was sent.
    ASSERT_TRUE(waitUntil([&] { return callsTo("/password/forgot").size() == 2; }));
    held.routeEnded();
    *gate = true;
    ASSERT_TRUE(waitUntil([&] { return *replied; }));
    // Lets a continuation still queued behind the flag run first; otherwise the empty message
    // could simply mean that the model had not resumed yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(held.message(), QString());
    EXPECT_EQ(held.countdown(), 0);
}

TEST_F(PasswordResetTest, TheOpenerHandsBackWhatThePageClosedWith) {
    // The two openings take these answers in order: the first closes with an address, the second
    // with nothing.
    dialogs.pageAnswers = {QVariant(latin("a@b.c")), std::nullopt};
    auto opened = finish(openPasswordReset(dialogs, *client, texts(), clock(), latin("x@y.z")));
    ASSERT_TRUE(opened.finished());
    EXPECT_EQ(opened.value(), std::optional(latin("a@b.c")));
    ASSERT_EQ(dialogs.pages.size(), 1U);
    EXPECT_EQ(dialogs.pages.front().name, latin("/password/reset"));
    EXPECT_TRUE(dialogs.pages.front().properties.contains(latin("model")));
    auto left = finish(openPasswordReset(dialogs, *client, texts(), clock(), latin("x@y.z")));
    EXPECT_EQ(left.value(), std::nullopt);
}

}  // namespace password_reset_test
