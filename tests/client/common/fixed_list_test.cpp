/*
 * Checks that FixedList drops its oldest elements beyond its bound, and that it shares storage
 * with the list it is given and with its copyWith copies, but not with what list() returned
 * earlier.
 */
#include <gtest/gtest.h>

#include <QtCore/QString>

#include "common/fixed_list.h"

namespace {

TEST(FixedList, BoundZeroKeepsEverything) {
    FixedList<int> list(0);
    for (int i = 0; i < 2000; ++i) {
        list.add(i);
    }
    EXPECT_EQ(list.size(), 2000);
    EXPECT_EQ(list[0], 0);
}

TEST(FixedList, BuiltOverALongerListKeepsTheNewestAndShortensThatList) {
    auto given = std::make_shared<QList<int>>(QList<int>{1, 2, 3, 4, 5});
    // Trimmed during construction: five elements with bound 3 lose 1 and 2, and the caller's list
    // is shortened with them.
    FixedList<int> list(3, given);
    EXPECT_EQ(*given, (QList<int>{3, 4, 5}));
    list.add(6);
    EXPECT_EQ(list.list(), (QList<int>{4, 5, 6}));
    EXPECT_EQ(*given, (QList<int>{4, 5, 6}));
    EXPECT_EQ(list[0], 4);
}

TEST(FixedList, SnapshotsStayWhileCopiesShareTheElements) {
    FixedList<QString> logs(2);
    logs.add("a");
    const auto snapshot = logs.list();

    auto published = logs.copyWith();
    published.add("b");
    published.add("c");
    EXPECT_EQ(snapshot, QList<QString>{"a"});
    EXPECT_EQ(logs.list(), (QList<QString>{"b", "c"}));
    EXPECT_EQ(published.maxLength(), 2);

    // Clearing the copy empties logs as well, because both use the same elements.
    auto cleared = logs.copyWith();
    cleared.clear();
    EXPECT_TRUE(logs.isEmpty());
}

}  // namespace
