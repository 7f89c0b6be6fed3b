/*
 * Drives the dialog and the sign-in flow that move a guest membership to an account, down to the
 * texts shown. The fixture builds dialog models around one gate and one shared result; a consent
 * goes through the gate, and the reply either updates the open dialog or fills the result and asks
 * to close. Replies come from queued back-end answers or from a gate.transfer replaced by the
 * test. The result is then turned into a message, directly or through resolveGuestVipAfterAuth.
 */
#include <gtest/gtest.h>

#include "account/guest_vip_transfer_gate.h"
#include "auth_pages_fixture.h"
#include "common/async/shared_result.h"
#include "pages/guest_vip_transfer/guest_vip_transfer_flow.h"

namespace guest_vip_transfer_test {

using namespace auth_pages_test;

// 2027-01-15 08:00 UTC and a day later.
constexpr qint64 JAN_15 = 1'800'000'000;
constexpr qint64 JAN_16 = JAN_15 + 86'400;

// Wire form of an offer. A null guest_until means no expiry, target_until is null unless the
// target has a membership, and result_until is JAN_16 whatever the arguments, which later
// expectations rely on.
Json offerJson(const char* token, Json guestUntil = JAN_15, qint64 daysLeft = 1, bool targetHasVip = false,
               const char* mode = "adopt") {
    return Json{{"guest_until", guestUntil}, {"guest_days_left", daysLeft}, {"target_has_vip", targetHasVip},
                {"target_until", targetHasVip ? Json(JAN_15) : Json()}, {"result_until", JAN_16},
                {"mode", mode}, {"transfer_token", token}};
}

// Goes through the real parser, so the dialogs get what a back-end offer would give. The parse
// result is dereferenced unchecked: the arguments must form an offer that tryParse accepts.
GuestVipPending offer(const char* token, Json guestUntil = JAN_15, qint64 daysLeft = 1, bool targetHasVip = false,
                      const char* mode = "adopt") {
    return *GuestVipPending::tryParse(offerJson(token, std::move(guestUntil), daysLeft, targetHasVip, mode));
}

// Takes the reply by value so that the coroutine frame owns it and no caller's object has to
// outlive the task.
QCoro::Task<GuestVipTransferReply> answerWith(GuestVipTransferReply reply) { co_return reply; }
// Stays suspended until the test completes the shared result, which keeps a dialog in its
// submitting state for as long as needed.
QCoro::Task<GuestVipTransferReply> awaitHeld(SharedResult<GuestVipTransferReply> held) { co_return co_await held; }

class GuestVipTransferTest : public AuthPagesTest {
protected:
    // The fixed zone keeps the expected dates independent of the machine: nine hours behind UTC,
    // JAN_15 would fall on January 14 at 23:00.
    GuestVipTexts where() { return GuestVipTexts{texts(), latin("en_US"), "UTC"}; }
    // The model shares the fixture's result, so the outcome can be read after the model is gone.
    // The model is also the connection's context object, so the counting ends with it.
    std::unique_ptr<GuestVipTransferDialogModel> dialog(GuestVipPending pending) {
        auto model = std::make_unique<GuestVipTransferDialogModel>(where(), gate, std::move(pending), result);
        QObject::connect(model.get(), &PageViewModel::closeRequested, model.get(), [this] { ++closes; });
        return model;
    }
    // Consents and waits until the reply has been taken.
    void confirmed(GuestVipTransferDialogModel& model) {
        // Either sign ends the wait: submitting dropped with the dialog still open, or a new close
        // request. The count is taken before confirm() so that a close during the call is noticed
        // too. A failed ASSERT leaves this helper alone, hence the ASSERT_NO_FATAL_FAILURE around
        // the calls.
        const int before = closes;
        model.confirm();
        ASSERT_TRUE(waitUntil([&] { return !model.submitting() || closes > before; }));
    }

    // Uses the fixture's client unless a test assigns its own function to gate.transfer.
    GuestVipTransferGate gate{*client};
    std::shared_ptr<GuestVipDialogResult> result = std::make_shared<GuestVipDialogResult>();
    // Close requests from the dialogs built by dialog(); a test that closes several must reset it
    // between them.
    int closes = 0;
};

TEST_F(GuestVipTransferTest, TheDialogRowsDescribeTheOffer) {
    EXPECT_EQ(guestVipUntilText(where(), std::nullopt), latin("no expiry"));
    EXPECT_EQ(guestVipUntilText(where(), QDateTime::fromSecsSinceEpoch(JAN_15)), latin("until Jan 15, 2027"));

    // No end date and 0 days left: the title drops its day count. The target rows follow
    // target_has_vip being false, while the result row still shows JAN_16 from offerJson.
    auto free = dialog(offer("t", Json(), 0));
    EXPECT_EQ(free->guestTitle(), latin("Guest membership"));
    EXPECT_EQ(free->guestUntil(), latin("no expiry"));
    EXPECT_EQ(free->targetTitle(), latin("This account has no membership yet"));
    EXPECT_EQ(free->targetUntil(), QString());
    EXPECT_EQ(free->resultLabel(), latin("This account after the move"));
    EXPECT_EQ(free->resultUntil(), latin("until Jan 16, 2027"));
    EXPECT_EQ(free->keepPlan(), QString());
    EXPECT_EQ(free->confirmText(), latin("Move"));

    // A target with a membership switches the target and result labels, and the extend_keep_plan
    // mode adds the line about the plan. One day left takes the singular, the five below the
    // plural.
    auto oneDay = dialog(offer("t", JAN_15, 1, true, "extend_keep_plan"));
    EXPECT_EQ(oneDay->guestTitle(), latin("Guest membership: 1 day left"));
    EXPECT_EQ(oneDay->targetTitle(), latin("This account already has a membership"));
    EXPECT_EQ(oneDay->targetUntil(), latin("until Jan 15, 2027"));
    EXPECT_EQ(oneDay->resultLabel(), latin("This account, days combined"));
    EXPECT_EQ(oneDay->keepPlan(), latin("This account keeps its current plan; only the remaining days are added."));
    EXPECT_EQ(dialog(offer("t", JAN_15, 5))->guestTitle(), latin("Guest membership: 5 days left"));
}

TEST_F(GuestVipTransferTest, ConsentRepliesThroughTheBackEnd) {
    signInAccount();
    // A changed offer keeps the dialog; the next consent sends its token.
    auto model = dialog(offer("first"));
    // This answer carries a fresh offer in place of a result. The model must swap its pending
    // offer, token and rows included, and wait for another consent, since the user agreed to
    // different terms.
    gateway.queueAnswer("/guest/vip/transfer", envelope(4302, Json{{"guest_vip_pending", offerJson("second", JAN_16, 2)}}));
    ASSERT_NO_FATAL_FAILURE(confirmed(*model));
    EXPECT_TRUE(model->updated());
    EXPECT_EQ(model->pending().transferToken, latin("second"));
    EXPECT_EQ(model->guestTitle(), latin("Guest membership: 2 days left"));
    EXPECT_EQ(model->guestUntil(), latin("until Jan 16, 2027"));
    EXPECT_EQ(closes, 0);
    // A transport failure offers a retry.
    failTransport("/guest/vip/transfer");
    ASSERT_NO_FATAL_FAILURE(confirmed(*model));
    EXPECT_EQ(model->errorText(), latin("Couldn't move it right now. Please try again."));
    EXPECT_EQ(model->confirmText(), latin("Retry"));
    EXPECT_EQ(closes, 0);
    // The retry sends the changed offer's token and ends the dialog.
    backend.clearRules();
    gateway.queueAnswer("/guest/vip/transfer", envelope(0, Json{{"plan_id", 2}, {"until", JAN_16}}));
    ASSERT_NO_FATAL_FAILURE(confirmed(*model));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(result->exit, GuestVipDialogExit::transferred);
    EXPECT_EQ(result->transferred, (GuestVipTransferred{.planId = 2, .until = QDateTime::fromSecsSinceEpoch(JAN_16)}));
    const auto calls = callsTo("/guest/vip/transfer");
    // Three consents, but two recorded calls: the one that failed in transport is not among them,
    // so index 1 is the retry.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(bodyOf(calls.at(0)).value("transfer_token", Json()), "first");
    EXPECT_EQ(bodyOf(calls.at(1)).value("transfer_token", Json()), "second");
}

TEST_F(GuestVipTransferTest, EachReplyEndsTheDialogItsWay) {
    struct Case {
        GuestVipTransferReply reply;
        GuestVipDialogExit exit;
        QString message;
    };
    const GuestVipTransferred moved{.planId = 2, .until = QDateTime::fromSecsSinceEpoch(JAN_15)};
    // The two transferred cases show where the date comes from: a confirmed success uses the
    // record's JAN_15, an unconfirmed one has no record and falls back to the offer's
    // result_until, JAN_16.
    const Case cases[] = {
        {{GuestVipTransferSucceeded{moved}}, GuestVipDialogExit::transferred, latin("Moved. Membership: until Jan 15, 2027")},
        {{GuestVipTransferUnconfirmedSuccess{}}, GuestVipDialogExit::transferred, latin("Moved. Membership: until Jan 16, 2027")},
        {{GuestVipTransferNeedsRelogin{}}, GuestVipDialogExit::relogin, latin("Couldn't move it. Sign in again, then try again.")},
        {{GuestVipTransferNothingLeft{}}, GuestVipDialogExit::nothingLeft,
         latin("There's no guest membership left to move (it may already have been moved).")},
        {{GuestVipTransferDisabled{}}, GuestVipDialogExit::disabled,
         latin("Moving isn't available right now. Your membership stays on the guest account.")},
    };
    for (const Case& c : cases) {
        // The lambda is no coroutine itself; it hands a copy of the reply to answerWith, so
        // nothing in the task refers to the lambda's captures.
        gate.transfer = [reply = c.reply](QString) { return answerWith(reply); };
        auto model = dialog(offer("t"));
        ASSERT_NO_FATAL_FAILURE(confirmed(*model));
        EXPECT_EQ(closes, 1);
        // Back to zero, or the next case would count 2 closes.
        closes = 0;
        EXPECT_EQ(result->exit, c.exit);
        EXPECT_EQ(result->pending.transferToken, latin("t"));
    }

    // What the caller is told of each end; a tap outside counts as later.
    for (const Case& c : cases) {
        // Null for every kind but the confirmed success, so transferred stays empty for the
        // others, as in a real result.
        const auto* succeeded = std::get_if<GuestVipTransferSucceeded>(&c.reply.kind);
        const GuestVipDialogResult ended{.exit = c.exit,
                                         .transferred = succeeded ? std::optional(succeeded->record) : std::nullopt,
                                         .pending = offer("t")};
        EXPECT_EQ(guestVipExitMessage(where(), ended), c.message);
    }
    EXPECT_EQ(guestVipExitMessage(where(), GuestVipDialogResult{.exit = GuestVipDialogExit::later, .pending = offer("t")}),
              latin("Your membership stays on the guest account. You can move it the next time you sign in."));
}

TEST_F(GuestVipTransferTest, TheFlowTellsWhatHappenedOrNothing) {
    QStringList said;
    const auto tell = [&said](QString text) { said << text; };
    // No outcome: nothing shown, no result.
    auto none = finish(resolveGuestVipAfterAuth(dialogs, gate, where(), std::nullopt, [] { return true; }, tell));
    EXPECT_EQ(none.value(), std::nullopt);
    EXPECT_TRUE(said.isEmpty());
    EXPECT_TRUE(dialogs.commonDialogs.empty());
    // Moved at sign-in, with and without an end.
    for (const std::optional<QDateTime>& until : {std::optional(QDateTime::fromSecsSinceEpoch(JAN_15)), std::optional<QDateTime>()}) {
        // The move is already done, so there is nothing to ask: the flow tells the user, opens no
        // dialog and returns no result. An absent end reads as no expiry.
        auto moved = finish(resolveGuestVipAfterAuth(dialogs, gate, where(),
                                                     GuestVipAuthOutcome{.transferred = GuestVipTransferred{.planId = 2, .until = until}},
                                                     [] { return true; }, tell));
        EXPECT_EQ(moved.value(), std::nullopt);
    }
    EXPECT_EQ(said, (QStringList{latin("Your guest membership was moved to this account. Membership: until Jan 15, 2027"),
                                 latin("Your guest membership was moved to this account. Membership: no expiry")}));
    EXPECT_TRUE(dialogs.commonDialogs.empty());

    // A tap outside while idle: later.
    said.clear();
    // An empty answer stands for a dismissal; no reply was taken, so the exit reads later.
    dialogs.commonAnswers = {std::nullopt};
    auto later = finish(resolveGuestVipAfterAuth(dialogs, gate, where(), GuestVipAuthOutcome{.pending = offer("t")},
                                                 [] { return true; }, tell));
    ASSERT_TRUE(later.value().has_value());
    EXPECT_EQ(later.value()->exit, GuestVipDialogExit::later);
    EXPECT_EQ(said, QStringList{latin("Your membership stays on the guest account. You can move it the next time you sign in.")});

    // The calling screen gone while the dialog was open: its result, but no message.
    said.clear();
    bool shown = true;
    dialogs.commonAnswers = {std::nullopt};
    auto gone = finish(resolveGuestVipAfterAuth(
        dialogs, gate, where(), GuestVipAuthOutcome{.pending = offer("t")},
        [&shown] {
            // Each query returns the old value and clears it: the first gives true, the next
            // false. The flow must therefore ask again after the dialog and not reuse its first
            // answer.
            const bool now = shown;
            shown = false;  // shown before the dialog, gone after it
            return now;
        },
        tell));
    ASSERT_TRUE(gone.value().has_value());
    EXPECT_TRUE(said.isEmpty());
    // One dialog from the case above and one from this; the cases without an offer opened none.
    ASSERT_EQ(dialogs.commonDialogs.size(), 2U);
    EXPECT_EQ(dialogs.commonDialogs.back().contentWidth, 420);
}

TEST_F(GuestVipTransferTest, WhileSubmittingTheDialogHoldsAndAClosedDialogIgnoresItsReply) {
    SharedResult<GuestVipTransferReply> held;
    // The captured copy and the test's own held refer to one shared state, so completing held
    // below resumes the waiting transfer.
    gate.transfer = [held](QString) { return awaitHeld(held); };
    auto model = dialog(offer("t"));
    model->confirm();
    EXPECT_TRUE(model->submitting());
    model->confirm();
    model->later();  // no way out while it runs
    EXPECT_EQ(closes, 0);
    // The route ends before the reply arrives; in the other order the reply would be taken by an
    // open dialog.
    model->routeEnded();
    held.complete(GuestVipTransferReply{GuestVipTransferDisabled{}});
    // Lets queued continuations run; without it the checks could pass merely because the reply had
    // not been handled yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 0);
    // The reply was Disabled, so any other exit here would show that the ended dialog still wrote
    // to the shared result.
    EXPECT_EQ(result->exit, GuestVipDialogExit::later);
}

}  // namespace guest_vip_transfer_test
