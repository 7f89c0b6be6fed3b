/*
 * Checks the registration page: its field checks, the countdown of the code request, the replies
 * it shows and what happens on success. Tests fill the view model, submit it, and compare toasts,
 * recorded events and the requests that reached the test back end. A plain session registers
 * through "/register" and a guest session binds through "/guest/bind", which start() has to find
 * out before the first submit. Events from the guest offer, the closing page and the login
 * callback share one list, so their order can be checked.
 */
#include <gtest/gtest.h>

#include "auth_pages_fixture.h"
#include "pages/register/register_view_model.h"
#include "support/recording_log_sink.h"

namespace register_test {

using namespace auth_pages_test;

// Passes the outcome of `registering` on, noting when it has come.
QCoro::Task<RegisterViewModel::Outcome> noted(QCoro::Task<RegisterViewModel::Outcome> registering, std::shared_ptr<bool> replied) {
    // The flag is set only after the reply is in. If the awaited task throws, it stays false.
    RegisterViewModel::Outcome outcome = co_await std::move(registering);
    *replied = true;
    co_return outcome;
}

// The co_return that is never reached makes this a coroutine, so the exception is kept in the task
// and comes out where it is awaited.
QCoro::Task<bool> failingGuestCheck() {
    throw GatewayError(QStringLiteral("store unreadable"));
    co_return false;
}

// The recovery page answering true, noting that it was asked for the e-mail "r@b.cd".
QCoro::Task<std::optional<bool>> recovered(bool* asked, QString email) {
    *asked = email == QStringLiteral("r@b.cd");
    co_return true;
}

class RegisterTest : public AuthPagesTest {
protected:
    RegisterViewModel::Services services() {
        RegisterViewModel::Services s{
            .texts = texts(),
            .clock = clock(),
            .dialogs = dialogs,
            .log = log,
            .recoveryEntryText = latin("Deleted your account? Restore it"),
        };
        // The back end's functions are bound first; the two callbacks set below then hold whatever
        // the binding put there.
        RegisterViewModel::bindBackEnd(s, *client, app.context().panelApi());
        // Notes whether a guest offer came with the reply and leaves the two functions it is
        // handed unused.
        s.resolveGuestVip = [this](std::optional<GuestVipAuthOutcome> outcome, std::function<bool()>, std::function<void(QString)>) {
            return noteGuestVip(std::move(outcome));
        };
        s.onLoginSuccess = [this] { events << latin("login success"); };
        return s;
    }
    QCoro::Task<void> noteGuestVip(std::optional<GuestVipAuthOutcome> outcome) {
        events << (outcome ? latin("guest vip offer") : latin("guest vip none"));
        co_return;
    }
    // Takes the services ready-made so that a test can replace single ones first. The model is
    // also the context of the connection, which ends with it.
    std::unique_ptr<RegisterViewModel> page(RegisterViewModel::Services s) {
        auto model = std::make_unique<RegisterViewModel>(std::move(s));
        QObject::connect(model.get(), &PageViewModel::closeRequested, model.get(), [this] { events << latin("page closed"); });
        return model;
    }
    std::unique_ptr<RegisterViewModel> page() { return page(services()); }
    // A page that has learnt whether the session is a guest's.
    std::unique_ptr<RegisterViewModel> started() {
        auto model = page();
        model->start();
        // Lets the guest check started above finish, so that bindGuest() has its value before a
        // test submits.
        QCoreApplication::processEvents();
        return model;
    }
    // Sets all five fields each time, so nothing is left over from the case before.
    void fill(RegisterViewModel& model, const char* email, const char* code, const char* password, const char* confirmation,
              const char* invite = "") {
        model.setEmail(latin(email));
        model.setCode(latin(code));
        model.setPassword(latin(password));
        model.setConfirmation(latin(confirmation));
        model.setInvite(latin(invite));
    }
    // Registers and waits until the request has ended (or the page asked to close).
    void submitted(RegisterViewModel& model) {
        // A submit ends in a toast or an event, so both are counted. The count is taken first
        // because a field check may show its toast before submit() returns.
        const qsizetype before = qsizetype(dialogs.toasts.size()) + events.size();
        model.submit();
        ASSERT_TRUE(waitUntil([&] { return !model.busy() && qsizetype(dialogs.toasts.size()) + events.size() > before; }));
    }
    QString lastToast() const { return dialogs.toasts.empty() ? QString() : dialogs.toasts.back().text; }
    // Adds up every request the page can send for a code, a registration or a binding; 0 means the
    // checks stopped them all.
    qsizetype sent() const { return callsTo("/register").size() + callsTo("/guest/bind").size() + callsTo("/send-email-code").size(); }

    RecordingLogSink log;
};

TEST_F(RegisterTest, RegistrationChecksOnlyTheEmailAndPassword) {
    struct Case {
        bool code;  // a code request, else a registration
        const char* email;
        const char* password;
        QString message;
    };
    const Case cases[] = {
        {true, "", "", texts().enterEmail()},
        {true, "a@b.c", "", texts().enterEmailAddress()},
        {true, "é@b.cd", "", texts().enterEmailAddress()},
        {false, "a@b.c", "pw", texts().enterEmailAddress()},
        {false, "", "pw", texts().enterEmailPassword()},
        {false, "a@b.cd", "  ", texts().enterEmailPassword()},
    };
    auto model = started();
    for (const Case& c : cases) {
        fill(*model, c.email, "", c.password, c.password);
        // A code request looks at the e-mail alone; a registration also wants a password.
        c.code ? model->sendCode() : model->submit();
        EXPECT_EQ(lastToast(), c.message) << c.email;
        EXPECT_EQ(dialogs.toasts.back().duration, std::chrono::milliseconds(3000));
    }
    EXPECT_EQ(sent(), 0);

    // No code, a short password and no invite code reach the back end.
    gateway.queueAnswer("/register", envelope(4100, Json(), "closed"));
    // The blanks around the e-mail and password are there to be trimmed: " pw " is sent as "pw".
    fill(*model, " n@b.cd ", "", " pw ", "pw");
    ASSERT_NO_FATAL_FAILURE(submitted(*model));
    const Json body = onlyBody("/register");
    // A missing key would read as null, so these comparisons also prove that the empty fields are
    // sent as empty strings.
    EXPECT_EQ(body.value("email_code", Json()), "");
    EXPECT_EQ(body.value("passwd", Json()), "pw");
    EXPECT_EQ(body.value("invite_code", Json()), "");
    EXPECT_EQ(body.value("email", Json()), "n@b.cd");
}

TEST_F(RegisterTest, BindingChecksTheCodeFirstThenLengthAndConfirmation) {
    // Signed in before the page is made, as the page learns the kind of session when it starts.
    ASSERT_TRUE(signInAsGuest().success);
    auto model = started();
    EXPECT_TRUE(model->bindGuest());
    struct Case {
        const char* code;
        const char* password;
        const char* confirmation;
        QString message;
    };
    // Each case fails at one check later than the one before. The first also has a password of 7
    // characters and a wrong confirmation, yet the missing code is what gets reported.
    const Case cases[] = {
        {"", "1234567", "x", texts().enterCode()},
        {"123456", "1234567", "1234567", latin("Password must be at least 8 characters")},
        {"123456", "12345678", "12345679", texts().passwordMismatch()},
    };
    for (const Case& c : cases) {
        fill(*model, "n@b.cd", c.code, c.password, c.confirmation);
        model->submit();
        EXPECT_EQ(lastToast(), c.message) << c.code << " " << c.password;
    }
    EXPECT_EQ(sent(), 0);
    gateway.queueAnswer("/guest/bind", envelope(4100, Json(), "bad code"));
    fill(*model, "n@b.cd", "123456", "12345678", "12345678");
    ASSERT_NO_FATAL_FAILURE(submitted(*model));
    EXPECT_EQ(lastToast(), latin("bad code"));
    // Eight characters are just enough, and the request goes to the binding path.
    EXPECT_EQ(onlyBody("/guest/bind").value("passwd", Json()), "12345678");
}

TEST_F(RegisterTest, InlineTextsFollowTheLocalePrefix) {
    // Both Chinese locales share the simplified text here, and Persian reads the English one.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_CN", "密码至少需要 8 位"}, {"zh_TW", "密码至少需要 8 位"}, {"ja", "パスワードは8文字以上必要です"},
        {"ru", "Пароль должен содержать не менее 8 символов"}, {"fa", "Password must be at least 8 characters"},
        {"en_US", "Password must be at least 8 characters"},
    };
    for (const auto& [locale, text] : cases) {
        EXPECT_EQ(register_copy::passwordTooShort(latin(locale)), QString::fromUtf8(text)) << locale;
    }
    EXPECT_EQ(register_copy::alreadyRegistered(latin("fa")),
              latin("This email is already registered. Sign in with it, or use another address."));
    EXPECT_EQ(register_copy::alreadyRegistered(latin("ja_JP")),
              QString::fromUtf8("このメールは登録済みです。そのままログインするか、別のアドレスをご利用ください。"));
}

TEST_F(RegisterTest, CodeRequestsCountDownOrSayWhyNot) {
    auto model = started();
    fill(*model, "n@b.cd", "", "", "");
    gateway.queueAnswer("/send-email-code", envelope(0));
    model->sendCode();
    ASSERT_TRUE(waitUntil([&] { return !model->sending(); }));
    EXPECT_EQ(lastToast(), texts().codeSent());
    // The countdown starts at 60 with the successful reply and replaces the button's text until it
    // runs out.
    EXPECT_EQ(model->sendText(), latin("60s"));
    model->sendCode();  // not while counting down
    EXPECT_EQ(callsTo("/send-email-code").size(), 1);
    advanceSeconds(59);
    // 59 of the 60 seconds have passed; one more brings the normal text back and allows another
    // request.
    EXPECT_EQ(model->sendText(), latin("1s"));
    advanceSeconds(1);
    EXPECT_EQ(model->sendText(), texts().sendCode());

    gateway.queueAnswer("/send-email-code", envelope(4200, Json(), "too soon"));
    model->sendCode();
    ASSERT_TRUE(waitUntil([&] { return !model->sending(); }));
    EXPECT_EQ(lastToast(), latin("too soon"));
    // A refused request starts no countdown, so the user can try again at once.
    EXPECT_EQ(model->countdown(), 0);

    failTransport("/send-email-code");
    model->sendCode();
    ASSERT_TRUE(waitUntil([&] { return !model->sending(); }));
    // When the transport fails, the page's own text comes first and the detail follows after a
    // colon.
    EXPECT_TRUE(lastToast().startsWith(texts().sendFailed() + latin(": "))) << lastToast().toStdString();
}

TEST_F(RegisterTest, RegistrationRepliesAndTheOrderOfASuccess) {
    auto model = started();
    fill(*model, "n@b.cd", "1", "pw", "pw");
    // This code gets the page's own text about a registered address, though the reply carries no
    // message.
    gateway.queueAnswer("/register", envelope(4007));
    ASSERT_NO_FATAL_FAILURE(submitted(*model));
    EXPECT_EQ(lastToast(), latin("This email is already registered. Sign in with it, or use another address."));
    gateway.queueAnswer("/register", envelope(4100));
    ASSERT_NO_FATAL_FAILURE(submitted(*model));
    EXPECT_FALSE(lastToast().isEmpty());  // the gateway's refusal text
    failTransport("/register");
    ASSERT_NO_FATAL_FAILURE(submitted(*model));
    EXPECT_TRUE(lastToast().startsWith(texts().registerFailed() + latin(": "))) << lastToast().toStdString();
    // None of the three failures closed the page or entered the shell.
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(RegisterTest, ASuccessClosesThePageBeforeTheShellEntersOnce) {
    auto model = started();
    fill(*model, "n@b.cd", "1", "password", "password", "inv");
    Json reply = signInReply(91, "n@b.cd");
    // The transferred plan in the reply is what makes the recorded event "guest vip offer" and not
    // "guest vip none".
    reply["guest_vip_transferred"] = Json{{"plan_id", 2}, {"until", nullptr}};
    gateway.setUserSecret(91, ACCOUNT_HMAC);
    // Holds the reply back until the gate is set, which keeps the page busy for the extra submits.
    const auto gate = holdNext("/register", envelope(0, reply));
    model->submit();
    ASSERT_TRUE(waitUntil([&] { return model->busy(); }));
    // Enter in the invite field while it runs starts nothing.
    model->submit();
    model->submit();
    *gate = true;
    ASSERT_TRUE(waitUntil([&] { return events.contains(latin("login success")); }));
    // Gives a second entry the chance to show up before the list is compared as a whole.
    QCoreApplication::processEvents();
    EXPECT_EQ(callsTo("/register").size(), 1);
    // The guest offer is settled while the page is still open; the page then closes, and the shell
    // enters last.
    EXPECT_EQ(events, (QStringList{latin("guest vip offer"), latin("page closed"), latin("login success")}));
    EXPECT_EQ(onlyBody("/register").value("invite_code", Json()), "inv");
}

TEST_F(RegisterTest, AFailingGuestCheckIsLoggedAndARecoveryClosesThePage) {
    RegisterViewModel::Services s = services();
    s.isGuestSession = &failingGuestCheck;
    bool asked = false;
    s.openRecovery = [&asked](QString email) { return recovered(&asked, std::move(email)); };
    auto model = page(std::move(s));
    model->start();
    // The check fails asynchronously, so its log line is the sign that the page has dealt with it.
    ASSERT_TRUE(waitUntil([&] { return !log.lines.isEmpty(); }));
    EXPECT_TRUE(log.lines.last().startsWith(latin("resolve guest session for register failed type=")))
        << log.lines.join(u'\n').toStdString();
    // After a failed check the page stays in plain registration.
    EXPECT_FALSE(model->bindGuest());
    model->setEmail(latin("r@b.cd"));
    model->openRecovery();
    // A true answer from the recovery page closes this one; `asked` shows that the typed e-mail
    // went along.
    ASSERT_TRUE(waitUntil([&] { return events.contains(latin("page closed")); }));
    EXPECT_TRUE(asked);
}

TEST_F(RegisterTest, AClosedPageStopsItsCountdownAndShowsNoLateReply) {
    RegisterViewModel::Services s = services();
    auto replied = std::make_shared<bool>(false);
    // The capture copies the bound function before the assignment replaces it, so the wrapper
    // still sends the real request and only adds the flag.
    s.registerAccount = [original = s.registerAccount, replied](QString email, QString code, std::optional<QString> invite,
                                                                 QString password) {
        return noted(original(std::move(email), std::move(code), std::move(invite), std::move(password)), replied);
    };
    auto model = page(std::move(s));
    fill(*model, "n@b.cd", "", "pw", "pw");
    gateway.queueAnswer("/send-email-code", envelope(0));
    model->sendCode();
    ASSERT_TRUE(waitUntil([&] { return !model->sending(); }));
    advanceSeconds(2);
    const auto gate = holdNext("/register", envelope(4100, Json(), "late"));
    model->submit();
    // The request must have reached the back end before the page ends; otherwise no late reply
    // would be tested.
    ASSERT_TRUE(waitUntil([&] { return callsTo("/register").size() == 1; }));
    model->routeEnded();
    // Taken after the code request's own toast, so any further one would be the late reply's.
    const size_t toasts = dialogs.toasts.size();
    advanceSeconds(5);
    // Two seconds ran before the route ended. The five after it no longer count, or this would be
    // 53.
    EXPECT_EQ(model->countdown(), 58);
    *gate = true;
    // The page shows nothing to wait for, so the wrapper's flag tells when the reply has come. The
    // events processed next let the page's own handling run before the checks.
    ASSERT_TRUE(waitUntil([&] { return *replied; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.toasts.size(), toasts);
    EXPECT_TRUE(events.isEmpty());
}

}  // namespace register_test
