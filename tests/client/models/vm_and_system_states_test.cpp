/*
 * Checks the value semantics of the generic tuples and of ProxyState: their text form, equality
 * and hashes. Lists compare by position, whereas an OrderedMap compares by content whatever the
 * insertion order, and equal values must have equal hashes to work as keys in hashed containers.
 */
#include "models/system_states.h"
#include "models/vm.h"

#include <gtest/gtest.h>

namespace {

TEST(VmTuples, TextFormNamesTheTypeArguments) {
    EXPECT_EQ(record::textOf(VM2<int, QString>{1, QStringLiteral("x")}), QStringLiteral("VM2<int, QString>(a: 1, b: x)"));
    // An empty optional is printed as null, and enums and nested records use their own text forms.
    EXPECT_EQ(record::textOf(VM3<bool, std::vector<int>, std::optional<QString>>{true, {1, 2}, std::nullopt}),
              QStringLiteral("VM3<bool, std::vector<int>, std::optional<QString>>(a: true, b: [1, 2], c: null)"));
    EXPECT_EQ(record::textOf(VM4<Mode, double, qint64, ProxyState>{Mode::global, 1.5, 7, {}}),
              QStringLiteral("VM4<Mode, double, qint64, ProxyState>(a: Mode.global, b: 1.5, c: 7, "
                             "d: ProxyState(isStart: false, systemProxy: false, bassDomain: [], port: 0))"));
}

TEST(VmTuples, EqualityIsDeepAndHashesAgree) {
    using Pair = VM2<std::vector<QString>, OrderedMap<QString, int>>;
    // The two pairs differ only in the order in which the map entries were inserted, so they must
    // be equal and hash alike.
    const Pair a{{QStringLiteral("x"), QStringLiteral("y")}, {{QStringLiteral("k"), 1}, {QStringLiteral("l"), 2}}};
    const Pair b{{QStringLiteral("x"), QStringLiteral("y")}, {{QStringLiteral("l"), 2}, {QStringLiteral("k"), 1}}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Pair>{}(a), std::hash<Pair>{}(b));
    const Pair reordered{{QStringLiteral("y"), QStringLiteral("x")}, a.b};
    EXPECT_NE(a, reordered);
    // Same values under other type arguments hash apart.
    EXPECT_NE(record::hashOf(VM2<int, qint64>{1, 2}), record::hashOf(VM2<qint64, int>{1, 2}));
}

TEST(ProxyStateRecord, TheOrderOfTheBypassListCounts) {
    const ProxyState a{true, true, {QStringLiteral("localhost"), QStringLiteral("127.*")}, 7890};
    // Starts as an equal copy, so the swapped list is the only possible cause of the later
    // difference.
    ProxyState b = a;
    EXPECT_EQ(a, b);
    b.bassDomain = {QStringLiteral("127.*"), QStringLiteral("localhost")};
    EXPECT_NE(a, b);
}

}  // namespace
