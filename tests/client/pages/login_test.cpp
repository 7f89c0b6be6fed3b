/*
 * Exercises the login screen's rules and view model, first as pure functions over tables, then
 * through sign-ins that run against a scripted gateway. The fixture gives the model callbacks that
 * append to one `steps` list, so the order of repairs, analytics, pages and success can be
 * compared as a whole. Tests put a model in place, fill its fields, queue gateway answers and
 * dialog choices, start an action, and wait for its effects before reading toasts, dialogs,
 * preferences and the secure store. Answers have to be queued before the action that will consume
 * them.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>

#include "auth_pages_fixture.h"
#include "account/panel_api.h"
#include "pages/login/login_rules.h"
#include "pages/login/login_view_model.h"
#include "pages/repair/connection_trouble.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "support/recording_log_sink.h"

namespace login_test {

using namespace auth_pages_test;
using login_rules::DeviceLimit;
using login_rules::DeviceRow;

// Both readers must give a value for JSON of whatever shape the gateway sends, since a refusal's
// data is read in the middle of a sign-in; odd shapes turn into an empty result instead of an
// exception.
TEST(LoginRulesTest, RefusalDataReadersAreTotal) {
    struct PurgeCase {
        Json data;
        std::optional<qint64> purgeAt;
    };
    // Digits in a string and an integer both give 1767225600, while a word, a fraction such as 1.5
    // and null give nothing. The last two rows are not objects, so there is no "purge_at" to look
    // up, even when the bare string holds the right digits.
    const PurgeCase purges[] = {
        {Json{{"purge_at", "1767225600"}}, 1767225600},
        {Json{{"purge_at", 1767225600}}, 1767225600},
        {Json{{"purge_at", "soon"}}, std::nullopt},
        {Json{{"purge_at", 1.5}}, std::nullopt},
        {Json{{"purge_at", nullptr}}, std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json("1767225600"), std::nullopt},
    };
    for (const PurgeCase& c : purges) {
        EXPECT_EQ(login_rules::purgeAtOf(c.data), c.purgeAt) << c.data.dump();
    }

    struct DeviceCase {
        Json data;
        DeviceLimit limit;
    };
    // Without "max" the count is that of the object entries: the first row has three entries,
    // "laptop" is skipped, and the text is "2". A given "max" wins over the rows, as "5" with one
    // device shows. An empty name falls back to the platform, the subtitle keeps its two
    // separating spaces even when a part is absent, and scalars become text (7 gives "7", false
    // gives "false").
    const DeviceCase devices[] = {
        {Json{{"devices", Json::array({Json{{"device_name", "Desk"}, {"platform", "windows"}, {"last_seen_at", "2026-01-02T03:04:05Z"},
                                            {"install_id", "i1"}},
                                       "laptop",
                                       Json{{"device_name", ""}, {"platform", "windows"}}})}},
         DeviceLimit{"2",
                     {DeviceRow{"Desk", QStringLiteral("windows  2026-01-02T03:04:05Z"), "i1"},
                      DeviceRow{"windows", QStringLiteral("windows  "), ""}}}},
        {Json{{"max", "5"}, {"devices", Json::array({Json::object()})}}, DeviceLimit{"5", {DeviceRow{"", "  ", ""}}}},
        {Json{{"max", 3}, {"devices", "none"}}, DeviceLimit{"3", {}}},
        {Json{{"devices", Json::array({Json{{"platform", 7}, {"install_id", false}}})}}, DeviceLimit{"1", {DeviceRow{"7", "7  ", "false"}}}},
        {Json("devices"), DeviceLimit{"0", {}}},
        {Json(), DeviceLimit{"0", {}}},
    };
    for (const DeviceCase& c : devices) {
        EXPECT_EQ(login_rules::deviceLimitOf(c.data), c.limit) << c.data.dump();
    }
}

TEST(LoginRulesTest, InlineTextsFollowTheLocalePrefix) {
    using login_rules::LoginText;
    // The language part of the locale decides: "ja_JP" gets the Japanese text and "zh_TW" shares
    // the simplified Chinese one. "fa" has no text of its own here and falls back to English.
    const std::pair<const char*, const char*> clock[] = {
        {"en_US", "Device clock is wrong: turn on automatic date & time, then try again"},
        {"fa", "Device clock is wrong: turn on automatic date & time, then try again"},
        {"zh_TW", "设备时间不正确: 请打开系统的自动设置日期和时间后重试"},
        {"ja_JP", "端末の時刻がずれています: 日付と時刻の自動設定をオンにしてください"},
        {"ru", "Часы устройства неверны: включите автоматическую дату и время"},
    };
    for (const auto& [locale, text] : clock) {
        EXPECT_EQ(login_rules::loginText(LoginText::clockSkew, latin(locale)), QString::fromUtf8(text)) << locale;
    }
    EXPECT_EQ(login_rules::loginText(LoginText::localStoreFailure, latin("zh_CN")), QString::fromUtf8("本机存储不可用: 请重启应用后重试"));
    EXPECT_EQ(login_rules::loginText(LoginText::freeTrial, latin("fa")), latin("Free trial (Guest)"));
}

// The repair of the road to the gateway: answers what `repairs` holds, noting each run.
class LoginTest : public AuthPagesTest {
protected:
    // The lambdas read the fixture when they are called, so a test may still fill `repairs` or
    // load another locale after construction.
    LoginTest() {
        trouble = std::make_unique<ConnectionTrouble>(dialogs, texts().messages(), [this] { return repair(); },
                                                      [this] { return texts().locale(); });
    }
    // Runs after each test of this fixture, so the password check below covers every path the
    // tests take, including failed saves.
    ~LoginTest() override {
        // The model goes first, so the file is read only once the screen can write nothing more.
        model.reset();
        // No password ever reaches the preferences file.
        QFile file(preferences().filePath());
        // A test that wrote no preferences may leave no file to open, and then there is nothing to
        // check.
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            // The key is searched for as well as the value, so a leftover entry is caught whatever
            // it holds. The passwords used in the tests, "0ld s3cret" and "new s3cret" among them,
            // contain "s3cret", so one search finds them.
            EXPECT_FALSE(bytes.contains("login_password")) << bytes.toStdString();
            EXPECT_FALSE(bytes.contains("s3cret")) << bytes.toStdString();
        }
    }

    // One repair: its result, and whether it also heals the road (the failing rules go).
    struct RepairStep {
        bool result = false;
        bool heals = false;
    };
    // Takes the next scripted step from the front of `repairs`. With none left it reports failure
    // and heals nothing, so an unplanned extra repair shows up in `steps` without making a sign-in
    // succeed.
    QCoro::Task<bool> repair() {
        steps << latin("repair");
        const RepairStep step = repairs.empty() ? RepairStep{} : repairs.front();
        if (!repairs.empty()) {
            repairs.pop_front();
        }
        // The failing rules are dropped before the result is returned, because the caller may
        // retry as soon as it sees true.
        if (step.heals) {
            backend.clearRules();
        }
        co_return step.result;
    }
    // Passes a sign-in through and counts it once its reply is back. An exception leaves at the
    // co_await, before the increment, so a transport failure is not counted.
    QCoro::Task<GwAuthResult> counted(QCoro::Task<GwAuthResult> signing) {
        GwAuthResult reply = co_await std::move(signing);
        ++replies;
        co_return reply;
    }
    // Stands for the recovery page: it notes the e-mail and purge time, with "none" for a missing
    // time, and finishes at once without an answer.
    QCoro::Task<std::optional<bool>> recovery(QString email, std::optional<qint64> purgeAt) {
        steps << QStringLiteral("recovery %1 %2").arg(email, purgeAt ? QString::number(*purgeAt) : latin("none"));
        co_return std::nullopt;
    }
    // The answer is read from `resetAnswer` when the page is opened, so a test sets it beforehand;
    // left unset, the page returns no e-mail.
    QCoro::Task<std::optional<QString>> passwordReset(QString email) {
        steps << QStringLiteral("reset %1").arg(email);
        co_return resetAnswer;
    }
    // The step is noted before the throw, so a failing run still appears in `steps`. As this is a
    // coroutine, the exception is kept in the task and reaches the model only when it awaits.
    QCoro::Task<void> guestVip(std::optional<GuestVipAuthOutcome>) {
        steps << latin("guest vip");
        if (failGuestVip) {
            throw GatewayError(latin("offer unreadable"));
        }
        co_return;
    }

    // Over the app's secure store, or `store`.
    LoginViewModel::Services services(SecureStore* store = nullptr) {
        // The callbacks capture this fixture, so a model built from these services must not
        // outlive it.
        return LoginViewModel::Services{
            .texts = texts(),
            .cells = cells,
            .dialogs = dialogs,
            .preferences = preferences(),
            .secureStore = store ? *store : secureStore(),
            .log = log,
            .track = [this](QString name) { steps << QStringLiteral("track ") + name; },
            .login = [this](QString email, QString password, bool forceReplace, std::optional<QString> target) {
                return counted(panel.login(std::move(email), std::move(password), forceReplace, std::move(target)));
            },
            .guest = [this] { return client->guest(); },
            .reconnect = [this](QPointer<QObject> screen) { return trouble->runReconnectWithProgress(std::move(screen)); },
            .showTrouble =
                [this](QPointer<QObject> screen, std::function<QCoro::Task<void>()> retry, std::function<void()> diagnostics) {
                    const RepairTexts repair = trouble->texts();
                    return trouble->showConnectionTrouble(std::move(screen), repair.serverUnreachableBody, std::move(retry),
                                                          std::move(diagnostics), repair.serverUnreachableTitle);
                },
            .resolveGuestVip = [this](std::optional<GuestVipAuthOutcome> outcome, std::function<bool()>, std::function<void(QString)>) {
                return guestVip(std::move(outcome));
            },
            .openPasswordReset = [this](QString email) { return passwordReset(std::move(email)); },
            .openAccountRecovery = [this](QString email, std::optional<qint64> purgeAt) { return recovery(std::move(email), purgeAt); },
            .openRegister = {},
            .openSystemDiagnostics = [this] { steps << latin("diagnostics"); },
            .openRescue = [this] { steps << latin("rescue"); },
            .recoveryEntryText = [] { return latin("Deleted your account? Restore it"); },
            .onLoginSuccess = [this] { steps << latin("login success"); },
        };
    }
    // Lets queued work run (the clock's waits stay: ending them would end every later wait).
    static void settle() {
        // One event can post the next, so a single pass would stop halfway through a chain of
        // resumed coroutines. The fixed number of rounds also ends the loop when a timer is still
        // pending.
        for (int round = 0; round < 16; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // A shown screen whose remembered credentials were read.
    LoginViewModel& opened() {
        // A second call replaces the model: the new one is built first, then the old one is
        // destroyed, and references to the old one end there.
        model = std::make_unique<LoginViewModel>(services());
        model->open();
        settle();
        return *model;
    }
    // Needs a model in place, and goes through its setters as typing would, so trimming is left to
    // the sign-in itself.
    void fill(const char* email, const char* password) {
        model->setEmail(latin(email));
        model->setPassword(latin(password));
    }
    // Signs in and waits until the screen is idle again with something to show for it.
    void signedIn(void (LoginViewModel::*start)() = &LoginViewModel::login) {
        // Taken before the start, because an action can answer without waiting. With one toast and
        // three steps already there the total is 4, and the wait ends only at 5 or more.
        const qsizetype before = qsizetype(dialogs.toasts.size()) + steps.size() + qsizetype(dialogs.commonDialogs.size());
        (model.get()->*start)();
        // Being idle is not enough, since the model is also idle before it starts. Conversely, a
        // dialog opened while idle already satisfies this wait, so flows that go on after a dialog
        // need a second wait in the test. A failure here leaves only this helper, hence the
        // ASSERT_NO_FATAL_FAILURE around its calls.
        ASSERT_TRUE(waitUntil([&] {
            return !model->busy() && qsizetype(dialogs.toasts.size()) + steps.size() + qsizetype(dialogs.commonDialogs.size()) > before;
        })) << steps.join(u'|').toStdString();
        settle();
    }
    QString lastToast() const { return dialogs.toasts.empty() ? QString() : dialogs.toasts.back().text; }
    void acceptSignIn() {
        // Prepares one accepted login, with envelope code 0. An answer is used up by one request,
        // so a test calls this again for each sign-in that should succeed.
        gateway.setUserSecret(ACCOUNT_UID, ACCOUNT_HMAC);
        gateway.queueAnswer("/login", envelope(0, signInReply()));
    }
    // Reads the fixture's own secure store, not a store handed to `services`; nothing saved gives
    // nullopt.
    std::optional<QString> securePassword() {
        auto read = valueOf(secureStore().read(latin("login_password_secure")));
        return read.value;
    }
    // Plants credentials as an earlier run would have left them, so it has to run before the model
    // is opened. A null `secure` or `old` skips that write altogether.
    void remembered(const char* email, const char* secure, const char* old) {
        preferences().setBool(latin("login_remember"), true);
        preferences().setString(latin("login_email"), latin(email));
        if (secure) {
            ASSERT_TRUE(valueOf(secureStore().write(latin("login_password_secure"), latin(secure))).ok());
        }
        if (old) {
            preferences().setString(latin("login_password"), latin(old));
        }
    }

    // What the screen did, in order: its callbacks, pages, repairs and analytics.
    QStringList steps;
    ProviderContainer cells;
    RecordingLogSink log;
    // The panel facade over the test's gateway client.
    SSPanelApi panel{SSPanelApi::Services{.gateway = *client, .preferences = preferences(), .texts = texts()}};
    std::unique_ptr<ConnectionTrouble> trouble;
    // Scripted results for the coming repairs, used up front first.
    std::deque<RepairStep> repairs;
    int replies = 0;  // sign-in replies that came back
    std::optional<QString> resetAnswer;
    bool failGuestVip = false;
    // Declared last so that it is destroyed before the members its callbacks use.
    std::unique_ptr<LoginViewModel> model;
};

TEST_F(LoginTest, RememberedCredentialsLoadAndTheOldPasswordMoves) {
    // Nothing remembered: the fields stay empty, even with an old password and an e-mail stored.
    preferences().setString(latin("login_email"), latin("a@b.cd"));
    preferences().setString(latin("login_password"), latin("0ld s3cret"));
    // "login_remember" was not written, and that switch alone decides: the stored e-mail and
    // password are neither shown nor moved to the secure store.
    opened();
    EXPECT_EQ(model->email(), QString());
    EXPECT_EQ(model->password(), QString());
    EXPECT_FALSE(model->remember());
    EXPECT_EQ(securePassword(), std::nullopt);

    struct Case {
        const char* secure;
        const char* old;
        const char* shown;
    };
    // In the first row the old password fills the field and moves to the secure store. In the
    // second both places hold one, and the secure value wins. Either way the plain entry must be
    // gone from the preferences afterwards.
    const Case cases[] = {{"", "0ld s3cret", "0ld s3cret"}, {"new s3cret", "0ld s3cret", "new s3cret"}};
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(remembered("a@b.cd", c.secure, c.old));
        opened();
        // Opening returns before the stored credentials are read, so the switch turning on is the
        // sign that loading got through.
        ASSERT_TRUE(waitUntil([&] { return model->remember(); }));
        EXPECT_EQ(model->email(), latin("a@b.cd"));
        EXPECT_EQ(model->password(), latin(c.shown));
        EXPECT_FALSE(preferences().containsKey(latin("login_password")));
        EXPECT_EQ(securePassword(), latin(c.shown));
    }
}

TEST_F(LoginTest, ASuccessSavesByTheSwitchTracksOnceAndCallsBack) {
    opened();
    fill(" a@b.cd ", "  s3cret  ");
    model->setRemember(true);
    acceptSignIn();
    ASSERT_NO_FATAL_FAILURE(signedIn());
    EXPECT_EQ(steps, QStringList({"track login_success", "guest vip", "login success"}));
    const Json body = onlyBody("/login");
    EXPECT_EQ(body.value("email", Json()), "a@b.cd");
    // The password may travel under either name: "passwd" is tried first, then "password".
    EXPECT_EQ(body.value("passwd", body.value("password", Json())), "s3cret");
    EXPECT_EQ(preferences().getBool(latin("login_remember")), true);
    EXPECT_EQ(preferences().getString(latin("login_email")), latin("a@b.cd"));
    EXPECT_EQ(securePassword(), latin("s3cret"));

    // The switch off forgets them; a failing guest-membership step is only logged.
    steps.clear();
    // A plain old password is planted again to show that forgetting clears this entry too, not
    // just the ones the last sign-in saved.
    preferences().setString(latin("login_password"), latin("0ld s3cret"));
    model->setRemember(false);
    failGuestVip = true;
    acceptSignIn();
    ASSERT_NO_FATAL_FAILURE(signedIn());
    EXPECT_EQ(steps, QStringList({"track login_success", "guest vip", "login success"}));
    EXPECT_FALSE(preferences().containsKey(latin("login_remember")));
    EXPECT_FALSE(preferences().containsKey(latin("login_email")));
    EXPECT_FALSE(preferences().containsKey(latin("login_password")));
    EXPECT_EQ(securePassword(), std::nullopt);
    // The line carries the exception's type. The sign-in itself went on: "login success" still
    // followed the failed step above.
    EXPECT_TRUE(log.warnings.contains(latin("guest vip transfer prompt failed type=GatewayError"))) << log.warnings.join(u'|').toStdString();

    // A failing save is only logged: the secure store cannot protect what it writes (the
    // gateway's own store, over the same file, still can).
    steps.clear();
    // These three locals depend on each other in order, so on leaving the test the model is
    // destroyed before the store, and the store before the protection it uses.
    FakeDataProtection refusing;
    refusing.failProtect = true;
    SecureStore refusingStore(secureStore().filePath(), refusing, log);
    LoginViewModel refusingModel(services(&refusingStore));
    refusingModel.open();
    refusingModel.setEmail(latin("a@b.cd"));
    refusingModel.setPassword(latin("s3cret"));
    refusingModel.setRemember(true);
    failGuestVip = false;
    acceptSignIn();
    refusingModel.login();
    // `signedIn` drives the fixture's own model, so this second model needs its own wait. Success
    // is awaited although the save fails, which shows that the failure does not stop the sign-in.
    ASSERT_TRUE(waitUntil([&] { return steps.contains(latin("login success")); })) << steps.join(u'|').toStdString();
    EXPECT_TRUE(std::any_of(log.warnings.begin(), log.warnings.end(), [](const QString& line) { return line.startsWith(latin("save credentials failed: ")); }))
        << log.warnings.join(u'|').toStdString();
    refusingModel.close();

    // A password of spaces is empty once trimmed. The toast is read without waiting, so the check
    // must answer within the call, and the count stays at the three requests sent before: two from
    // the fixture's model and one from the refusing one.
    fill("a@b.cd", "   ");
    model->login();
    EXPECT_EQ(lastToast(), latin("Please enter email and password"));
    EXPECT_EQ(dialogs.toasts.back().duration, std::chrono::milliseconds(3000));
    EXPECT_EQ(callsTo("/login").size(), 3);
    settle();
}

TEST_F(LoginTest, RefusalsByCode) {
    struct Case {
        SigningGateway::Answer reply;
        const char* locale;
        QString shown;  // the message, or the event
    };
    // Code 4007 opens account recovery, and a purge time that cannot be read is passed on as none
    // instead of blocking the page. For code 5 the gateway's "bad password" is replaced by the
    // screen's own text.
    const Case cases[] = {
        {envelope(4007, Json{{"purge_at", "1767225600"}}), "en", latin("recovery a@b.cd 1767225600")},
        {envelope(4007, Json{{"purge_at", "later"}}), "en", latin("recovery a@b.cd none")},
        {envelope(4007, Json::array()), "en", latin("recovery a@b.cd none")},
        {envelope(5, Json(), "bad password"), "en", latin("Wrong email or password")},
        {envelope(4006), "fa", latin("Device clock is wrong: turn on automatic date & time, then try again")},
        {envelope(4006), "zh_TW", QString::fromUtf8("设备时间不正确: 请打开系统的自动设置日期和时间后重试")},
    };
    opened();
    for (const Case& c : cases) {
        // The locale changes while the same model stays open, so the text has to be looked up when
        // the refusal arrives.
        texts().load(latin(c.locale));
        steps.clear();
        fill("a@b.cd", "s3cret");
        gateway.queueAnswer("/login", c.reply);
        if (c.reply.body.contains("4006")) {
            gateway.queueAnswer("/login", c.reply);  // the gateway asks once more after a clock refusal
        }
        ASSERT_NO_FATAL_FAILURE(signedIn());
        // `steps` was cleared for this case, so an entry there means that a page was opened;
        // otherwise the outcome is the newest toast.
        const QString shown = steps.isEmpty() ? lastToast() : steps.join(u'|');
        EXPECT_EQ(shown, c.shown) << c.reply.body.toStdString() << " " << c.locale;
    }
    texts().load(latin("en"));
}

// Notes whether the sign-in was busy when the device-limit dialog opened.
TEST_F(LoginTest, DeviceLimitOpensTheDialogIdleAndReplacesTheChosenDevice) {
    opened();
    fill("a@b.cd", "s3cret");
    model->setRemember(true);
    // Two objects and a stray string: the string is skipped, which is why the sentence below
    // speaks of 2 devices.
    const Json data{{"devices", Json::array({Json{{"device_name", "Desk"}, {"platform", "windows"}, {"last_seen_at", "2026-01-02"},
                                                  {"install_id", "i-desk"}},
                                             Json{{"platform", "macos"}}, "stray"})}};
    // Starts with the idle state and grows only when the flag flips, because `changed` can also be
    // emitted when busy stays the same.
    QList<bool> busy{false};
    QObject::connect(model.get(), &LoginViewModel::changed, model.get(), [&] {
        if (busy.back() != model->busy()) {
            busy << model->busy();
        }
    });
    // The dialog's scripted answer is the install id of the picked device, and it must come back
    // as "target" in the second request.
    dialogs.commonAnswers.push_back(QVariant(latin("i-desk")));
    gateway.queueAnswer("/login", envelope(4001, data));
    acceptSignIn();
    ASSERT_NO_FATAL_FAILURE(signedIn());
    // `signedIn` can return while the dialog is open, since the model is idle then and the dialog
    // counts as something shown. This wait covers the replacement that follows.
    ASSERT_TRUE(waitUntil([&] { return steps.contains(latin("login success")) && !model->busy(); }));
    // Off before the dialog, on again for the replacement.
    EXPECT_EQ(busy, QList<bool>({false, true, false, true, false}));
    ASSERT_EQ(dialogs.commonDialogs.size(), 1u);
    const QVariantMap shown = dialogs.commonDialogs.front().properties;
    EXPECT_EQ(shown.value("title").toString(), latin("Device limit reached"));
    EXPECT_EQ(shown.value("sentence").toString(), latin("This account uses 2 devices. Pick one to sign out so you can log in here:"));
    const QVariantList rows = shown.value("devices").toList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value("subtitle").toString(), latin("windows  2026-01-02"));
    EXPECT_EQ(rows[1].toMap().value("title").toString(), latin("macos"));
    EXPECT_EQ(rows[1].toMap().value("installId").toString(), QString());
    // With neither a name nor a platform the row still needs a title, so it gets the generic one.
    EXPECT_EQ(model->deviceLimitProperties(Json{{"devices", Json::array({Json::object()})}}).value("devices").toList()[0].toMap().value("title"),
              latin("Device"));
    EXPECT_EQ(model->deviceLimitProperties(Json("x")).value("sentence").toString(),
              latin("This account uses 0 devices. Pick one to sign out so you can log in here:"));

    // The refused login and its replacement are the only two requests; the second repeats the
    // sign-in with the force flag and the chosen device.
    const auto calls = callsTo("/login");
    ASSERT_EQ(calls.size(), 2);
    const Json replacing = bodyOf(calls[1]);
    EXPECT_EQ(replacing.value("force_replace", Json()), true);
    EXPECT_EQ(replacing.value("target", Json()), "i-desk");
    // No analytics on the replacing path; the credentials saved by the switch.
    EXPECT_FALSE(steps.contains(latin("track login_success")));
    EXPECT_EQ(securePassword(), latin("s3cret"));
}

QCoro::Task<GwAuthResult> failingReplacement() {
    // The co_return after the throw makes this a coroutine, so the exception is stored in the task
    // and surfaces at the await, as from a real call, instead of at the call itself.
    throw GatewayError(QStringLiteral("session not stored"));
    co_return GwAuthResult{};
}

TEST_F(LoginTest, ReplacementRefusalsEndInTheirTexts) {
    struct Case {
        std::optional<SigningGateway::Answer> reply;  // none: the call throws
        QString message;
    };
    // A replacement gets no second round: another 4001 opens no new dialog and a 4007 opens no
    // recovery, both ending in the plain text. A clock refusal keeps its own text, and a thrown
    // error adds its message after "Login failed: ".
    const Case cases[] = {
        {envelope(4001, Json{{"devices", Json::array()}}), latin("Login failed")},
        {envelope(4007), latin("Login failed")},
        {envelope(4006), latin("Device clock is wrong: turn on automatic date & time, then try again")},
        {std::nullopt, latin("Login failed: session not stored")},
    };
    LoginViewModel::Services s = services();
    const auto signIn = s.login;
    bool throwing = false;
    s.login = [&](QString email, QString password, bool forceReplace, std::optional<QString> target) {
        // Only the replacing call can throw; the first login still reaches the gateway and gets
        // the 4001 that opens the dialog.
        return throwing && forceReplace ? failingReplacement() : signIn(std::move(email), std::move(password), forceReplace, std::move(target));
    };
    model = std::make_unique<LoginViewModel>(std::move(s));
    model->open();
    for (const Case& c : cases) {
        fill("a@b.cd", "s3cret");
        throwing = !c.reply;
        dialogs.commonAnswers.push_back(QVariant(latin("i-1")));
        gateway.queueAnswer("/login", envelope(4001, Json{{"devices", Json::array({Json{{"install_id", "i-1"}}})}}));
        if (c.reply) {
            gateway.queueAnswer("/login", *c.reply);
            if (c.reply->body.contains("4006")) {
                gateway.queueAnswer("/login", *c.reply);  // the gateway asks once more after a clock refusal
            }
        }
        const std::size_t dialogsBefore = dialogs.commonDialogs.size();
        const std::size_t toastsBefore = dialogs.toasts.size();
        model->login();
        // Waits for a new toast in particular, because `signedIn` could already stop at the device
        // dialog, before the replacement has ended.
        ASSERT_TRUE(waitUntil([&] { return dialogs.toasts.size() > toastsBefore && !model->busy(); })) << c.message.toStdString();
        EXPECT_EQ(lastToast(), c.message);
        EXPECT_EQ(dialogs.commonDialogs.size(), dialogsBefore + 1);
        settle();
    }
    EXPECT_FALSE(steps.contains(latin("login success")));
    EXPECT_FALSE(steps.contains(latin("recovery a@b.cd none")));
}

TEST_F(LoginTest, AnUnreachableBackEndIsRepairedOnceThenLeftToTheUser) {
    opened();
    fill("a@b.cd", "s3cret");
    // The rule stays in force for every later login until a healing repair clears it, so the retry
    // after the first repair fails as well.
    failTransport("/login");
    // The repair succeeds but the retry fails again: the trouble dialog, whose diagnostics opens.
    repairs = {{.result = true}};
    dialogs.commonAnswers.push_back(QVariant(latin("diagnostics")));
    ASSERT_NO_FATAL_FAILURE(signedIn());
    ASSERT_TRUE(waitUntil([&] { return steps.contains(latin("diagnostics")) && !model->busy(); }));
    // One repair only: when the retry fails too, the model asks the user instead of repairing
    // again by itself.
    EXPECT_EQ(steps, QStringList({"repair", "diagnostics"}));
    EXPECT_EQ(dialogs.progress.size(), 1u);
    ASSERT_EQ(dialogs.commonDialogs.size(), 1u);
    const QVariantMap trouble = dialogs.commonDialogs.front().properties;
    EXPECT_EQ(trouble.value("title").toString(), latin("Cannot reach server"));
    EXPECT_EQ(trouble.value("message").toString(),
              latin("The network may be restricted. \"Reconnect\" will pick the fastest route and retry."));
    // The transport failures came out as exceptions, so no reply was counted, though the login was
    // tried more than once.
    EXPECT_EQ(replies, 0);

    // A failed repair goes to the dialog at once; its reconnect repairs, heals and signs in.
    steps.clear();
    // The first step sends the user to the dialog with the rule still in place. The second belongs
    // to the dialog's reconnect: it clears the rule, and the accepting answer queued below can
    // then be delivered.
    repairs = {{.result = false}, {.result = true, .heals = true}};
    dialogs.commonAnswers.push_back(QVariant(latin("reconnect")));
    acceptSignIn();
    model->login();
    ASSERT_TRUE(waitUntil([&] { return steps.contains(latin("login success")) && !model->busy(); })) << steps.join(u'|').toStdString();
    EXPECT_EQ(steps, QStringList({"repair", "repair", "track login_success", "guest vip", "login success"}));
    EXPECT_EQ(dialogs.commonDialogs.size(), 2u);
}

TEST_F(LoginTest, AGoneScreenHearsNothingAndEnterTwiceSignsInOnce) {
    opened();
    fill("a@b.cd", "s3cret");
    // The reply is held until the gate opens, which keeps the sign-in under way during the second
    // `login` and the close.
    auto gate = holdNext("/login", envelope(5));
    model->login();
    model->login();
    // The request has to be out before the screen closes; otherwise the test would cover a sign-in
    // that never started.
    ASSERT_TRUE(waitUntil([&] { return callsTo("/login").size() == 1; }));
    model->close();
    *gate = true;
    // The reply did come back, so the silence checked below is the closed screen's doing. On an
    // open screen code 5 would have shown a toast.
    ASSERT_TRUE(waitUntil([&] { return replies == 1; }));
    settle();
    EXPECT_TRUE(dialogs.toasts.empty());
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_EQ(callsTo("/login").size(), 1);
}

TEST_F(LoginTest, GuestTrialAndLinks) {
    ASSERT_NO_FATAL_FAILURE(remembered("a@b.cd", "s3cret", nullptr));
    opened();
    ASSERT_TRUE(waitUntil([&] { return model->remember(); }));
    // Turning the switch off would make an account login forget the credentials. A guest sign-in
    // must leave them alone, so the stored switch and password are still there afterwards.
    model->setRemember(false);
    ASSERT_NO_FATAL_FAILURE(signedIn(&LoginViewModel::continueAsGuest));
    EXPECT_EQ(steps, QStringList({"login success"}));
    EXPECT_EQ(preferences().getBool(latin("login_remember")), true);
    EXPECT_EQ(securePassword(), latin("s3cret"));

    steps.clear();
    // Two answers, because a clock refusal is asked once more for guests too.
    gateway.queueAnswer("/guest", envelope(4006));
    gateway.queueAnswer("/guest", envelope(4006));
    ASSERT_NO_FATAL_FAILURE(signedIn(&LoginViewModel::continueAsGuest));
    EXPECT_EQ(lastToast(), latin("Device clock is wrong: turn on automatic date & time, then try again"));
    gateway.queueAnswer("/guest", envelope(4100));
    ASSERT_NO_FATAL_FAILURE(signedIn(&LoginViewModel::continueAsGuest));
    EXPECT_EQ(lastToast(), latin("Guest mode unavailable"));
    failTransport("/guest");
    ASSERT_NO_FATAL_FAILURE(signedIn(&LoginViewModel::continueAsGuest));
    EXPECT_EQ(lastToast(), latin("Guest mode unavailable"));

    // Forgot password fills the e-mail and clears the password.
    steps.clear();
    resetAnswer = latin("new@b.cd");
    model->setPassword(latin("typed"));
    model->forgotPassword();
    ASSERT_TRUE(waitUntil([&] { return model->email() == latin("new@b.cd"); }));
    EXPECT_EQ(model->password(), QString());
    EXPECT_EQ(steps, QStringList({"reset a@b.cd"}));
    // These three are checked with no wait in between, so each callback has to run within its
    // call. `mid(1)` skips the earlier reset entry, and recovery receives the e-mail that the
    // reset has just filled in.
    model->openRescue();
    model->openDiagnostics();
    model->openRecovery();
    EXPECT_EQ(steps.mid(1), QStringList({"rescue", "diagnostics", "recovery new@b.cd none"}));
}

TEST_F(LoginTest, TheLanguageSheetChecksTheSettingAndSetsTheTappedRow) {
    // Kept to the end of the test, so the setting is being watched throughout the taps and reads.
    const auto kept = cells.watch(appSettingProvider, [] {});
    opened();
    const auto names = [&] {
        QStringList shown;
        for (const QVariant& row : model->languageRows()) {
            shown << row.toMap().value("name").toString() + (row.toMap().value("checked").toBool() ? latin(" ✓") : QString());
        }
        return shown;
    };
    EXPECT_EQ(names(), QStringList({"Follow system ✓", "English", "فارسی", "日本語", "Русский", "简体中文", "繁體中文"}));
    // Rows follow the list above, counted from 0: 6 is traditional Chinese, 2 is Persian, and 0
    // follows the system, stored as no locale. Row 6 is tapped twice to show that a repeated tap
    // keeps the choice instead of undoing it.
    const std::pair<int, std::optional<QString>> taps[] = {{6, latin("zh_TW")}, {6, latin("zh_TW")}, {0, std::nullopt}, {2, latin("fa")}};
    for (const auto& [row, locale] : taps) {
        dialogs.sheetAnswers.push_back(QVariant(row));
        model->showLanguagePicker();
        // An empty queue only says that the sheet has taken its answer; the event pass after it
        // lets the model store the choice before it is read.
        ASSERT_TRUE(waitUntil([&] { return dialogs.sheetAnswers.empty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(cells.read(appSettingProvider).locale, locale) << row;
    }
    EXPECT_EQ(names()[2], QString::fromUtf8("فارسی ✓"));
    EXPECT_EQ(dialogs.sheets.back().properties.value("title").toString(), latin("Language"));
}

}  // namespace login_test
