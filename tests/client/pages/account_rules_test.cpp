/*
 * Checks the account page's pure rules with tables of input and expected result: reading loosely
 * typed JSON, writing times, byte counts and percentages, working out traffic figures, and
 * choosing plan names, the reset view and deletion texts. A last test covers how the quota display
 * splits its reset text. The current time, the time zone and the fallback text are passed in as
 * arguments, so results don't depend on the machine. The tests share no changing state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include <limits>

#include "l10n/app_localizations.h"
#include "pages/account/account_rules.h"
#include "pages/quota/quota_display.h"

namespace account_rules_test {

using namespace account_rules;

// The fallback that the time and date writers are given, and hand back when the input holds
// nothing they can show.
const QString UNKNOWN = QStringLiteral("Unknown");

// Anything that isn't a whole number, or a string holding one, reads as 0, so callers can't tell a
// missing value from a real zero. Blanks and a plus sign are accepted, but 5.0 is not, since it is
// stored as floating point. The 64-bit limits are read exactly, and one step past the upper limit
// gives 0 instead of being clamped.
TEST(AccountRules, ReadsNumbersLeniently) {
    const std::pair<Json, qint64> cases[] = {
        {Json(), 0},
        {Json(42), 42},
        {Json(-7), -7},
        {Json("1073741824"), 1073741824},
        {Json(" 15 "), 15},
        {Json("+3"), 3},
        {Json(12.5), 0},
        {Json(5.0), 0},
        {Json("12.5"), 0},
        {Json("abc"), 0},
        {Json(""), 0},
        {Json("-"), 0},
        {Json(true), 0},
        {Json::array({1}), 0},
        {Json{{"a", 1}}, 0},
        {Json("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {Json("-9223372036854775808"), std::numeric_limits<qint64>::min()},
        {Json("9223372036854775808"), 0},
        {Json(std::uint64_t{18446744073709551615ULL}), 0},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(_parseIntSafe(value), expected) << value.dump();
    }
}

TEST(AccountRules, WritesMomentsAndDaysLeft) {
    // A fixed offset of 8 * 3600 = 28800 seconds, with no daylight saving. 1772668800 is midnight
    // UTC on 2026-03-05, hence 08:00 in the expected text.
    const QTimeZone utc8(8 * 3600);
    EXPECT_EQ(_formatTimestamp(Json(1772668800), UNKNOWN, utc8), QStringLiteral("2026-03-05 08:00"));
    EXPECT_EQ(_formatTimestamp(Json("1772668800"), UNKNOWN, utc8), QStringLiteral("2026-03-05 08:00"));
    // Zero and negative times count as unknown too, so 0 isn't written as a date in 1970.
    for (const Json& unknown : {Json(0), Json("x"), Json(-5), Json()}) {
        EXPECT_EQ(_formatTimestamp(unknown, UNKNOWN, utc8), UNKNOWN) << unknown.dump();
    }

    const qint64 now = 1772668800;
    struct Case {
        Json expiry;
        bool expired;
        qint64 days;
    };
    // Expiry is strict: at exactly now the plan still holds, and with 0 or unreadable text it
    // doesn't expire. Part days round up, so 23 hours give 1 and 25 hours give 2, yet half an hour
    // gives 0. Zero days therefore doesn't mean expired, and the two results have to be read
    // together.
    const Case cases[] = {
        {Json(0), false, 0},
        {Json("x"), false, 0},
        {Json(now - 86400), true, 0},
        {Json(now), false, 0},
        {Json(now + 1800), false, 0},
        {Json(now + 23 * 3600), false, 1},
        {Json(now + 25 * 3600), false, 2},
        {Json(now + 3 * 86400), false, 3},
        {Json(now + 8 * 86400), false, 8},
        {Json(std::to_string(now + 8 * 86400)), false, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_isExpired(c.expiry, now), c.expired) << c.expiry.dump();
        EXPECT_EQ(_remainingDays(c.expiry, now), c.days) << c.expiry.dump();
    }
}

TEST(AccountRules, WritesByteCountsToTwoDecimalsWithTiesUp) {
    // 1152 / 1024 is exactly 1.125, a tie that must become 1.13; rounding to even would give 1.12.
    // The unit is chosen before rounding, so 1048575 stays in KB and shows as 1024.00 KB. The
    // scale sets the largest unit: 2^50 bytes are 1024 TB or 1 PB. Zero and negative counts become
    // a bare "0 B".
    const std::tuple<qint64, ByteScale, const char*> cases[] = {
        {0, ByteScale::toTerabytes, "0 B"},
        {-3, ByteScale::toTerabytes, "0 B"},
        {1023, ByteScale::toTerabytes, "1023.00 B"},
        {1024, ByteScale::toTerabytes, "1.00 KB"},
        {1152, ByteScale::toTerabytes, "1.13 KB"},
        {1536, ByteScale::toTerabytes, "1.50 KB"},
        {1073741824, ByteScale::toTerabytes, "1.00 GB"},
        {qint64{1} << 50, ByteScale::toTerabytes, "1024.00 TB"},
        {qint64{1} << 50, ByteScale::toPetabytes, "1.00 PB"},
        {std::numeric_limits<qint64>::max(), ByteScale::toPetabytes, "8192.00 PB"},
        {1048575, ByteScale::toTerabytes, "1024.00 KB"},
    };
    for (const auto& [bytes, scale, text] : cases) {
        EXPECT_EQ(_formatBytes(bytes, scale), QString::fromLatin1(text)) << bytes;
    }
    EXPECT_EQ(percentText(usageRatio(8, 10)), QStringLiteral("80.0%"));
    // Use above the total is capped at 1.0, and a total of 0 gives 0.0 instead of a division by
    // zero.
    EXPECT_EQ(usageRatio(12, 10), 1.0);
    EXPECT_EQ(usageRatio(12, 0), 0.0);
    EXPECT_EQ(percentText(0), QStringLiteral("0.0%"));
}

TEST(AccountRules, ReadsTrafficFigures) {
    const qint64 pb = qint64{1} << 50;
    struct Case {
        Json usage;
        TrafficFigures figures;
    };
    // Used is upload plus download only when its key is absent: 3 and "4" give 7, but a null gives
    // 0. Remaining is total minus used, held at zero, so 120 of 100 leaves 0 and 40 of 100 leaves
    // 60. A remaining value that was sent wins over the sum, as the 55 shows.
    const Case cases[] = {
        {Json::object(), {}},
        {Json{{"upload", 3}, {"download", "4"}}, {.upload = 3, .download = 4, .used = 7}},
        {Json{{"upload", 3}, {"download", 4}, {"used", nullptr}}, {.upload = 3, .download = 4, .used = 0}},
        {Json{{"used", 120}, {"total", 100}}, {.used = 120, .total = 100, .remaining = 0}},
        {Json{{"used", 120}, {"total", 100}, {"remaining", 55}}, {.used = 120, .total = 100, .remaining = 55}},
        {Json{{"used", 40}, {"total", 100}}, {.used = 40, .total = 100, .remaining = 60}},
        {Json{{"used", pb}, {"total", 0}}, {.used = pb}},
        {Json{{"used", 1}, {"remaining", "x"}}, {.used = 1, .remaining = 0}},
        // Counts whose sum passes 64 bits are used up, not wrapped.
        {Json{{"upload", std::numeric_limits<qint64>::max()}, {"download", 5}},
         {.upload = std::numeric_limits<qint64>::max(), .download = 5, .used = std::numeric_limits<qint64>::max()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trafficFigures(c.usage), c.figures) << c.usage.dump();
    }
    EXPECT_TRUE(trafficFigures(Json::object()).empty());
    // Some use with no total is what counts as unlimited.
    EXPECT_TRUE(trafficFigures(Json{{"used", pb}}).unlimited());

    // These values are text, not moments: a number is written out as its digits, where
    // _formatTimestamp would turn it into a date. Date-only drops the time after the date, and
    // "2026-03", already shorter than a full date, stays whole after trimming.
    const std::tuple<Json, bool, const char*> dates[] = {
        {Json("2026-03-05 08:00:00"), true, "2026-03-05"},
        {Json("2026-03-05 08:00:00"), false, "2026-03-05 08:00:00"},
        {Json("  2026-03 "), true, "2026-03"},
        {Json(), true, "Unknown"},
        {Json("   "), false, "Unknown"},
        {Json(1772668800), false, "1772668800"},
    };
    for (const auto& [value, dateOnly, text] : dates) {
        EXPECT_EQ(_formatDateTime(value, dateOnly, UNKNOWN), QString::fromLatin1(text)) << value.dump();
    }
}

TEST(AccountRules, NamesThePlanInTheLanguageTheBackEndSendsItIn) {
    // Plan 2 has a null name and no translations, to separate a plan without a usable name from
    // one that isn't in the list.
    const Json plans{{"data",
                      Json::array({{{"id", 1}, {"name", "Pro"}, {"name_i18n", {{"fa", "\u062D\u0631\u0641\u0647\u200C\u0627\u06CC"}}}},
                                   {{"id", 2}, {"name", nullptr}}})}};
    EXPECT_EQ(planNameOf(plans, Json(1), QStringLiteral("fa")).name, QStringLiteral("\u062D\u0631\u0641\u0647\u200C\u0627\u06CC"));
    // The id matches as a string as well as a number, and the region in "fa_IR" is ignored when
    // the translation is looked up.
    EXPECT_EQ(planNameOf(plans, Json("1"), QStringLiteral("fa_IR")).name, QStringLiteral("\u062D\u0631\u0641\u0647\u200C\u0627\u06CC"));
    // With no Japanese entry, the plain name is used.
    EXPECT_EQ(planNameOf(plans, Json(1), QStringLiteral("ja")).name, QStringLiteral("Pro"));
    // A nameless plan and an unknown id give the same result: the list was there, but no name came
    // out of it.
    EXPECT_EQ(planNameOf(plans, Json(2), QStringLiteral("fa")), (PlanLookup{.list = true}));
    EXPECT_EQ(planNameOf(plans, Json(3), QStringLiteral("fa")), (PlanLookup{.list = true}));
}

TEST(AccountRules, ChoosesTheResetSectionsView) {
    const Json rejected{{"status", "rejected"}, {"can_request", false}};
    // Nothing shows below a ratio of 0.9 or without a status. From there a can_request of true
    // puts the button first, even after a rejection. It must be a JSON boolean: the string "true"
    // doesn't count, so the pending status decides in one row and nothing shows in the other. Of
    // the statuses, only pending, approved and rejected have views of their own.
    const std::tuple<double, std::optional<Json>, ResetView> cases[] = {
        {0.89, Json{{"can_request", true}}, ResetView::hidden},
        {0.9, std::nullopt, ResetView::hidden},
        {0.9, Json{{"can_request", true}, {"status", "rejected"}}, ResetView::button},
        {0.95, Json{{"can_request", "true"}, {"status", "pending"}}, ResetView::pending},
        {1.0, Json{{"can_request", "true"}}, ResetView::hidden},
        {1.0, Json{{"status", "approved"}}, ResetView::approved},
        {1.0, rejected, ResetView::rejected},
        {1.0, Json{{"status", "none"}, {"can_request", false}}, ResetView::hidden},
        {1.0, Json{{"status", "other"}}, ResetView::hidden},
        {1.0, acceptedResetStatus(), ResetView::pending},
        {1.0, freeTierResetStatus(), ResetView::hidden},
    };
    for (const auto& [ratio, status, view] : cases) {
        EXPECT_EQ(resetView(ratio, status), view) << ratio << " " << (status ? status->dump() : "none");
    }

    const AppLocalizations texts;
    // The reviewer's note comes first and the cooldown hint follows on its own line. Without a
    // note the hint stands alone, with no leading line break.
    EXPECT_EQ(_rejectDetail(Json{{"status", "rejected"}, {"reason", "cooldown"}, {"review_note", "Too often"}}, texts),
              QStringLiteral("Too often\nYou can submit a new request later"));
    EXPECT_EQ(_rejectDetail(Json{{"reason", "cooldown"}}, texts), QStringLiteral("You can submit a new request later"));
    // A reason with no text of its own, such as "abuse", isn't shown to the user in raw form.
    EXPECT_EQ(_rejectDetail(Json{{"reason", "abuse"}}, texts), QString());
}

TEST(AccountRules, ReportsEachDeletionOutcome) {
    const AppLocalizations texts;
    const QString refused = texts.deleteAccountRefused();
    // Not being logged in falls back to the general failure text. A refusal adds the server's
    // message on a second line only when there is one.
    const std::pair<AccountDeletionResult, QString> cases[] = {
        {{.status = QStringLiteral("purged")}, QStringLiteral("Account deleted")},
        {{.status = QStringLiteral("pending")}, texts.deleteAccountDonePending()},
        {AccountDeletionResult::failed(AccountDeletionFailure::network), QStringLiteral("Deletion failed. Please check your network and try again")},
        {AccountDeletionResult::failed(AccountDeletionFailure::notLoggedIn), texts.deleteAccountFailed()},
        {AccountDeletionResult::failed(AccountDeletionFailure::temporary),
         QStringLiteral("Deletion is temporarily unavailable. Please try again later")},
        {AccountDeletionResult::failed(AccountDeletionFailure::refused), refused},
        {AccountDeletionResult::failed(AccountDeletionFailure::refused, QStringLiteral("nope")), refused + QStringLiteral("\nnope")},
        {AccountDeletionResult::failed(AccountDeletionFailure::guestNotAllowed), texts.deleteAccountGuestNotAllowed()},
    };
    for (const auto& [result, text] : cases) {
        EXPECT_EQ(accountDeletionOutcomeText(texts, result), text) << text.toStdString();
    }
}

TEST(QuotaDisplay, SplitsTheResetTextAtItsFirstBlank) {
    // Only an ordinary space splits the text. U+00A0 is a no-break space, so the offset stays with
    // the time in the second part. A text that begins with a blank is left whole, since splitting
    // there would give an empty date.
    const std::tuple<QString, QString, QString> cases[] = {
        {QStringLiteral("2026-03-05 08:00\u00A0(UTC+08:00)"), QStringLiteral("2026-03-05"), QStringLiteral("08:00\u00A0(UTC+08:00)")},
        {QStringLiteral("2026-03-05"), QStringLiteral("2026-03-05"), QString()},
        {QStringLiteral(" 2026-03-05 08:00"), QStringLiteral(" 2026-03-05 08:00"), QString()},
    };
    for (const auto& [text, date, rest] : cases) {
        EXPECT_EQ(splitQuotaResetText(text), (QuotaResetParts{date, rest})) << text.toStdString();
    }
}

}  // namespace account_rules_test
