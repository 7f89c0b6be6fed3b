/*
 * Runs the account deletion coroutine against scripted callbacks and checks which steps it takes
 * and what state it leaves. A test fills the answer queue and the failure switches, calls run(),
 * and then reads the recorded questions, counters and snacks. The guest notice and the two
 * confirmations draw from one queue, so a script lists its answers in the order the flow asks for
 * them. The gate belongs to the fixture rather than to a run, which is how an overlapping second
 * run can see the first, and why tests check that it is released.
 */
#include <gtest/gtest.h>

#include <QtCore/QObject>

#include <qcoro/qcorosignal.h>

#include <deque>
#include <stdexcept>

#include "l10n/app_localizations.h"
#include "pages/account/account_deletion_flow.h"
#include "pages/account/account_rules.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

namespace account_deletion_flow_test {

// The test form of the flow's dependencies: scripted answers, a question that can be held open,
// and a record of every step.
class DeletionFlowTest : public testing::Test {
protected:
    struct Asked {
        QString title;
        QString text;
        QString confirmLabel;
        bool destructive = false;
    };

    // Built afresh for each run, but the lambdas read the fixture at call time, so a test may
    // change answers or switches between runs. They capture this, so the fixture must outlive the
    // run.
    AccountDeletionDeps deps() {
        return AccountDeletionDeps{
            .confirm = [this](QString title, QString text, QString confirmLabel, bool destructive) {
                return confirm(Asked{title, text, confirmLabel, destructive});
            },
            .isGuest = [this] {
                if (guestFails) {
                    throw std::runtime_error("no session state");
                }
                return guest;
            },
            .notice = [this](QString title, QString text, std::optional<QString> confirmLabel) {
                notices.push_back(Asked{title, text, confirmLabel.value_or(QString()), false});
                return answer();
            },
            .requestDeletion = [this] { return request(); },
            .tearDown = [this] { return tearDown(); },
            .showBusy = [this](QString label, QCoro::Task<AccountDeletionResult> work) { return busy(label, std::move(work)); },
            .snack = [this](QString text) { snacks << text; },
        };
    }

    QCoro::Task<void> run() {
        return runAccountDeletion(gate, deps(), texts, log, [this] { return signIn(); }, QStringLiteral("Sign in / Register"));
    }

    // The question is recorded before the wait, so a test can see that it is open while its answer
    // is still held back.
    QCoro::Task<std::optional<bool>> confirm(Asked asked) {
        questions.push_back(asked);
        if (holdQuestions) {
            // Qt emits this signal when the name really changes, so the releasing test must set a
            // name that differs from the current one.
            co_await qCoro(&release, &QObject::objectNameChanged);
        }
        co_return co_await answer();
    }
    QCoro::Task<std::optional<bool>> answer() {
        // A script that has run out answers like a dismissed question, so an unexpected extra
        // question cancels the run instead of hanging it.
        if (answers.empty()) {
            co_return std::nullopt;
        }
        const std::optional<bool> next = answers.front();
        answers.pop_front();
        co_return next;
    }
    QCoro::Task<AccountDeletionResult> request() {
        ++requests;
        // The explicit copy leaves the scripted result in place for a later run in the same test.
        co_return AccountDeletionResult(result);
    }
    QCoro::Task<void> tearDown() {
        // Counted before the failure, so a teardown that throws still counts as attempted.
        ++tearDowns;
        if (tearDownFails) {
            throw std::runtime_error("preference not written");
        }
        // Makes the function a coroutine, so the exception above reaches the flow through the
        // awaited task and not from the call itself.
        co_return;
    }
    QCoro::Task<void> signIn() {
        ++signIns;
        co_return;
    }
    QCoro::Task<AccountDeletionResult> busy(QString label, QCoro::Task<AccountDeletionResult> work) {
        busyLabels << label;
        co_return co_await std::move(work);
    }

    AppLocalizations texts;
    RecordingLogSink log;
    AccountDeletionGate gate;
    QObject release;
    bool guest = false;
    bool guestFails = false;
    bool holdQuestions = false;
    bool tearDownFails = false;
    // Used from the front: true confirms, false declines, and nullopt is a question closed without
    // an answer.
    std::deque<std::optional<bool>> answers;
    std::vector<Asked> questions;
    std::vector<Asked> notices;
    AccountDeletionResult result{.status = QStringLiteral("pending")};
    int requests = 0;
    int tearDowns = 0;
    int signIns = 0;
    QStringList busyLabels;
    QStringList snacks;
};

TEST_F(DeletionFlowTest, AGuestIsOfferedTheSignInOnly) {
    guest = true;
    answers = {true};
    ASSERT_TRUE(runTask(run()));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].title, QStringLiteral("Delete account"));
    EXPECT_EQ(notices[0].text, texts.deleteAccountGuestNotAllowed());
    EXPECT_EQ(notices[0].confirmLabel, QStringLiteral("Sign in / Register"));
    EXPECT_EQ(signIns, 1);
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(requests, 0);

    // The counters are not reset here, so signIns staying at 1 shows that the declined notice
    // added no second sign-in.
    answers = {false};
    ASSERT_TRUE(runTask(run()));
    EXPECT_EQ(signIns, 1);
    EXPECT_TRUE(snacks.isEmpty());
    EXPECT_FALSE(gate.running);
}

TEST_F(DeletionFlowTest, CancellingEitherQuestionSendsNothing) {
    // A script's length is also the number of questions expected: {false} must stop after one,
    // {true, false} after two.
    const std::deque<std::optional<bool>> scripts[] = {{false}, {std::nullopt}, {true, false}, {true, std::nullopt}};
    for (const auto& script : scripts) {
        questions.clear();
        answers = script;
        ASSERT_TRUE(runTask(run()));
        EXPECT_EQ(questions.size(), script.size());
        EXPECT_EQ(requests, 0);
        EXPECT_TRUE(busyLabels.isEmpty());
        EXPECT_FALSE(gate.running);
    }
}

TEST_F(DeletionFlowTest, AskTwiceThenDeleteTearDownAndReport) {
    // The number is the count of teardowns expected: 1 for either success status, 0 for a failure,
    // where the session has to stay.
    const std::pair<AccountDeletionResult, int> cases[] = {
        {{.status = QStringLiteral("purged")}, 1},
        {{.status = QStringLiteral("pending")}, 1},
        {AccountDeletionResult::failed(AccountDeletionFailure::temporary), 0},
        {AccountDeletionResult::failed(AccountDeletionFailure::refused, QStringLiteral("nope")), 0},
    };
    for (const auto& [outcome, tornDown] : cases) {
        questions.clear();
        snacks.clear();
        tearDowns = 0;
        result = outcome;
        answers = {true, true};
        ASSERT_TRUE(runTask(run()));
        ASSERT_EQ(questions.size(), 2);
        EXPECT_EQ(questions[0].text, texts.deleteAccountNotice());
        EXPECT_EQ(questions[0].confirmLabel, QStringLiteral("Continue"));
        EXPECT_FALSE(questions[0].destructive);
        EXPECT_EQ(questions[1].text, QStringLiteral("Final confirmation: delete this account now?"));
        EXPECT_EQ(questions[1].confirmLabel, texts.deleteAccountConfirmButton());
        EXPECT_TRUE(questions[1].destructive);
        // The labels pile up over the cases, so the last one belongs to this run.
        EXPECT_EQ(busyLabels.last(), texts.deleteAccountInProgress());
        EXPECT_EQ(tearDowns, tornDown);
        EXPECT_EQ(snacks, QStringList{account_rules::accountDeletionOutcomeText(texts, outcome)});
    }
}

TEST_F(DeletionFlowTest, AFailingTearDownIsLoggedAndTheSuccessStillShows) {
    tearDownFails = true;
    result = AccountDeletionResult{.status = QStringLiteral("purged")};
    answers = {true, true};
    ASSERT_TRUE(runTask(run()));
    EXPECT_EQ(snacks, QStringList{QStringLiteral("Account deleted")});
    EXPECT_TRUE(log.lines.join(u'\n').contains(QStringLiteral("account deletion teardown failed type=std::runtime_error")))
        << log.lines.join(u'\n').toStdString();
}

TEST_F(DeletionFlowTest, ASecondRunWhileAQuestionIsOpenEndsAtOnce) {
    holdQuestions = true;
    answers = {false};
    auto first = launchTask(run());
    ASSERT_TRUE(waitUntil([&] { return questions.size() == 1; }));
    EXPECT_TRUE(gate.running);
    // The second run must neither ask nor take an answer, since the single false in the queue is
    // meant for the first.
    ASSERT_TRUE(runTask(run()));
    EXPECT_EQ(questions.size(), 1);
    // Lets the held question go on; it then takes the false answer and the first run ends as
    // cancelled.
    release.setObjectName(QStringLiteral("answered"));
    ASSERT_TRUE(waitUntil([&] { return first.finished(); }));
    EXPECT_FALSE(gate.running);
}

TEST_F(DeletionFlowTest, AThrowingStepEndsTheRunAndClearsTheGate) {
    guestFails = true;
    EXPECT_THROW(runTask(run()), std::runtime_error);
    EXPECT_FALSE(gate.running);
    guestFails = false;
    answers = {false};
    ASSERT_TRUE(runTask(run()));
    // One question asked proves that the gate was free again; had it stayed set, this run would
    // have ended with none.
    EXPECT_EQ(questions.size(), 1);
}

}  // namespace account_deletion_flow_test
