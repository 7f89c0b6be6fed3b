/*
 * Drives the account recovery view model, its text table, its reply readers and the function that
 * opens the screen, against a gateway with queued answers and a clock the tests move by hand. A
 * test that sends builds a model through page(), queues an answer, submits, and waits for the
 * model to stop being busy before it reads texts and state. The answer queue and the record of
 * calls belong to the fixture rather than to a model, so they carry over when one test builds
 * several models.
 */
#include <gtest/gtest.h>

#include "account/account_recovery_reply.h"
#include "auth_pages_fixture.h"
#include "pages/account_recovery/account_recovery_view_model.h"
#include "pages/account_recovery/recovery_strings.h"

namespace account_recovery_test {

using namespace auth_pages_test;
using copy_table::CopyLanguage;

// The time zone is fixed to Berlin so that deadline texts don't depend on the machine running the
// tests. The view model gets its clock from the fixture, which is why advanceSeconds() moves its
// countdown.
class AccountRecoveryTest : public AuthPagesTest {
protected:
    std::unique_ptr<AccountRecoveryViewModel> page(const char* email = "", std::optional<qint64> purgeAt = std::nullopt,
                                                   const char* locale = "en_US") {
        return std::make_unique<AccountRecoveryViewModel>(AccountRecoveryViewModel::Setup{
            .recover = AccountRecoveryViewModel::gatewayRecover(*client),
            .clock = clock(),
            .locale = latin(locale),
            .email = latin(email),
            .purgeAt = purgeAt,
            .timeZone = "Europe/Berlin",
        });
    }
    // ASSERT_TRUE in a helper only returns from the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test when the wait runs out. Without that they would go
    // on to check a model that is still busy.
    void submitted(AccountRecoveryViewModel& model, const char* action) {
        model.submit(latin(action));
        ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
    }
    // Adds up both endpoints, so a zero means that neither a code request nor a restore went out.
    qsizetype sent() const { return callsTo("/account/recovery-code").size() + callsTo("/account/restore").size(); }
};

TEST_F(AccountRecoveryTest, ChecksRefuseBeforeAnythingIsSent) {
    const RecoveryStrings en = RecoveryStrings::of(latin("en"));
    struct Case {
        const char* action;
        const char* email;
        const char* code;
        const char* feedback;
    };
    const Case cases[] = {
        {"send-code", "a@bcd", "", "emailInvalid"},       {"send-code", "a@b@c.d", "", "emailInvalid"},
        {"send-code", "a b@c.d", "", "emailInvalid"},     {"restore", "", "123456", "emailInvalid"},
        {"send-code", "a@.bc", "", "emailInvalid"},       {"send-code", "a@bc.", "", "emailInvalid"},
        {"restore", "a@b.c", "12345", "codeInvalid"},     {"restore", "a@b.c", "", "codeInvalid"},
    };
    for (const Case& c : cases) {
        auto model = page(c.email);
        model->setCode(latin(c.code));
        // Submits directly and doesn't wait, because a refused form has its feedback set by the
        // time submit() returns.
        model->submit(latin(c.action));
        EXPECT_EQ(model->feedback(), en.get(c.feedback)) << c.action << " " << c.email;
        EXPECT_TRUE(model->feedbackError());
    }
    auto model = page("a@b.c");
    model->setCode(latin("12a456"));  // letters never reach the field
    // The whole input is dropped, not just the letter: "12a456" leaves an empty code, not "12456".
    // QString compares null and empty as equal, so this holds for either.
    EXPECT_EQ(model->code(), QString());
    // Covers the loop above as well, since the calls of all its models are counted together.
    EXPECT_EQ(sent(), 0);
}

TEST_F(AccountRecoveryTest, RepliesShowTheirTexts) {
    const RecoveryStrings en = RecoveryStrings::of(latin("en"));
    struct Case {
        const char* action;
        SigningGateway::Answer reply;
        const char* feedback;
    };
    // Code 4005 while sending and 4008 while restoring have texts of their own, and 4100 falls
    // back to the general failure. A successful envelope isn't enough for a restore: an unknown
    // status such as "gone", or data that is a plain string, is also a failure.
    const Case cases[] = {
        {"send-code", envelope(4005), "rate"},
        {"restore", envelope(4008), "invalid"},
        {"restore", envelope(4100), "failure"},
        {"restore", envelope(0, Json{{"status", "unavailable"}}), "unavailable"},
        {"restore", envelope(0, Json{{"status", "gone"}}), "failure"},
        {"restore", envelope(0, Json("restored")), "failure"},
    };
    // The blanks around the address are deliberate: the request body checked below holds it
    // trimmed. One model serves all cases, which also shows that a failed attempt leaves the form
    // usable.
    auto model = page(" a@b.c ");
    model->setCode(latin("123456"));
    for (const Case& c : cases) {
        // The std::string makes this compare characters; two const char pointers would compare
        // addresses.
        gateway.queueAnswer(c.action == std::string("restore") ? "/account/restore" : "/account/recovery-code", c.reply);
        ASSERT_NO_FATAL_FAILURE(submitted(*model, c.action));
        EXPECT_EQ(model->feedback(), en.get(c.feedback)) << c.feedback;
        EXPECT_TRUE(model->feedbackError());
        EXPECT_EQ(model->finalStatus(), QString());
    }
    EXPECT_EQ(bodyOf(callsTo("/account/restore").first()), (Json{{"email", "a@b.c"}, {"email_code", "123456"}}));
    // A call that gets no reply at all ends in the same text as an unknown error code.
    failTransport("/account/restore");
    ASSERT_NO_FATAL_FAILURE(submitted(*model, "restore"));
    EXPECT_EQ(model->feedback(), en.get("failure"));
}

TEST_F(AccountRecoveryTest, ACodeCountsDownAndARestoreEndsTheForm) {
    const RecoveryStrings en = RecoveryStrings::of(latin("en"));
    // Both statuses count as success. Each gets a new model because a success ends the form and
    // would leave nothing to submit in the second round.
    for (const char* status : {"restored", "active"}) {
        auto model = page("a@b.c");
        QSignalSpy closed(model.get(), &PageViewModel::closeRequested);
        gateway.queueAnswer("/account/recovery-code", envelope(0));
        ASSERT_NO_FATAL_FAILURE(submitted(*model, "send-code"));
        EXPECT_EQ(model->feedback(),
                  latin("Verification code sent. Check your inbox and spam folder. It expires in 5 minutes."));
        EXPECT_FALSE(model->feedbackError());
        EXPECT_EQ(model->sendText(), latin("Resend code (60)"));
        EXPECT_FALSE(model->canSend());
        // The label counts whole seconds: 60 - 59 leaves "(1)", and the next second removes the
        // number and allows sending again.
        advanceSeconds(59);
        EXPECT_EQ(model->sendText(), latin("Resend code (1)"));
        advanceSeconds(1);
        EXPECT_EQ(model->sendText(), latin("Send code"));
        EXPECT_TRUE(model->canSend());

        gateway.queueAnswer("/account/restore", envelope(0, Json{{"status", status}}));
        model->setCode(latin("654321"));
        ASSERT_NO_FATAL_FAILURE(submitted(*model, "restore"));
        // The status doubles as the key of its text in the table.
        EXPECT_EQ(model->finalStatus(), en.get(status));
        EXPECT_EQ(model->code(), QString());
        model->finish();
        // Must be an ASSERT, because first() on an empty spy is invalid.
        ASSERT_EQ(closed.count(), 1);
        EXPECT_EQ(closed.first().first(), QVariant(true));
    }
}

TEST_F(AccountRecoveryTest, ThePurgeTimeShowsAsALocalDeadline) {
    // Milliseconds are cut to whole seconds, the unit of purgeAt. A purge time equal to the
    // current second already shows as expired.
    const qint64 now = clock().nowMs() / 1000;
    auto past = page("a@b.c", now);
    EXPECT_EQ(past->deadlineHeading(), RecoveryStrings::of(latin("en")).get("expired"));
    auto future = page("a@b.c", 1'800'000'000);
    EXPECT_EQ(future->deadlineHeading(), latin("Account scheduled for deletion"));
    EXPECT_EQ(future->deadlineLabel(), latin("Recovery deadline (local time)"));
    // 2027-01-15 08:00 UTC, in Berlin.
    EXPECT_EQ(future->deadlineText(), latin("Jan 15, 2027, 09:00"));
    auto none = page("a@b.c");
    EXPECT_EQ(none->deadlineHeading(), QString());
    EXPECT_EQ(none->deadlineText(), QString());
    auto traditional = page("a@b.c", 1'800'000'000, "zh_Hant_TW");
    EXPECT_EQ(traditional->deadlineHeading(), QString::fromUtf8("帳號已申請刪除"));
}

TEST_F(AccountRecoveryTest, TextsFollowTheScreenLanguage) {
    // Traditional Chinese is chosen by the Hant script or the TW region. "zh_HK" has neither and
    // gets the simplified title, while "zh_Hant_HK" gets the traditional one. A language without a
    // table, such as "de", gets English.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_Hant_HK", "恢復帳號"}, {"zh_TW", "恢復帳號"}, {"zh-Hant", "恢復帳號"}, {"zh_HK", "恢复账号"},
        {"zh_CN", "恢复账号"},      {"ja", "アカウントを復元"}, {"ru_RU", "Восстановление аккаунта"},
        {"fa", "بازیابی حساب"},      {"de", "Restore account"}, {"", "Restore account"},
    };
    for (const auto& [locale, title] : cases) {
        EXPECT_EQ(RecoveryStrings::of(latin(locale)).get("title"), QString::fromUtf8(title)) << locale;
    }
    EXPECT_EQ(RecoveryStrings::of(latin("en")).get("entry"), latin("Deleted your account? Restore it"));
    // An unknown key gives an empty text rather than an error, so a mistyped key in an expectation
    // matches an empty feedback.
    EXPECT_EQ(RecoveryStrings::of(latin("en")).get("none such"), QString());
}

TEST_F(AccountRecoveryTest, RepliesAreReadWhateverTheyHold) {
    // A status must be a string in an object and match by case: "Restored" is not accepted.
    // Anything else reads as no status.
    const std::pair<Json, std::optional<QString>> statuses[] = {
        {Json{{"status", "restored"}}, latin("restored")}, {Json{{"status", "active"}}, latin("active")},
        {Json{{"status", "unavailable"}}, latin("unavailable")}, {Json{{"status", "Restored"}}, std::nullopt},
        {Json{{"status", 1}}, std::nullopt}, {Json::array({"restored"}), std::nullopt}, {Json(), std::nullopt},
    };
    for (const auto& [data, status] : statuses) {
        EXPECT_EQ(recovery_reply::status(data), status) << data.dump();
    }
    // Whole numbers are taken as numbers or as digit strings. 1.7e9 is refused although its value
    // is whole, because JSON holds it as a floating-point number, and 18446744073709551615 is
    // refused because it doesn't fit a qint64.
    const std::pair<Json, std::optional<qint64>> purges[] = {
        {Json{{"purge_at", 1700000000}}, 1700000000}, {Json{{"purge_at", "1700000000"}}, 1700000000},
        {Json{{"purge_at", 1.7e9}}, std::nullopt},     {Json{{"purge_at", "soon"}}, std::nullopt},
        {Json{{"purge_at", true}}, std::nullopt},      {Json{{"purge_at", 18446744073709551615ULL}}, std::nullopt},
        {Json::array(), std::nullopt},                 {Json{{"other", 1}}, std::nullopt},
    };
    for (const auto& [data, purge] : purges) {
        EXPECT_EQ(recovery_reply::purgeAt(data), purge) << data.dump();
    }
}

TEST_F(AccountRecoveryTest, AClosedScreenStopsItsCountdownAndTheOpenerAnswersTrueOnly) {
    auto model = page("a@b.c");
    gateway.queueAnswer("/account/recovery-code", envelope(0));
    ASSERT_NO_FATAL_FAILURE(submitted(*model, "send-code"));
    advanceSeconds(3);
    model->routeEnded();
    advanceSeconds(3);
    // Three seconds passed before the route ended and three after, so 60 - 3 = 57 shows that the
    // later ones no longer count.
    EXPECT_EQ(model->countdown(), 57);
    model->submit(latin("send-code"));
    EXPECT_EQ(callsTo("/account/recovery-code").size(), 1);

    // One answer for each opening below: true, an invalid QVariant, and no answer. The last two
    // both come back as an empty optional, so a caller sees true or nothing, not false.
    dialogs.pageAnswers = {QVariant(true), QVariant(), std::nullopt};
    for (const std::optional<bool> expected : {std::optional(true), std::optional<bool>(), std::optional<bool>()}) {
        auto opened = finish(openAccountRecovery(dialogs, *client, clock(), latin("en"), latin("a@b.c"), 1'800'000'000));
        ASSERT_TRUE(opened.finished());
        EXPECT_EQ(opened.value(), expected);
    }
    EXPECT_EQ(dialogs.pages.front().name, latin("/account/recover"));
}

}  // namespace account_recovery_test
