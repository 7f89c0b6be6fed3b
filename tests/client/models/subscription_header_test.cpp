/*
 * Runs one table of subscription header values through SubscriptionInfoExt::formHString and
 * compares the whole record, in the order upload, download, total, expire. No input is an error: a
 * missing, malformed or negative figure reads as 0.
 */
#include <gtest/gtest.h>

#include "models/subscription_info_ext.h"

namespace {

TEST(SubscriptionHeader, ReadsTheFiguresItCanAndZeroForTheRestAndForNegatives) {
    struct Case {
        std::optional<QString> header;
        SubscriptionInfo expected;
    };
    // Keys must match exactly, so UPLOAD and a key with a blank before the equals sign are
    // ignored, while blanks around a value are dropped. The last of repeated keys counts even when
    // unreadable: "upload=5; upload=x" gives 0. One past the largest qint64 gives 0 too, not a
    // clamped value.
    const std::vector<Case> cases = {
        {QStringLiteral("upload=1024; download=2048; total=4096; expire=99"), {1024, 2048, 4096, 99}},
        {QStringLiteral("upload=1; download=2; total=3; expire=4;"), {1, 2, 3, 4}},
        {QStringLiteral("upload=abc; total=5;"), {0, 0, 5, 0}},
        {QStringLiteral("upload=1;download=2"), {1, 2, 0, 0}},
        {QStringLiteral("UPLOAD=5"), {}},
        {QStringLiteral("upload =5"), {}},
        {QStringLiteral("upload=5; upload=x"), {}},
        {QStringLiteral("upload=x; upload=6"), {6, 0, 0, 0}},
        {QStringLiteral("upload= 7 "), {7, 0, 0, 0}},
        {QStringLiteral("upload=1=2"), {1, 0, 0, 0}},
        {QStringLiteral("upload=-3; download=+4"), {0, 4, 0, 0}},
        {QStringLiteral("upload=-536870912; download=-0; total=-1; expire=-5"), {}},
        {QStringLiteral("upload=0x10; download=1.5; total=+-1"), {}},
        {QStringLiteral("upload=9223372036854775807"), {9223372036854775807LL, 0, 0, 0}},
        {QStringLiteral("upload=9223372036854775808"), {}},
        {QStringLiteral("foo=1; expire=1700000000"), {0, 0, 0, 1700000000}},
        {QString(), {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or(QStringLiteral("(absent)")).toStdString());
        EXPECT_EQ(SubscriptionInfoExt::formHString(c.header), c.expected);
    }
}

}  // namespace
