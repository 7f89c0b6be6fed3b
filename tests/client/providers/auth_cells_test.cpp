/*
 * Checks that the signed-in flag follows the token cell: a session token sets it, an empty or
 * missing token clears it, and a container without a seed starts signed out.
 */
#include "providers/auth.h"

#include <gtest/gtest.h>

namespace auth_cells_test {

TEST(AuthCells, TheTokenStartsWithTheSessionAndDecidesTheSignedInFlag) {
    EXPECT_EQ(AuthToken::initial(true), QStringLiteral("gw-session"));
    EXPECT_EQ(AuthToken::initial(false), std::nullopt);

    ProviderContainer unseeded;
    EXPECT_EQ(unseeded.read(authTokenProvider), std::nullopt);
    EXPECT_FALSE(unseeded.read(isLoggedInProvider));

    ProviderContainer container({overrideWithValue(authTokenProvider, AuthToken::initial(true))});
    int changes = 0;
    const Subscription watching = container.watch(isLoggedInProvider, [&] { ++changes; });
    EXPECT_TRUE(container.read(isLoggedInProvider));

    auto& token = container.notifier(authTokenProvider);
    // From here the flag runs false, false, true after its seeded true: three writes, two changes,
    // since going from empty to none leaves it as it was.
    token.setValue(QString());  // an empty token is no session
    EXPECT_FALSE(container.read(isLoggedInProvider));
    token.setValue(std::nullopt);
    EXPECT_FALSE(container.read(isLoggedInProvider));
    token.setValue(QString::fromLatin1(AuthToken::SESSION_TOKEN));
    EXPECT_TRUE(container.read(isLoggedInProvider));
    EXPECT_EQ(changes, 2);  // told of the flag's changes only
}

}  // namespace auth_cells_test
