/*
 * Checks when a remembered login is erased from the two places that hold it, a set of preferences
 * and one secure store entry. SetUp fills both, a test passes an address to forget(), and
 * keptPreferences() and secretKept() then read the stores themselves, so a wrong return value and
 * a wrong removal show up separately.
 */
#include "account/remembered_login.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/harness.h"
#include "support/temp_stores.h"

namespace remembered_login_test {

const QStringList PREFERENCE_KEYS = {QStringLiteral("login_remember"), QStringLiteral("login_email"),
                                     QStringLiteral("login_password")};
const QString SECURE_KEY = QStringLiteral("login_password_secure");

// A remembered sign-in of "a@b.c" in a real preferences file and secure store.
class RememberedLoginTest : public ::testing::Test, protected TempStores {
protected:

    void SetUp() override {
        ASSERT_FALSE(prefs.open());
        ASSERT_TRUE(prefs.setBool(QStringLiteral("login_remember"), true));
        ASSERT_TRUE(prefs.setString(QStringLiteral("login_email"), QStringLiteral("a@b.c")));
        ASSERT_TRUE(prefs.setString(QStringLiteral("login_password"), QStringLiteral("")));
        ASSERT_TRUE(runTask(secure.write(SECURE_KEY, QStringLiteral("secret")))->ok());
    }

    bool forget(const char* email) { return *runTask(forgetRememberedLogin(prefs, secure, QString::fromLatin1(email))); }
    // Counts keys by presence, not by value, so a key left behind with a cleared value would still
    // be counted.
    int keptPreferences() {
        return static_cast<int>(std::count_if(PREFERENCE_KEYS.begin(), PREFERENCE_KEYS.end(),
                                              [&](const QString& key) { return prefs.containsKey(key); }));
    }
    bool secretKept() { return runTask(secure.read(SECURE_KEY))->value.has_value(); }
};

TEST_F(RememberedLoginTest, RemovesTheSameAddressWhateverItsBlanksAndCase) {
    EXPECT_TRUE(forget(" A@B.c "));
    EXPECT_EQ(keptPreferences(), 0);
    EXPECT_FALSE(secretKept());
    // Nothing is left to remove.
    EXPECT_FALSE(forget("a@b.c"));
}

TEST_F(RememberedLoginTest, KeepsItForAnotherOrAnEmptyAddress) {
    // The blank addresses make sure that having nothing to compare is not taken as a match for
    // whatever is stored.
    for (const char* email : {"", "   ", "x@b.c"}) {
        SCOPED_TRACE(email);
        EXPECT_FALSE(forget(email));
        EXPECT_EQ(keptPreferences(), 3);
        EXPECT_TRUE(secretKept());
    }
}

TEST_F(RememberedLoginTest, AFailedSecureDeleteStillCountsAsRemoved) {
    // Set after SetUp has saved the secret, so just the delete is hit. The test leaves open
    // whether the secret itself survives.
    protection.failProtect = true;  // the store cannot be saved without the entry
    EXPECT_TRUE(forget("a@b.c"));
    EXPECT_EQ(keptPreferences(), 0);
}

}  // namespace remembered_login_test
