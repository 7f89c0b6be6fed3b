/*
 * Checks how a region code is redeemed in a dialog and how a run of taps opens that dialog. The
 * dialog model works through the real gateway client, whose answers the tests set by path; a
 * submit redeems the code, then asks "/config" for the region verdict, and later submits only
 * repeat that check. The gate counts taps on a manual clock, opens the dialog through a dialog
 * service and runs its callback when the answer is true. Each gate has to be attached first, and
 * detaching it drops a grant that is still to come.
 */
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include "auth_pages_fixture.h"
#include "gateway/gateway_healing.h"
#include "common/async/shared_result.h"
#include "pages/region_pass/region_pass_dialog.h"
#include "pages/region_pass/region_pass_gate.h"

namespace region_pass_test {

using namespace auth_pages_test;
using namespace std::chrono_literals;

// The real redemption and recheck of the gateway client against the test back end, whose
// "/config" carries the region decision.
class RegionPassTest : public AuthPagesTest {
protected:
    RegionPassTest() { client->healing().policy().lastSuccessMs = app.clock().nowMs(); }

    // Sets the verdict for the checks that follow, stamped with the current clock time. It must be
    // called before the submit that is meant to see it.
    void decide(const char* verdict) {
        answer("/config", envelope(0, Json{{"region_access", Json{{"verdict", verdict}, {"checked_at_ms", app.clock().nowMs()},
                                                                  {"recheck_after_s", 300}}}}));
    }
    QCoro::Task<RegionAccessDecision> recheck() {
        // The epoch moves on before each check. The tests change the verdict without advancing the
        // clock, well inside the 300 s of the last decision, and still expect the new one.
        client->rotateRegionNetworkEpoch();
        co_return co_await client->checkRegionAccess();
    }
    // The callbacks capture the fixture, so a dialog built from them must not outlive the test.
    RegionPassDialogModel::Services services(const char* locale = "en_US") {
        return RegionPassDialogModel::Services{
            .locale = latin(locale),
            .redeem = [this](QString code) { return client->redeemRegionAccess(std::move(code)); },
            .recheck = [this] { return recheck(); },
        };
    }
    // Submits and waits until the dialog is idle again.
    void submitted(RegionPassDialogModel& dialog) {
        dialog.submit();
        // A code refused on the spot never makes the dialog busy but leaves an error at once, so
        // either sign shows that the submit was taken up.
        ASSERT_TRUE(dialog.busy() || !dialog.error().isEmpty());
        // A failed ASSERT leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([&] { return !dialog.busy(); }, 20s));
    }
};

TEST_F(RegionPassTest, RefusedCodesSayWhy) {
    RegionPassDialogModel dialog(services());
    dialog.setCode(latin("abcdefghijk"));  // 11 bytes: refused unsent
    ASSERT_NO_FATAL_FAILURE(submitted(dialog));
    EXPECT_EQ(dialog.error(), latin("The code is invalid, expired or already used."));
    // The length is checked before anything is sent; the 12-byte codes below do go out.
    EXPECT_TRUE(callsTo("/access/redeem").isEmpty());

    const std::pair<qint64, const char*> cases[] = {
        {403, "Code redemption is currently unavailable."},
        {429, "Too many attempts. Please try again later."},
        {4100, "Could not complete the request. Please try again later."},
    };
    // A refusal leaves the dialog unredeemed, so each round sends its code anew and takes the
    // answer queued just before it. 4100 stands for a code without a text of its own here and gets
    // the general one.
    for (const auto& [code, text] : cases) {
        gateway.queueAnswer("/access/redeem", envelope(code));
        dialog.setCode(latin("abcdefghijkl"));
        ASSERT_NO_FATAL_FAILURE(submitted(dialog));
        EXPECT_EQ(dialog.error(), latin(text)) << code;
        EXPECT_FALSE(dialog.redeemed());
    }
    // One call for each refusal in the table; the short code added none.
    EXPECT_EQ(callsTo("/access/redeem").size(), 3);
}

TEST_F(RegionPassTest, ARedeemedCodeIsCheckedAgainWithoutRedeemingTwice) {
    RegionPassDialogModel dialog(services());
    QSignalSpy closed(&dialog, &PageViewModel::closeRequested);
    // The verdict is set up front because one submit both redeems the code and checks the region.
    decide("deny");
    dialog.setCode(latin("abcdefghijkl"));
    ASSERT_NO_FATAL_FAILURE(submitted(dialog));
    EXPECT_TRUE(dialog.redeemed());
    // The code is cleared once redeemed, and the later submits run with the field empty.
    EXPECT_EQ(dialog.code(), QString());
    EXPECT_TRUE(dialog.expiryText().startsWith(latin("Valid until "))) << dialog.expiryText().toStdString();
    EXPECT_EQ(dialog.error(), latin("Authorization saved, but this region is still restricted. Contact support."));
    EXPECT_EQ(dialog.mainText(), latin("Check again"));

    decide("unknown");
    ASSERT_NO_FATAL_FAILURE(submitted(dialog));
    EXPECT_EQ(dialog.error(), latin("Access could not be confirmed. Please check again."));
    decide("allow");
    ASSERT_NO_FATAL_FAILURE(submitted(dialog));
    // Three submits, one redemption: those after "unknown" and "allow" only checked the region
    // again.
    EXPECT_EQ(callsTo("/access/redeem").size(), 1);
    // Neither "deny" nor "unknown" closed the dialog; "allow" did, handing over true as the
    // result.
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed.front().front(), QVariant(true));
}

TEST_F(RegionPassTest, TheCopyTakesTraditionalChineseForHongKong) {
    // A Hong Kong, Macau or Taiwan region or the Hant script picks the traditional text, while a
    // bare "zh" gets the simplified one. German and an empty locale fall back to English.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_HK", "驗證"}, {"zh_Hant", "驗證"}, {"zh_MO", "驗證"}, {"zh_TW", "驗證"}, {"zh_CN", "验证"}, {"zh", "验证"},
        {"fa", "تأیید"},  {"fa_IR", "تأیید"},   {"ja", "確認"},   {"ru_RU", "Проверить"}, {"de", "Verify"}, {"", "Verify"},
    };
    for (const auto& [locale, text] : cases) {
        EXPECT_EQ(regionPassCopy(latin("submit"), latin(locale)), QString::fromUtf8(text)) << locale;
    }
    EXPECT_EQ(regionPassCopy(latin("denied"), latin("fa")),
              QString::fromUtf8("مجوز ذخیره شد، اما محدودیت منطقه هنوز برقرار است. با پشتیبانی تماس بگیرید."));
}

// The gate over the manual clock; the dialog answers what the test queues.
class RegionPassGateTest : public RegionPassTest {
protected:
    RegionPassGateModel gate{RegionPassGateModel::Services{
        .clock = clock(),
        .dialogs = dialogs,
        .locale = [] { return latin("en_US"); },
        .redeem = [this](QString code) { return client->redeemRegionAccess(std::move(code)); },
        .recheck = [this] { return recheck(); },
        .onGranted = [this] { events << latin("granted"); },
    }};
    RegionPassGateTest() { gate.attach(); }
    // The clock also advances after the last tap. After six taps it stands 3 s past the first,
    // though the sixth came at 2.5 s.
    void taps(int count, std::chrono::milliseconds apart = 500ms) {
        for (int i = 0; i < count; ++i) {
            gate.tap();
            clock().advance(apart);
        }
    }
};

TEST_F(RegionPassGateTest, SevenTapsWithinFiveSecondsOfTheFirstOpenTheDialog) {
    // Queued before the taps, so the dialog is answered with false, a cancel, when it opens.
    dialogs.commonAnswers.push_back(QVariant(false));
    taps(6);
    EXPECT_TRUE(dialogs.commonDialogs.empty());
    EXPECT_EQ(gate.count(), 6);
    // The seventh tap comes 5.5 s after the first: a new count starts.
    clock().advance(2500ms);
    taps(1);
    EXPECT_EQ(gate.count(), 1);
    taps(5);
    // Six taps at 500 ms leave the clock 3 s after the first counted one; one more second puts the
    // seventh at 4 s, inside the five.
    clock().advance(4s - 3000ms);
    gate.tap();  // 7th, 4 s after the first counted tap
    ASSERT_EQ(dialogs.commonDialogs.size(), 1u);
    EXPECT_FALSE(dialogs.commonDialogs.front().dismissible);
    EXPECT_EQ(dialogs.commonDialogs.front().content, RegionPassGateModel::DIALOG);
    // Lets the answered dialog finish, after which the gate no longer counts as open.
    QCoreApplication::processEvents();
    EXPECT_FALSE(gate.dialogOpen());
    EXPECT_TRUE(events.isEmpty());  // cancelled: nothing runs
}

// Holds every dialog open until the test answers it.
class HeldDialogService : public FakeDialogService {
public:
    QCoro::Task<std::optional<QVariant>> showCommonDialog(CommonDialogRequest request) override {
        commonDialogs.push_back(request);
        // Waits on its own copy, so the test can put a new result into the member for the next
        // dialog.
        SharedResult<std::optional<QVariant>> held = answer;
        co_return co_await held;
    }
    // Completing it closes the waiting dialog. It needs replacing before another dialog is to be
    // held.
    SharedResult<std::optional<QVariant>> answer;
};

TEST_F(RegionPassGateTest, TapsWhileOpenAreIgnoredAndOnlyAGrantInPlaceRunsTheCallback) {
    HeldDialogService held;
    RegionPassGateModel heldGate{RegionPassGateModel::Services{
        .clock = clock(),
        .dialogs = held,
        .locale = [] { return latin("en_US"); },
        .redeem = {},
        .recheck = {},
        .onGranted = [this] { events << latin("granted"); },
    }};
    heldGate.attach();
    // Seven taps open the dialog and nine more arrive while it is open. Were those counted, they
    // would be enough to open a second one.
    for (int i = 0; i < 7 + 9; ++i) {
        heldGate.tap();
    }
    EXPECT_TRUE(heldGate.dialogOpen());
    // Opening set the count back to 0, and the ignored taps left it there.
    EXPECT_EQ(heldGate.count(), 0);
    EXPECT_EQ(held.commonDialogs.size(), 1u);
    held.answer.complete(QVariant(true));
    ASSERT_TRUE(waitUntil([&] { return !heldGate.dialogOpen(); }));
    EXPECT_EQ(events, QStringList({"granted"}));

    // A grant after the gate went runs nothing; the count starts again from 0.
    held.answer = {};
    for (int i = 0; i < 7; ++i) {
        heldGate.tap();
    }
    // Detached while the dialog is still open, so the true answer below reaches a gate that is
    // gone.
    heldGate.detach();
    held.answer.complete(QVariant(true));
    // The open state is cleared even when detached; otherwise the gate would go on ignoring taps
    // after the next attach.
    ASSERT_TRUE(waitUntil([&] { return !heldGate.dialogOpen(); }));
    EXPECT_EQ(events, QStringList({"granted"}));
    heldGate.attach();
    heldGate.tap();
    EXPECT_EQ(heldGate.count(), 1);
}

}  // namespace region_pass_test
