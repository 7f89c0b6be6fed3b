/*
 * Exercises what the account screens show and do: the expiry and usage rows, the plan lookup, log
 * out, the traffic reset request, the usage detail page and account deletion. Data gets in by two
 * routes: setInfo writes the user info cell directly, while a signed-in page refresh fetches
 * quotaLine through the panel and stores the result. Back end answers are queued per path before
 * the action that needs them, and waitUntil then lets the asynchronous work run until the model
 * settles. Dialog answers, notices, log lines and recorded calls live in the fixture, so tests
 * that loop over cases clear them or measure from a baseline.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "account/panel_api.h"
#include "client/gateway/operations_fixture.h"
#include "l10n/app_localizations.h"
#include "pages/account/account_view_model.h"
#include "providers/app_cells.h"
#include "providers/auth.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "support/fake_dialog_service.h"
#include "support/local_zone.h"
#include "support/recording_log_sink.h"

namespace account_page_test {

using namespace gateway_operations_test;
using namespace std::chrono_literals;

constexpr qint64 GIB = qint64{1} << 30;

// The account screens over the real gateway client and panel facade, signed in at the test back
// end, with the dialogs answered by the fake and the status messages recorded.
class AccountPageTest : public GatewayOperationsTest {
protected:
    AppLocalizations& texts = app.context().localizations();
    FakeDialogService dialogs;
    QStringList notices;
    ProviderContainer cells;
    RecordingLogSink log;
    AccountDeletionGate gate;
    // The usage line the next refresh will read. It is looked up when the panel asks, so changing
    // it affects pages already open as well as new ones.
    std::optional<QString> quotaLine;
    std::unique_ptr<SSPanelApi> panel = std::make_unique<SSPanelApi>(SSPanelApi::Services{
        .gateway = *client,
        .preferences = preferences(),
        .texts = texts,
        .subscriptionUserinfo = [this] { return userinfo(); },
    });
    int storeVisits = 0;
    // Declared after everything it is built from, because members are initialised in the order of
    // declaration. Moving it above the panel or the dialogs would use them before they exist.
    AccountServices services{
        .cells = cells,
        .texts = texts,
        .panel = *panel,
        .gateway = *client,
        .global = app.context().global(),
        .dialogs = dialogs,
        .clock = app.clock(),
        .log = log,
        .deletionGate = gate,
        .toStore = [this] { ++storeVisits; },
    };
    // Passed to the models as their parent. Being the last object declared of those they use, it
    // is destroyed first, so models a test leaves behind go while the services are still alive.
    QObject page;

    AccountPageTest() {
        // The dialog fake needs a navigator to show anything; the test of a failing dialog host
        // turns it off again.
        dialogs.navigator = true;
        app.attachShell(dialogs, &notices);
    }
    bool quotaFails = false;
    // A copy: QCoro moves what co_return names.
    QCoro::Task<std::optional<QString>> userinfo() {
        // Thrown inside the coroutine, so the refresh meets the failure when it awaits the task.
        if (quotaFails) {
            throw std::runtime_error("subscription unreachable");
        }
        co_return std::optional<QString>(quotaLine);
    }

    // When signed in, the constructor already starts the first refresh, so back end answers must
    // be queued before this call.
    AccountViewModel* openPage() { return new AccountViewModel(services, &page); }
    // A page whose first refresh has ended.
    AccountViewModel* refreshedPage() {
        AccountViewModel* model = openPage();
        // EXPECT is used because ASSERT macros work only in functions returning void. After a
        // timeout the model is still returned, and the log lines explain what happened.
        EXPECT_TRUE(waitUntil([&] { return !model->loading(); })) << log.lines.join(u'\n').toStdString();
        return model;
    }
    // Skips the network: an open model has to follow the cell without a refresh.
    void setInfo(Json info) { cells.notifier(userInfoProvider).setValue(std::move(info)); }
    // Whole seconds, the unit in which the tests write expired_at.
    qint64 nowSecs() { return app.clock().nowMs() / 1000; }
};

TEST_F(AccountPageTest, SignedOutShowsTheEmptyCardsAndSendsNothing) {
    AccountViewModel* model = openPage();
    // Loading is false at once, because without a session no first refresh is started.
    EXPECT_FALSE(model->loading());
    EXPECT_FALSE(model->spinnerOnly());
    EXPECT_EQ(model->email(), QStringLiteral("Unknown"));
    EXPECT_EQ(model->planText(), QStringLiteral("No plan"));
    EXPECT_EQ(model->expiresText(), QStringLiteral("Unlimited"));
    EXPECT_EQ(model->daysText(), QStringLiteral("Unlimited"));
    EXPECT_FALSE(model->daysWarning());
    EXPECT_EQ(model->usageHeader(), QStringLiteral("0 B / 0 B"));
    EXPECT_EQ(model->badgeText(), QStringLiteral("0.0%"));
    EXPECT_EQ(static_cast<TrafficResetSectionModel*>(model->resetSection())->view(), QStringLiteral("hidden"));
    // An explicit refresh must stay silent too; both paths are checked for calls after it.
    model->refreshRow();
    EXPECT_TRUE(callsTo("/wallet").isEmpty());
    EXPECT_TRUE(callsTo("/plans").isEmpty());
}

TEST_F(AccountPageTest, LevelRowsFollowTheExpiryOnTheClock) {
    // In a POSIX zone string the sign is reversed, so "XYZ-8" lies eight hours ahead of UTC.
    const LocalZone zone("XYZ-8");
    AccountViewModel* model = openPage();
    const qint64 now = nowSecs();
    struct Case {
        Json expiry;  // null: absent
        // A null pointer skips the check of the date text, which for these rows depends on the
        // current clock.
        const char* expires;
        QString days;
        bool warning;
    };
    // A missing expiry means unlimited, but one that is present and unusable, such as 0 or "x", is
    // unknown with zero days and a warning. Days round down: 1800 seconds is less than 86400,
    // hence "0 days". Three days left still warns and eight does not.
    const Case cases[] = {
        {Json(), "Unlimited", QStringLiteral("Unlimited"), false},
        {Json(0), "Unknown", QStringLiteral("0 days"), true},
        {Json("x"), "Unknown", QStringLiteral("0 days"), true},
        {Json(now - 86400), nullptr, QStringLiteral("Expired"), true},
        {Json(now + 3 * 86400), nullptr, QStringLiteral("3 days"), true},
        {Json(now + 8 * 86400), nullptr, QStringLiteral("8 days"), false},
        {Json(now + 1800), nullptr, QStringLiteral("0 days"), true},
    };
    for (const Case& c : cases) {
        Json info{{"email", "a@b.c"}};
        // The key is left out altogether for the absent case rather than written as null.
        if (!c.expiry.is_null()) {
            info["expired_at"] = c.expiry;
        }
        setInfo(info);
        SCOPED_TRACE(c.expiry.dump());
        if (c.expires != nullptr) {
            EXPECT_EQ(model->expiresText(), QString::fromLatin1(c.expires));
        }
        EXPECT_EQ(model->daysText(), c.days);
        EXPECT_EQ(model->daysWarning(), c.warning);
    }
    // 1772668800 is midnight UTC on 5 March 2026, which the zone set above turns into 08:00.
    setInfo(Json{{"expired_at", 1772668800}});
    EXPECT_EQ(model->expiresText(), QStringLiteral("2026-03-05 08:00"));
}

TEST_F(AccountPageTest, UsageBlockReadsTheCell) {
    AccountViewModel* model = openPage();
    // Usage is u plus d, and numbers may arrive as strings: 1536 + 1073741824 bytes show as 1.00
    // GB, 10.0% of 10 GB. Text that is no number counts as zero. The badge stops at 100.0% even
    // for 12 of 10 GB, and a zero total gives 0.0% instead of a division. The overflowing sum is
    // held at the largest 64-bit value, about 2^63, and 2^63 / 2^40 is 8388608 TB.
    const std::tuple<Json, const char*, const char*, bool> cases[] = {
        {Json{{"u", 1536}, {"d", "1073741824"}, {"transfer_enable", 10 * GIB}}, "1.00 GB / 10.00 GB", "10.0%", false},
        {Json{{"u", 8 * GIB}, {"d", 0}, {"transfer_enable", 10 * GIB}}, "8.00 GB / 10.00 GB", "80.0%", true},
        {Json{{"u", 12 * GIB}, {"d", "abc"}, {"transfer_enable", 10 * GIB}}, "12.00 GB / 10.00 GB", "100.0%", true},
        // A sum past 64 bits is used up, not wrapped round to nothing.
        {Json{{"u", std::numeric_limits<qint64>::max()}, {"d", std::numeric_limits<qint64>::max()}, {"transfer_enable", 1}},
         "8388608.00 TB / 1.00 B", "100.0%", true},
        {Json{{"u", 5}, {"transfer_enable", 0}}, "5.00 B / 0 B", "0.0%", false},
    };
    for (const auto& [info, header, badge, high] : cases) {
        setInfo(info);
        EXPECT_EQ(model->usageHeader(), QString::fromLatin1(header)) << info.dump();
        EXPECT_EQ(model->badgeText(), QString::fromLatin1(badge));
        EXPECT_EQ(model->high(), high);
    }
    // The cell still holds the last case, whose u is 5.
    EXPECT_EQ(model->uploadText(), QStringLiteral("5.00 B"));
}

TEST_F(AccountPageTest, RefreshStoresTheUserInfoAndLooksUpThePlan) {
    signInAccount();
    // 1024 + 2048 is 3072 bytes, the "3.00 KB" expected in the header below.
    quotaLine = QStringLiteral("upload=1024; download=2048; total=1073741824; expire=0");
    // The plan is found by its id and not by its position, as Basic is second in the list. A list
    // without the id and a failed request both fall back to "Subscribed", but only the failed
    // request is logged.
    const std::tuple<std::function<void()>, QString, bool> cases[] = {
        {[&] { gateway.queueAnswer("/plans", envelope(0, Json::array({{{"id", "2"}, {"name", "Pro"}}, {{"id", "1"}, {"name", "Basic"}}}))); },
         QStringLiteral("Basic"), false},
        {[&] { gateway.queueAnswer("/plans", envelope(0, Json::array({{{"id", 7}, {"name", "Pro"}}}))); }, QStringLiteral("Subscribed"), false},
        {[&] { failTransport("/plans"); }, QStringLiteral("Subscribed"), true},
    };
    // Loading without a map: the progress indicator alone.
    AccountViewModel* first = openPage();
    // Checked before any waiting, while the refresh cannot yet have finished.
    EXPECT_TRUE(first->loading());
    EXPECT_TRUE(first->spinnerOnly());
    ASSERT_TRUE(waitUntil([&] { return !first->loading(); }));
    EXPECT_FALSE(first->spinnerOnly());
    delete first;
    for (const auto& [script, plan, logged] : cases) {
        // Has to come before the page is opened, since opening it sends the request for the plans.
        script();
        // Emptied so that the check for the plan failure sees this case's lines alone.
        log.takeLines();
        AccountViewModel* model = refreshedPage();
        EXPECT_EQ(model->planText(), plan);
        EXPECT_EQ(model->email(), QString::fromLatin1(ACCOUNT_EMAIL));
        EXPECT_EQ(model->usageHeader(), QStringLiteral("3.00 KB / 1.00 GB")) << cells.read(userInfoProvider).value_or(Json()).dump();
        EXPECT_EQ(log.lines.join(u'\n').contains(QStringLiteral("Failed to get plan info: ")), logged) << log.lines.join(u'\n').toStdString();
        // Removes the scripted transport failure, which would otherwise outlast its case.
        backend.clearRules();
        delete model;
    }
}

TEST_F(AccountPageTest, AnAccountWhoseDataCouldNotBeLoadedShowsTheFailureAndARetry) {
    signInAccount();
    quotaFails = true;
    AccountViewModel* model = refreshedPage();
    EXPECT_TRUE(model->loadFailed());

    // The retry reads it; a line without an end ("expire=0") is no end, not a long past one.
    quotaFails = false;
    quotaLine = QStringLiteral("upload=1; download=2; total=1073741824; expire=0");
    // The retry runs on the same model, so it also shows that a success clears the earlier failure
    // flag.
    model->refresh();
    ASSERT_TRUE(waitUntil([&] { return !model->loading(); }));
    EXPECT_FALSE(model->loadFailed());
    EXPECT_EQ(model->daysText(), QStringLiteral("Unlimited"));
    EXPECT_FALSE(model->daysWarning());
}

TEST_F(AccountPageTest, LogOutAsksFirstAndClearsBothSessions) {
    signInAccount();
    cells.notifier(authTokenProvider).setValue(QStringLiteral("gw-session"));
    setInfo(Json{{"email", "a@b.c"}});
    // Kept for comparison at the end: the install id belongs to the device and has to survive the
    // log out.
    const QString installId = preferences().getString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY)).value_or(QString());
    AccountViewModel* model = refreshedPage();
    // Declining and closing the question without an answer must both leave the two sessions alone.
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        dialogs.messageAnswers = {answer};
        model->logout();
        // Nothing visible changes after a refusal, so the used-up answer is the sign that the
        // question was asked.
        ASSERT_TRUE(waitUntil([&] { return dialogs.messageAnswers.empty(); }));
        EXPECT_TRUE(client->hasSession());
        EXPECT_TRUE(cells.read(authTokenProvider).has_value());
    }
    EXPECT_EQ(dialogs.messages.back().title, QStringLiteral("Log out"));
    EXPECT_EQ(dialogs.messages.back().message, QStringLiteral("Are you sure you want to log out?"));
    dialogs.messageAnswers = {true};
    model->logout();
    // The token cell is the one thing waited for. The user info, the gateway session and the panel
    // login are checked right after it, so they must be gone by then.
    ASSERT_TRUE(waitUntil([&] { return !cells.read(authTokenProvider).has_value(); }));
    EXPECT_FALSE(cells.read(userInfoProvider).has_value());
    EXPECT_FALSE(client->hasSession());
    EXPECT_FALSE(panel->isLoggedIn());
    EXPECT_EQ(preferences().getString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY)).value_or(QString()), installId);
}

TEST_F(AccountPageTest, TheResetSectionAsksFromNinetyPercent) {
    signInAccount();
    AccountViewModel* model = refreshedPage();
    auto* section = static_cast<TrafficResetSectionModel*>(model->resetSection());
    // 89 of 100 is one percent short of the limit, so the section must not even ask for its
    // status.
    setInfo(Json{{"u", 89}, {"transfer_enable", 100}});
    section->setRatio(model->ratio());
    EXPECT_TRUE(callsTo("/traffic/reset-status").isEmpty());

    // An earlier rejection does not block a new request: can_request decides, and the button
    // shows.
    gateway.queueAnswer("/traffic/reset-status", envelope(0, Json{{"status", "rejected"}, {"can_request", true}}));
    setInfo(Json{{"u", 90}, {"transfer_enable", 100}});
    section->setRatio(model->ratio());
    ASSERT_TRUE(waitUntil([&] { return section->view() == QLatin1String("button"); }));
    EXPECT_EQ(callsTo("/traffic/reset-status").size(), 1);

    // Each answer to a submission, after its confirmation.
    struct Case {
        std::optional<qint64> code;  // none: a transport failure
        QString notice;
        QString view;
        // Status requests expected after the submission, not counting the one made when the page
        // opened.
        qsizetype statusCalls;
    };
    // Success moves straight to pending and code 4105 hides the section, both without asking
    // again. Code 4000 loads the status once more, and the button returns because can_request is
    // still true.
    const Case cases[] = {
        {0, QStringLiteral("Request submitted. We will review it soon"), QStringLiteral("pending"), 0},
        {4105, QStringLiteral("Free accounts can't request a data reset"), QStringLiteral("hidden"), 0},
        {4000, QStringLiteral("Could not submit the request. Please try again later"), QStringLiteral("button"), 1},
    };
    // 95 of 100 is past the limit, so each page opened in the loop asks for the reset status by
    // itself.
    quotaLine = QStringLiteral("upload=95; download=0; total=100; expire=0");
    for (const Case& c : cases) {
        delete model;
        gateway.queueAnswer("/traffic/reset-status", envelope(0, Json{{"can_request", true}}));
        model = openPage();
        // Taken again for each page, because the earlier section came from the model just deleted.
        section = static_cast<TrafficResetSectionModel*>(model->resetSection());
        ASSERT_TRUE(waitUntil([&] { return !model->loading() && section->view() == QLatin1String("button"); }));
        // The recorded calls add up over the cases, so the check below uses the difference.
        const qsizetype before = callsTo("/traffic/reset-status").size();
        gateway.queueAnswer("/traffic/reset-request", envelope(*c.code));
        // Queued just where a second status request is expected, so no unused answer is left for
        // the next case.
        if (c.statusCalls > 0) {
            gateway.queueAnswer("/traffic/reset-status", envelope(0, Json{{"can_request", true}}));
        }
        dialogs.messageAnswers = {true};
        notices.clear();
        section->submit();
        ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
        EXPECT_EQ(notices, QStringList{c.notice});
        EXPECT_EQ(dialogs.messages.back().title, QStringLiteral("Request traffic reset"));
        // The notice can appear while the status is still being reloaded, so the view is read once
        // both flags are down.
        ASSERT_TRUE(waitUntil([&] { return !section->loadingStatus() && !section->submitting(); }));
        EXPECT_EQ(section->view(), c.view);
        EXPECT_EQ(callsTo("/traffic/reset-status").size() - before, c.statusCalls);
    }
}

TEST_F(AccountPageTest, TheDetailPageShowsFiguresEmptyAndFailure) {
    signInAccount();
    const qint64 pb = qint64{1} << 50;
    // Queued first because the model starts loading when it is constructed. All three figures at
    // zero count as empty rather than as unlimited.
    gateway.queueAnswer("/usage", envelope(0, Json{{"upload", 0}, {"download", 0}, {"total", 0}}));
    auto* detail = new TrafficDetailModel(services, &page);
    EXPECT_EQ(detail->state(), QStringLiteral("loading"));
    ASSERT_TRUE(waitUntil([&] { return !detail->loading(); }));
    EXPECT_EQ(detail->state(), QStringLiteral("empty"));

    // With some usage, a total of 0 means unlimited: the badge is the infinity sign and the header
    // names no limit. The expiry loses its time of day, while the update time keeps it and loses
    // the spaces around it.
    gateway.queueAnswer("/usage", envelope(0, Json{{"upload", pb}, {"download", 0}, {"total", 0}, {"expired_at", "2026-03-05 08:00:00"},
                                                   {"updated_at", " 2026-03-01 10:00 "}}));
    detail->load();
    ASSERT_TRUE(waitUntil([&] { return !detail->loading(); }));
    EXPECT_EQ(detail->state(), QStringLiteral("figures"));
    EXPECT_EQ(detail->header(), QStringLiteral("1.00 PB / Unlimited"));
    EXPECT_EQ(detail->badgeText(), QStringLiteral("\u221E"));
    EXPECT_EQ(detail->remainingText(), QStringLiteral("Unlimited"));
    EXPECT_EQ(detail->expiresText(), QStringLiteral("2026-03-05"));
    EXPECT_EQ(detail->updatedText(), QStringLiteral("As of 2026-03-01 10:00"));

    // Here "used" stands in place of upload and download. 150 of 100 shows as 100.0% with 0 B
    // left, never a negative remainder, and the missing expiry reads "Unknown".
    gateway.queueAnswer("/usage", envelope(0, Json{{"used", 150}, {"total", 100}}));
    detail->load();
    ASSERT_TRUE(waitUntil([&] { return !detail->loading(); }));
    EXPECT_EQ(detail->badgeText(), QStringLiteral("100.0%"));
    EXPECT_EQ(detail->remainingText(), QStringLiteral("0 B"));
    EXPECT_EQ(detail->expiresText(), QStringLiteral("Unknown"));

    // A failed reload replaces the figures; a thrown failure is logged.
    failTransport("/usage");
    detail->load();
    ASSERT_TRUE(waitUntil([&] { return !detail->loading(); }));
    EXPECT_EQ(detail->state(), QStringLiteral("error"));
    EXPECT_TRUE(log.lines.join(u'\n').contains(QStringLiteral("Failed to load traffic data: "))) << log.lines.join(u'\n').toStdString();
    backend.clearRules();
    // An answer with an error code is not a thrown failure, yet it must end in the same state.
    gateway.queueAnswer("/usage", envelope(3, Json()));
    detail->load();
    ASSERT_TRUE(waitUntil([&] { return !detail->loading(); }));
    EXPECT_EQ(detail->state(), QStringLiteral("error"));
}

TEST_F(AccountPageTest, DeletionOutcomesAtTheBackEnd) {
    struct Case {
        std::function<void()> script;
        QString toast;
        bool signedOut;
    };
    // Both answers with code 0 sign the user out. The error codes and the transport failure keep
    // the session, so the user can try again. The server's message " nope " is trimmed and put on
    // a line of its own below the refusal text.
    const Case cases[] = {
        {[&] { gateway.queueAnswer("/account/delete", envelope(0, Json{{"status", "purged"}})); }, QStringLiteral("Account deleted"), true},
        {[&] { gateway.queueAnswer("/account/delete", envelope(0, Json{{"status", ""}})); }, texts.deleteAccountDonePending(), true},
        {[&] { gateway.queueAnswer("/account/delete", envelope(4010)); }, texts.deleteAccountGuestNotAllowed(), false},
        {[&] { gateway.queueAnswer("/account/delete", envelope(429)); }, texts.deleteAccountUnavailable(), false},
        {[&] { gateway.queueAnswer("/account/delete", envelope(4000, Json(), " nope ")); },
         texts.deleteAccountRefused() + QStringLiteral("\nnope"), false},
        {[&] { failTransport("/account/delete"); }, texts.deleteAccountFailed(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast.toStdString());
        // A case that deleted the account has ended the session, so the next one needs a new
        // sign-in; after a failure the old session is still there.
        if (!client->hasSession()) {
            signInAccount();
        }
        cells.notifier(authTokenProvider).setValue(QStringLiteral("gw-session"));
        AccountViewModel* model = refreshedPage();
        c.script();
        dialogs.toasts.clear();
        // One answer for each of the flow's two questions; with fewer, the run would count as
        // cancelled and no toast would come.
        dialogs.messageAnswers = {true, true};
        model->deleteAccount();
        ASSERT_TRUE(waitUntil([&] { return !dialogs.toasts.empty(); })) << log.lines.join(u'\n').toStdString();
        EXPECT_EQ(dialogs.toasts.back().text, c.toast);
        EXPECT_EQ(dialogs.toasts.back().duration, std::chrono::milliseconds(6000));
        EXPECT_EQ(dialogs.progress.back().text, texts.deleteAccountInProgress());
        // The progress dialog must be closed by the end, after failures as well as successes.
        EXPECT_FALSE(*dialogs.progress.back().open);
        // Both sessions have to agree with the outcome: a half sign-out would fail one of these
        // two checks.
        EXPECT_EQ(!cells.read(authTokenProvider).has_value(), c.signedOut);
        EXPECT_EQ(!client->hasSession(), c.signedOut);
        EXPECT_FALSE(gate.running);
        backend.clearRules();
        delete model;
    }
}

TEST_F(AccountPageTest, AFailingStepIsLoggedAndTheFlowCanRunAgain) {
    signInAccount();
    AccountViewModel* model = refreshedPage();
    dialogs.navigator = false;  // the dialog host fails
    model->deleteAccount();
    ASSERT_TRUE(waitUntil([&] { return log.lines.join(u'\n').contains(QStringLiteral("account deletion failed")); }));
    EXPECT_FALSE(gate.running);
    EXPECT_TRUE(dialogs.toasts.empty());
    dialogs.navigator = true;
    // Declining the first question ends the second run early, and the single recorded message
    // shows that the gate did let it start.
    dialogs.messageAnswers = {false};
    model->deleteAccount();
    ASSERT_TRUE(waitUntil([&] { return dialogs.messages.size() == 1; }));
}

}  // namespace account_page_test
