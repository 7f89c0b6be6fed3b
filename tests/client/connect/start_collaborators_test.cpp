/*
 * Checks when a subscription is stale: at exactly the limit of 12 hours or with no last update,
 * but not at 11 hours, and not with a limit of 0, which switches the check off.
 */
#include "connect/start_collaborators.h"

#include <gtest/gtest.h>

using namespace std::chrono;

TEST(StartCollaborators, SubscriptionIsStale) {
    const WallTime now{seconds{1735689600}};
    struct Case {
        std::optional<WallTime> lastUpdate;
        int hours;
        bool stale;
    };
    const Case cases[] = {
        {std::nullopt, 12, true},       {std::nullopt, 0, false},      {now - hours{12}, 12, true},
        {now - hours{11}, 12, false},  {now - hours{200}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subscriptionIsStale(c.lastUpdate, now, c.hours), c.stale);
    }
}
