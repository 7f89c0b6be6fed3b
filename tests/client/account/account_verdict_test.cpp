/*
 * Checks the rules that turn a subscription receipt into a verdict on the account, confirm that
 * verdict by fetching again, and pick what the user is then told or offered. Most tests walk a
 * table of inputs and expected results, and the messages name the failing row. Receipts are built
 * by small helpers around one fixed time, so expiry depends on offsets and not on the real clock.
 * The confirmation test replaces the network with a scripted fetcher and real time with a manual
 * clock, so timeouts and identity changes happen on demand.
 */
#include "account/account_verdict.h"

#include <gtest/gtest.h>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "telemetry/gw_crc32.h"

// GoogleTest shows verdicts by their text form.
void PrintTo(const AccountVerdict& verdict, std::ostream* out) { *out << verdict.text().toStdString(); }

namespace {

// Fixed receive time of every receipt, in seconds. Expiry is judged against it, so the cases write
// their expire values as offsets, such as RECEIPT_AT - 120.
constexpr qint64 RECEIPT_AT = 1'700'000'000;
// Typed qint64 so that products such as GIB * 195 are computed in 64 bits; an int would overflow.
constexpr qint64 GIB = 1073741824;

// The parameters run from the most to the least often given, which is not the struct's order: the
// aggregate takes the reason first and the code second. A field added to SubscribeReceipt has to
// be matched here by position.
SubscribeReceipt receipt(qint64 code, std::optional<QString> userinfo = std::nullopt,
                         std::optional<QString> reason = std::nullopt, bool fresh = true) {
    return SubscribeReceipt{std::move(reason), code, std::move(userinfo), fresh, RECEIPT_AT};
}

// Puts all the use into download, so used is also the sum of both directions. An expire of 0 means
// no expiry: quotaText(1, 10) gives a usable account although 0 lies far before RECEIPT_AT.
QString quotaText(qint64 used, qint64 total, qint64 expire = 0) {
    return QStringLiteral("upload=0; download=%1; total=%2; expire=%3").arg(used).arg(total).arg(expire);
}

TEST(UserinfoQuota, ParsesOnlyWellFormedTexts) {
    // Blanks around keys and values, unknown keys and empty segments are tolerated, and a missing
    // or empty expire reads as 0. Everything else refuses the whole text: a zero total, a missing
    // or empty required field, a negative or non-numeric value, and a repeated key even when both
    // values agree or are empty.
    const std::pair<std::optional<QString>, std::optional<UserinfoQuota>> cases[] = {
        {QStringLiteral("upload=1; download=2; total=10; expire="), UserinfoQuota{1, 2, 10, 0}},
        {QStringLiteral(" upload = 1 ;download=2;total=10;expire=1893456000 "), UserinfoQuota{1, 2, 10, 1893456000}},
        {QStringLiteral("foo=1; upload=1; a=b=c; download=2; total=10;;"), UserinfoQuota{1, 2, 10, 0}},
        {QStringLiteral("upload=1; download=2; total=0"), std::nullopt},
        {QStringLiteral("upload=1; total=10"), std::nullopt},
        {QStringLiteral("upload=1; download=2; total=10; upload=1"), std::nullopt},
        {QStringLiteral("upload=1; download=2; total=10; expire=; expire="), std::nullopt},
        {QStringLiteral("upload=-1; download=2; total=10"), std::nullopt},
        {QStringLiteral("upload=1; download=2; total=x"), std::nullopt},
        {QStringLiteral("upload=1; download=; total=10"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(UserinfoQuota::parse(text), expected) << text.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(UserinfoQuota, ExhaustedAndRemaining) {
    // Use is upload plus download, and reaching the total is enough: 4 + 6 = 10 is exhausted, 4 +
    // 5 = 9 leaves 1.
    EXPECT_TRUE((UserinfoQuota{4, 6, 10, 0}.exhausted()));
    EXPECT_FALSE((UserinfoQuota{4, 5, 10, 0}.exhausted()));
    EXPECT_EQ((UserinfoQuota{4, 5, 10, 0}.remaining()), 1);
    // Use may pass the total, as 8 + 8 = 16 of 10 does. What remains then stops at 0 and does not
    // become -6.
    EXPECT_EQ((UserinfoQuota{8, 8, 10, 0}.remaining()), 0);
    // Adding these two counters as plain qint64 would overflow, which is undefined for signed
    // integers, so exhausted() has to reach its answer without that sum.
    const qint64 huge = std::numeric_limits<qint64>::max();
    EXPECT_TRUE((UserinfoQuota{huge, huge, huge, 0}.exhausted()));
    // (1 + 1) / 8 = 0.25, so the ratio counts both directions as well.
    EXPECT_DOUBLE_EQ((UserinfoQuota{1, 1, 8, 0}.usedRatio()), 0.25);
}

TEST(AccountVerdict, OneReceiptByCodeReasonAndMembership) {
    struct Case {
        // Empty when the fetch gave no receipt, which must read as unknown and never as unusable.
        std::optional<SubscribeReceipt> receipt;
        std::optional<QString> membershipReason;
        // Matters for code 4004: the reason "panel_plan" means a blocked paying account for a
        // member, but an expired one for the free or unknown tier.
        AccountTier tier;
        const char* verdict;
        // True in the rows with codes 2, 401 and 403 and false in the others, including the
        // remaining unusable verdicts.
        bool requiresNodeFailure;
        // Whether the receipt alone leaves the membership reason worth asking for. Code 4004 needs
        // it unless its own reason is "banned" or "quota_exhausted"; a quota used up by the
        // userinfo text needs it too, while an expiry found there does not.
        bool needsMembership;
    };
    const auto reason = [](const char* text) { return std::optional(QString::fromLatin1(text)); };
    // Expiry has a grace of 120 seconds: 119 past is still usable, 120 is expired. Under code 4004
    // a recognised reason in the receipt wins, so "banned" beats "panel_plan", while "other" is
    // passed over for the membership reason. With neither reason usable, as with "trial" or none,
    // the verdict is no_plan. Codes 404, 1 and -5 and an unreadable userinfo text stay unknown, so
    // that an odd reply does not condemn the account.
    const Case cases[] = {
        {receipt(0, quotaText(10, 10)), {}, AccountTier::free, "AccountVerdict(unusable quota_exhausted userinfo_quota)", false, true},
        {receipt(0, quotaText(1, 10, RECEIPT_AT - 119)), {}, AccountTier::free, "AccountVerdict(usable)", false, false},
        {receipt(0, quotaText(1, 10, RECEIPT_AT - 120)), {}, AccountTier::free, "AccountVerdict(unusable expired userinfo_expire)", false, false},
        {receipt(0, quotaText(1, 10, RECEIPT_AT + 3600)), {}, AccountTier::free, "AccountVerdict(usable)", false, false},
        {receipt(0), {}, AccountTier::member, "AccountVerdict(unknown)", false, false},
        {receipt(0, QStringLiteral("total=x")), {}, AccountTier::member, "AccountVerdict(unknown)", false, false},
        {receipt(2), {}, AccountTier::member, "AccountVerdict(unusable auth_invalid code_2)", true, false},
        {receipt(401), {}, AccountTier::member, "AccountVerdict(unusable auth_invalid code_401)", true, false},
        {receipt(403), {}, AccountTier::member, "AccountVerdict(unusable account_blocked code_403)", true, false},
        {receipt(4004, {}, reason("banned")), reason("panel_plan"), AccountTier::member, "AccountVerdict(unusable account_blocked code_4004_banned)", false, false},
        {receipt(4004, {}, reason("quota_exhausted")), {}, AccountTier::free, "AccountVerdict(unusable quota_exhausted code_4004_quota_exhausted)", false, false},
        {receipt(4004), reason("expired"), AccountTier::member, "AccountVerdict(unusable expired code_4004)", false, true},
        {receipt(4004), reason("panel_plan"), AccountTier::member, "AccountVerdict(unusable account_blocked code_4004_paid_active)", false, true},
        {receipt(4004, {}, reason("other")), reason("store_grant"), AccountTier::member, "AccountVerdict(unusable account_blocked code_4004_paid_active)", false, true},
        {receipt(4004), reason("panel_plan"), AccountTier::free, "AccountVerdict(unusable expired code_4004)", false, true},
        {receipt(4004), reason("store_grant"), AccountTier::unknown, "AccountVerdict(unusable expired code_4004)", false, true},
        {receipt(4004), reason("trial"), AccountTier::member, "AccountVerdict(unusable no_plan code_4004)", false, true},
        {receipt(4004), {}, AccountTier::free, "AccountVerdict(unusable no_plan code_4004)", false, true},
        {receipt(404), {}, AccountTier::free, "AccountVerdict(unknown)", false, false},
        {receipt(1), {}, AccountTier::free, "AccountVerdict(unknown)", false, false},
        {receipt(-5), {}, AccountTier::free, "AccountVerdict(unknown)", false, false},
        {std::nullopt, {}, AccountTier::free, "AccountVerdict(unknown)", false, false},
    };
    for (const auto& c : cases) {
        const AccountVerdict verdict = evaluateSubscribeReceipt(c.receipt, c.membershipReason, c.tier);
        // The text carries the state, the kind and the source of the verdict, so one comparison
        // covers all three.
        EXPECT_EQ(verdict.text(), QString::fromLatin1(c.verdict));
        EXPECT_EQ(verdict.requiresNodeFailure(), c.requiresNodeFailure) << c.verdict;
        // The row without a receipt has nothing to ask about, and dereferencing the empty optional
        // would be undefined.
        if (c.receipt) {
            EXPECT_EQ(receiptNeedsMembership(*c.receipt), c.needsMembership) << c.verdict;
        }
    }
}

// Answers the confirmation's fetches from a script. A held step answers only when the script
// goes; an identity step signs in anew while its fetch runs.
class ScriptedReceipts {
public:
    struct Step {
        // Ignored when the step is held, since that path returns what the shared reply is
        // completed with.
        std::optional<SubscribeReceipt> receipt;
        bool held = false;
        bool switchesIdentity = false;
    };

    explicit ScriptedReceipts(std::vector<Step> steps) : _steps(std::move(steps)) {}
    // Completes the held replies while the members still exist, so that fetches still suspended on
    // them can run to their end and do not stay parked.
    ~ScriptedReceipts() {
        for (auto& reply : _held) {
            reply.safeComplete();
        }
    }

    // The returned function captures this, so the script has to outlive every confirmation that
    // uses it. The test declares the script before the running task, which is therefore destroyed
    // first.
    ReceiptFetch fetcher() {
        return [this](bool force) { return fetch(force); };
    }
    // The force flag of each fetch in call order. Its length also selects the next step, so
    // clearing it would restart the script.
    std::vector<bool> forces;
    // Read by the confirmation through a callback. A change between two reads stands for another
    // sign-in.
    int identity = 1;

private:
    QCoro::Task<std::optional<SubscribeReceipt>> fetch(bool force) {
        // The index is the number of fetches made before this one, so the step must be read before
        // the flag is pushed. A fetch beyond the script makes at() throw std::out_of_range where
        // operator[] would read past the end.
        const Step step = _steps.at(forces.size());
        forces.push_back(force);
        // Happens before the answer is returned, so the confirmation sees identity 1 when it asks
        // and 2 when the reply arrives.
        if (step.switchesIdentity) {
            ++identity;
        }
        if (step.held) {
            SharedResult<std::optional<SubscribeReceipt>> reply;
            // The list keeps a copy of the handle the coroutine awaits; through it the destructor
            // can complete the reply later.
            _held.push_back(reply);
            co_return co_await reply;
        }
        co_return step.receipt;
    }

    std::vector<Step> _steps;
    std::vector<SharedResult<std::optional<SubscribeReceipt>>> _held;
};

TEST(ConfirmAccountUnusable, TrustsOnlyAFreshRepeatOfTheSameKind) {
    // Stands for a verdict already reached elsewhere. With it the confirmation skips its first,
    // unforced look and starts with the forced fetch.
    const auto quotaSignal = std::optional(AccountVerdict{AccountVerdictKind::unusable, AccountUnusableKind::quotaExhausted,
                                                          QStringLiteral("userinfo_quota")});
    const auto exhausted = [](bool fresh) { return receipt(0, quotaText(10, 10), std::nullopt, fresh); };
    const auto usable = [](bool fresh) { return receipt(0, quotaText(1, 10), std::nullopt, fresh); };
    // An hour past its expiry, well beyond the grace, with quota left: unusable, but of another
    // kind than quotaSignal.
    const auto expired = receipt(0, quotaText(1, 10, RECEIPT_AT - 3600));
    using Step = ScriptedReceipts::Step;
    struct Case {
        const char* name;
        std::optional<AccountVerdict> firstSignal;
        std::vector<Step> steps;
        AccountConfirmOutcome outcome;
        // Expected force flags in order, which also fixes how many fetches are made.
        std::vector<bool> forces;
        std::optional<QString> verdict;  // the confirmed verdict's text
    };
    // A given signal leads to one forced fetch. Without one, an unforced fetch comes first, and a
    // second, forced one follows only if that was unusable. Confirming takes a fresh receipt of
    // the same unusable kind, and usable must be fresh too; a stale receipt, another kind, code
    // 404 or a timeout gives unknown. The first unforced receipt may be stale, since the forced
    // one decides. An identity change at either fetch ends in sessionChanged, even when that
    // receipt would have confirmed the verdict.
    const Case cases[] = {
        {"signal, fresh but another kind", quotaSignal, {{expired}}, AccountConfirmOutcome::unknown, {true}, {}},
        {"signal, fresh and same kind", quotaSignal, {{exhausted(true)}}, AccountConfirmOutcome::confirmed, {true},
         QStringLiteral("AccountVerdict(unusable quota_exhausted userinfo_quota)")},
        {"signal, fresh usable", quotaSignal, {{usable(true)}}, AccountConfirmOutcome::usable, {true}, {}},
        {"signal, not fresh", quotaSignal, {{exhausted(false)}}, AccountConfirmOutcome::unknown, {true}, {}},
        {"signal, fetch past the limit", quotaSignal, {{std::nullopt, true}}, AccountConfirmOutcome::unknown, {true}, {}},
        {"no signal, fresh usable", {}, {{usable(true)}}, AccountConfirmOutcome::usable, {false}, {}},
        {"no signal, stale usable", {}, {{usable(false)}}, AccountConfirmOutcome::unknown, {false}, {}},
        {"no signal, unknown", {}, {{receipt(404)}}, AccountConfirmOutcome::unknown, {false}, {}},
        {"no signal, unusable then confirmed", {}, {{exhausted(false)}, {exhausted(true)}}, AccountConfirmOutcome::confirmed,
         {false, true}, QStringLiteral("AccountVerdict(unusable quota_exhausted userinfo_quota)")},
        {"no signal, first past the limit", {}, {{std::nullopt, true}}, AccountConfirmOutcome::unknown, {false}, {}},
        {"identity changes at the first", {}, {{exhausted(true), false, true}}, AccountConfirmOutcome::sessionChanged, {false}, {}},
        {"identity changes at the second", {}, {{exhausted(true)}, {exhausted(true), false, true}},
         AccountConfirmOutcome::sessionChanged, {false, true}, {}},
    };
    constexpr Micros ATTEMPT_LIMIT = std::chrono::seconds{6};
    for (const auto& c : cases) {
        // A new clock and script for each row, so no time, flags or identity carry over.
        ManualClock clock;
        ScriptedReceipts script(c.steps);
        // The membership reason stays empty and the tier free, so the outcome depends on the
        // receipts, the clock and the identity alone.
        auto running = launchTask(confirmAccountUnusable(
            clock, ATTEMPT_LIMIT, script.fetcher(), c.firstSignal, [] { return std::optional<QString>(); },
            [] { return AccountTier::free; }, [&script] { return script.identity; }));
        // A held step does not answer by itself, so only moving the clock past the limit ends that
        // attempt. The turn count is bounded so that a confirmation that hangs fails at the
        // assertion below and does not loop forever.
        for (int turn = 0; turn < 3 && !running.finished(); ++turn) {
            clock.advance(ATTEMPT_LIMIT);
        }
        // Fatal on purpose: value() is only meaningful once the task has finished.
        ASSERT_TRUE(running.finished()) << c.name;
        const AccountConfirmResult& result = running.value();
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(script.forces, c.forces) << c.name;
        // Also requires that outcomes other than confirmed carry no verdict: their rows expect an
        // empty optional.
        EXPECT_EQ(result.verdict ? std::optional(result.verdict->text()) : std::nullopt, c.verdict) << c.name;
    }
}

// The refused start's status line, and the download's "profile too large", come from the
// window's catalogue in each of its languages.
TEST(AccountRules, TheRefusalLineSpeaksTheWindowsLanguage) {
    struct Case {
        const char* locale;
        // Empty when the refusal has no known kind; the line is then the general one.
        std::optional<AccountUnusableKind> kind;
        const char* line;
    };
    // The two Chinese locales expect different words as well as different characters, so falling
    // back from one to the other would fail.
    const Case cases[] = {
        {"en", AccountUnusableKind::quotaExhausted, "Not connected: your traffic is used up"},
        {"en", std::nullopt, "Not connected: this account cannot be used right now"},
        {"en", AccountUnusableKind::noPlan, "Not connected: this account has no plan"},
        {"fa", AccountUnusableKind::quotaExhausted, "\u0645\u062a\u0635\u0644 \u0646\u06cc\u0633\u062a: \u062d\u062c\u0645 "
                                                    "\u0634\u0645\u0627 \u062a\u0645\u0627\u0645 \u0634\u062f\u0647 \u0627\u0633\u062a"},
        {"fa", AccountUnusableKind::authInvalid, "\u0645\u062a\u0635\u0644 \u0646\u06cc\u0633\u062a: \u0644\u0637\u0641\u0627\u064b "
                                                 "\u062f\u0648\u0628\u0627\u0631\u0647 \u0648\u0627\u0631\u062f \u0634\u0648\u06cc\u062f"},
        {"zh_TW", AccountUnusableKind::expired, "\u672a\u9023\u7dda\uff1a\u65b9\u6848\u5df2\u5230\u671f"},
        {"zh_CN", AccountUnusableKind::expired, "\u672a\u8fde\u63a5\uff1a\u5957\u9910\u5df2\u8fc7\u671f"},
        {"ja", AccountUnusableKind::accountBlocked,
         "\u63a5\u7d9a\u3067\u304d\u307e\u305b\u3093\uff1a\u3053\u306e\u30a2\u30ab\u30a6\u30f3\u30c8\u306f"
         "\u505c\u6b62\u3055\u308c\u3066\u3044\u307e\u3059"},
        {"ru", AccountUnusableKind::quotaExhausted,
         "\u041d\u0435 \u043f\u043e\u0434\u043a\u043b\u044e\u0447\u0435\u043d\u043e: \u0442\u0440\u0430\u0444\u0438\u043a "
         "\u0438\u0441\u0447\u0435\u0440\u043f\u0430\u043d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Loaded anew for each row, so a locale that fails to load cannot pass on the previous
        // row's texts.
        AppLocalizations texts;
        texts.load(QString::fromLatin1(c.locale));
        EXPECT_EQ(startRefusedText(c.kind, texts), QString::fromUtf8(c.line));
    }
    // Before any load the texts are English. Loading zh_TW afterwards must replace them in the
    // same object.
    AppLocalizations texts;
    EXPECT_EQ(texts.profileTooLarge(), QStringLiteral("profile too large"));
    texts.load(QStringLiteral("zh_TW"));
    EXPECT_EQ(texts.profileTooLarge(), QString::fromUtf8("\u8a2d\u5b9a\u6a94\u904e\u5927"));
}

TEST(AccountRules, FormatQuotaBytes) {
    // Below 1 GiB the size is rounded up to whole megabytes, so 1 byte shows as 1 MB, 1048577 as 2
    // MB and GIB - 1 as 1024 MB. From there on it is cut to one decimal and a zero decimal is
    // dropped: the largest qint64 is just under 8589934592 GiB and shows 8589934591.9, where
    // rounding, or a detour through double, would give the next whole number. Negative sizes show
    // as 0 MB.
    const std::pair<qint64, const char*> cases[] = {
        {-1, "0 MB"},         {0, "0 MB"},          {1, "1 MB"},          {1048576, "1 MB"},
        {1048577, "2 MB"},    {GIB - 1, "1024 MB"}, {GIB, "1 GB"},        {GIB * 3 / 2, "1.5 GB"},
        {GIB * 195 / 100, "1.9 GB"}, {GIB * 16, "16 GB"}, {std::numeric_limits<qint64>::max(), "8589934591.9 GB"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(formatQuotaBytes(bytes), QString::fromLatin1(expected)) << bytes;
    }
}

TEST(AccountRules, PromptActions) {
    using A = AccountPromptAction;
    // Check-in is both switched on and put first; the next config differs from it only in the
    // order.
    AccountPromptConfig checkinFirst;
    checkinFirst.checkin = true;
    checkinFirst.primary = AccountPromptPrimary::checkin;
    AccountPromptConfig purchaseFirst = checkinFirst;
    purchaseFirst.primary = AccountPromptPrimary::purchase;
    struct Case {
        // Separate from config.checkin: one row passes true here with a default config and still
        // gets no check-in.
        bool checkinAvailable;
        AccountPromptConfig config;
        AccountUnusableKind kind;
        bool purchaseAvailable;
        AccountTier tier;
        // The order counts, because QList equality compares position by position.
        QList<A> actions;
    };
    // An invalid sign-in leads to relogin and a blocked account to support, whatever else is
    // available. Check-in is offered for a used-up quota on the free tier, not to a member and not
    // for an expired plan. The primary setting only swaps check-in and purchase. Dismiss closes
    // every list and stands alone when nothing else applies.
    const Case cases[] = {
        {true, checkinFirst, AccountUnusableKind::authInvalid, true, AccountTier::free, {A::relogin, A::dismiss}},
        {true, checkinFirst, AccountUnusableKind::accountBlocked, true, AccountTier::free, {A::contactSupport, A::dismiss}},
        {false, AccountPromptConfig{}, AccountUnusableKind::noPlan, false, AccountTier::free, {A::dismiss}},
        {true, checkinFirst, AccountUnusableKind::quotaExhausted, true, AccountTier::free, {A::checkin, A::purchase, A::dismiss}},
        {true, purchaseFirst, AccountUnusableKind::quotaExhausted, true, AccountTier::free, {A::purchase, A::checkin, A::dismiss}},
        {true, checkinFirst, AccountUnusableKind::quotaExhausted, true, AccountTier::member, {A::purchase, A::dismiss}},
        {true, checkinFirst, AccountUnusableKind::expired, true, AccountTier::free, {A::purchase, A::dismiss}},
        {true, AccountPromptConfig{}, AccountUnusableKind::quotaExhausted, true, AccountTier::free, {A::purchase, A::dismiss}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accountPromptActions(c.checkinAvailable, c.config, c.kind, c.purchaseAvailable, c.tier), c.actions)
            << enumName(c.kind) << " " << enumName(c.tier);
    }
}

TEST(AccountRules, NearQuotaNotice) {
    const AccountPromptConfig config;  // threshold 85
    AccountPromptConfig off;
    off.nearQuota = false;
    const auto cycle = [](const char* mode, const char* state) {
        return std::optional(GuestQuotaCycle{QString::fromLatin1(mode), QString::fromLatin1(state), 1893456000, GIB, {}, {}});
    };
    // Splits the use over both counters without losing a unit: 849 becomes 424 + 425. The total is
    // 1000, so each 10 units are one percent.
    const auto quota = [](qint64 used) { return std::optional(UserinfoQuota{used / 2, used - used / 2, 1000, 0}); };
    struct Case {
        const char* name;
        AccountPromptConfig config;
        std::optional<GuestQuotaCycle> cycle;
        std::optional<UserinfoQuota> quota;
        AccountTier tier;
        // In order: what remains, whether the cycle is daily, whether there is a cycle, and the
        // percentage used. Empty means no notice.
        std::optional<NearQuotaNotice> notice;
    };
    // The percentage is not rounded up: 849 of 1000 is 84.9 and stays silent, 850 reaches 85 and
    // leaves 150. At 1000 the account is exhausted and this notice gives way. A cycle that is only
    // scheduled suppresses the notice, although 90 % without a cycle would show it, and an unknown
    // tier is treated like a member.
    const Case cases[] = {
        {"84 %", config, {}, quota(849), AccountTier::free, {}},
        {"85 %", config, {}, quota(850), AccountTier::free, NearQuotaNotice{150, false, false, 85}},
        {"daily cycle", config, cycle("daily", "active"), quota(990), AccountTier::free, NearQuotaNotice{10, true, true, 99}},
        {"monthly cycle", config, cycle("monthly", "active"), quota(900), AccountTier::free, NearQuotaNotice{100, false, true, 90}},
        {"member", config, {}, quota(900), AccountTier::member, {}},
        {"unknown tier", config, {}, quota(900), AccountTier::unknown, {}},
        {"exhausted", config, {}, quota(1000), AccountTier::free, {}},
        {"scheduled cycle", config, cycle("daily", "scheduled"), quota(900), AccountTier::free, {}},
        {"notice off", off, {}, quota(900), AccountTier::free, {}},
        {"no quota", config, {}, {}, AccountTier::free, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearQuotaNotice(c.config, c.cycle, c.quota, c.tier), c.notice) << c.name;
    }
}

TEST(AccountRules, FreeRecoveryResetAt) {
    constexpr qint64 now = 1'800'000'000;
    const Json valid = {{"v", 1}, {"next_reset_at", now + 60}, {"source", "guest_ledger"}};
    // Copies the valid block and replaces one field, so a refused row can only be refused for that
    // field.
    const auto with = [&](const char* key, Json value) {
        Json block = valid;
        block[key] = std::move(value);
        return block;
    };
    // The reset must lie strictly after now, so now itself is refused. It must also be stored as
    // an integer: the same moment as a double is refused, because the JSON library keeps the two
    // number types apart. Three sources are accepted, and a valid block wrapped in an array is
    // not.
    const std::pair<Json, std::optional<qint64>> cases[] = {
        {valid, now + 60},
        {with("source", "panel_plan"), now + 60},
        {with("source", "free_quota"), now + 60},
        {with("v", 2), std::nullopt},
        {with("next_reset_at", now), std::nullopt},
        {with("next_reset_at", now - 60), std::nullopt},
        {with("next_reset_at", static_cast<double>(now + 60)), std::nullopt},
        {with("source", "other"), std::nullopt},
        {Json::array({valid}), std::nullopt},
        {Json(), std::nullopt},
    };
    for (const auto& [block, expected] : cases) {
        EXPECT_EQ(freeRecoveryResetAt(block, now), expected) << block.dump();
    }
}

TEST(AccountPromptConfig, FieldsFallBackOneByOne) {
    // Adds the version that parsing demands, so these rows test their fields; the last two rows
    // build their JSON without it.
    const auto block = [](Json fields) {
        Json out = {{"v", 1}};
        out.update(fields);
        return out;
    };
    // Starts from the defaults and applies the change, so each row states only what should differ.
    const auto config = [](auto change) {
        AccountPromptConfig c;
        change(c);
        return c;
    };
    // A bad field falls back alone, while a missing or different version drops the whole block.
    // The percentage takes 80 and 90 but not 95, and not 88.0, which is a double. A rollout of 150
    // falls back to the default and is not clamped, unlike in withGuard. Switches must be real
    // booleans, so 0 and "no" change nothing.
    const std::pair<Json, AccountPromptConfig> cases[] = {
        {block({{"near_quota_pct", 95}}), AccountPromptConfig{}},
        {block({{"near_quota_pct", 80}}), config([](auto& c) { c.nearQuotaPct = 80; })},
        {block({{"near_quota_pct", 90}}), config([](auto& c) { c.nearQuotaPct = 90; })},
        {block({{"near_quota_pct", 88.0}}), AccountPromptConfig{}},
        {block({{"guard_rollout", 150}}), AccountPromptConfig{}},
        {block({{"guard_rollout", 0}, {"guard", false}}), config([](auto& c) {
             // Zero is a valid rollout and must not be mistaken for an absent value.
             c.guardRollout = 0;
             c.guard = false;
         })},
        {block({{"primary", "other"}}), AccountPromptConfig{}},
        {block({{"primary", "checkin"}, {"checkin", true}, {"checkin_rollout", 5}}),
         config([](auto& c) {
             c.primary = AccountPromptPrimary::checkin;
             c.checkin = true;
             c.checkinRollout = 5;
         })},
        {block({{"purchase", 0}, {"near_quota", "no"}}), AccountPromptConfig{}},
        {block({{"purchase", false}, {"near_quota", false}}), config([](auto& c) {
             c.purchase = false;
             c.nearQuota = false;
         })},
        {Json{{"v", 2}, {"purchase", false}}, AccountPromptConfig{}},
        {Json{{"purchase", false}}, AccountPromptConfig{}},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(AccountPromptConfig::parse(json), expected) << json.dump();
    }
    // In a whole config reply the block sits under "configs" and then its own name. A container of
    // the wrong type at either level gives the defaults and does not throw.
    const Json reply = {{"configs", {{"account_unusable_prompt", block({{"guard", false}})}}}};
    EXPECT_FALSE(AccountPromptConfig::fromConfig(reply).guard);
    EXPECT_EQ(AccountPromptConfig::fromConfig(Json{{"configs", Json::array()}}), AccountPromptConfig{});
    EXPECT_EQ(AccountPromptConfig::fromConfig(Json::array()), AccountPromptConfig{});
    // Values that compare equal must hash equal, or hashed containers would lose them.
    EXPECT_EQ(std::hash<AccountPromptConfig>{}(AccountPromptConfig{}), std::hash<AccountPromptConfig>{}(AccountPromptConfig{}));
}

TEST(AccountPromptConfig, RolloutBuckets) {
    // The well-known CRC-32 check value. It pins the checksum variant, since another one would
    // silently move users to other buckets.
    EXPECT_EQ(gwCrc32(QStringLiteral("123456789")), 0xCBF43926u);
    // The bucket is the checksum modulo 100. Each feature has its own prefix, so the same user
    // falls into 24 for the guard and 67 for check-in.
    EXPECT_EQ(gwCrc32(QStringLiteral("acctguard:abc")) % 100, 24u);
    EXPECT_EQ(gwCrc32(QStringLiteral("acctcheckin:abc")) % 100, 67u);

    const AccountPromptConfig config;
    // Values set by code are clamped to 0 to 100.
    EXPECT_EQ(config.withGuard(true, 150).guardRollout, 100);
    EXPECT_EQ(config.withGuard(false, -3).guardRollout, 0);
    // Active means bucket below rollout: 24 < 24 fails, 24 < 25 holds. The id is trimmed first, or
    // the blanks would change the checksum.
    EXPECT_FALSE(config.withGuard(true, 24).guardActiveFor(QStringLiteral(" abc ")));
    EXPECT_TRUE(config.withGuard(true, 25).guardActiveFor(QStringLiteral(" abc ")));
    // Without an id a partial rollout of 99 leaves the guard off, while a full one turns it on for
    // everybody.
    EXPECT_FALSE(config.withGuard(true, 99).guardActiveFor(QString()));
    EXPECT_TRUE(config.withGuard(true, 100).guardActiveFor(QString()));
    // The switch beats the rollout, even at 100.
    for (const int rollout : {0, 25, 100}) {
        EXPECT_FALSE(config.withGuard(false, rollout).guardActiveFor(QStringLiteral("abc"))) << rollout;
    }
    AccountPromptConfig checkin;
    checkin.checkinRollout = 67;
    EXPECT_FALSE(checkin.checkinActiveFor(QStringLiteral("abc")));  // the offer is off
    checkin.checkin = true;
    // The offer is on now, but bucket 67 is not below 67; one more percent lets it in.
    EXPECT_FALSE(checkin.checkinActiveFor(QStringLiteral("abc")));
    checkin.checkinRollout = 68;
    EXPECT_TRUE(checkin.checkinActiveFor(QStringLiteral("abc")));
}

}  // namespace
