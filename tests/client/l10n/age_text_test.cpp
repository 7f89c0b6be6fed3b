/*
 * Checks the wording of ages, and of a file record's size and age, against a clock the test holds
 * still, so every expected text follows from a fixed age.
 */
#include "l10n/age_text.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "l10n/app_localizations.h"

namespace {

using namespace std::chrono;

// 2025-03-04T05:06:07.089Z; the tests run with the local zone at UTC.
const WallTime MARCH_4{milliseconds{1741064767089}};

TEST(Helpers, LastUpdateTimeDescription) {
    ManualClock clock(MARCH_4);
    AppLocalizations texts;
    // A time in the future (-5min) reads as just now. Days run to 29, then months of 30 days (364
    // / 30 gives 12) and years of 365 (800 / 365 gives 2).
    const std::pair<Micros, const char*> ages[] = {
        {59s, "Just now"},        {-5min, "Just now"},      {90s, "1 minute ago"},  {59min, "59 minutes ago"},
        {2h, "2 hours ago"},      {24h, "1 day ago"},       {29 * 24h, "29 days ago"}, {30 * 24h, "1 month ago"},
        {364 * 24h, "12 months ago"}, {365 * 24h, "1 year ago"}, {400 * 24h, "1 year ago"}, {800 * 24h, "2 years ago"},
    };
    for (const auto& [age, expected] : ages) {
        EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(clock.now() - age, clock, texts), QString::fromLatin1(expected))
            << expected;
    }
}

TEST(FileInfoRecord, DescriptionShowsSizeAndAge) {
    ManualClock clock;
    AppLocalizations texts;
    // 1536 bytes are 1.5 times 1024.
    const FileInfo info{1536, clock.now() - std::chrono::seconds(59)};
    EXPECT_EQ(FileInfoExt::desc(info, clock, texts), QStringLiteral("1.5KB  \u00b7  Just now"));
}

}  // namespace
