/*
 * Pins generateKeyBetween, which makes a text key that sorts strictly between two neighbours, so
 * an item can be placed without renumbering the others. A missing neighbour means an open end. One
 * table fixes exact keys and feeds each result back in as a bound, a second fixes the error texts
 * for bad input, and a last test grows one list by repeated insertion.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/indexing.h"

namespace {

using Key = std::optional<QString>;
using Indexing::generateKeyBetween;

// Head z with its 26 digits at their highest value: no larger integer part exists, so a later key
// has to extend the fraction.
const QString TOP_INTEGER = "z" + QString(26, u'z');
// The lowest integer part. It is refused as a key by itself, as the next test shows, and is usable
// only with a fraction behind it.
const QString SMALLEST_INTEGER = "A" + QString(26, u'0');

TEST(OrderKeys, KeysBetweenNeighbours) {
    struct Case {
        Key a;
        Key b;
        Key expected;
    };
    // The head letter fixes the length of the integer part: a takes one digit and b two, so the
    // step after "az" is "b00". Digits run 0-9, A-Z, a-z, so V has value 31, halfway through the
    // 62. Between "a0V" and "a1" the middle of 31 and 62 rounds up to 47, which is l.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "a0"},
        {"a0", std::nullopt, "a1"},
        {std::nullopt, "a0", "Zz"},
        {"a0", "a1", "a0V"},
        {"a1", "a2", "a1V"},
        {"a0V", "a1", "a0l"},
        {"Zz", "a0", "ZzV"},
        {"a0", "a0V", "a0G"},
        {"az", std::nullopt, "b00"},
        {"Zy", std::nullopt, "Zz"},
        {std::nullopt, "b00", "az"},
        {std::nullopt, "a0V", "a0"},      // before a key with a fraction: its integer part
        {"a0", "a0G", "a08"},
        {"a0V", "a0W", "a0VV"},           // adjacent digits: go one digit deeper
        {"a01", "a02", "a01V"},
        {TOP_INTEGER, std::nullopt, TOP_INTEGER + "V"},  // the integer space ends, the fraction goes on
        {std::nullopt, SMALLEST_INTEGER + "1", SMALLEST_INTEGER + "0V"},
        // Just above the smallest integer: the answer lies in the smallest integer's fraction.
        {std::nullopt, "A" + QString(25, u'0') + "1", SMALLEST_INTEGER + "V"},
        {std::nullopt, "A" + QString(25, u'0') + "2", "A" + QString(25, u'0') + "1"},
        {std::nullopt, SMALLEST_INTEGER + "V", SMALLEST_INTEGER + "G"},
        {std::nullopt, "B" + QString(25, u'0'), "A" + QString(26, u'z')},
        {SMALLEST_INTEGER + "V", "A" + QString(25, u'0') + "1", SMALLEST_INTEGER + "l"},
    };
    for (const auto& c : cases) {
        const auto got = generateKeyBetween(c.a, c.b);
        EXPECT_EQ(got, c.expected) << c.a.value_or("-").toStdString() << " .. " << c.b.value_or("-").toStdString()
                                   << " gave " << got.value_or("none").toStdString();
        // A missing result is already reported above; the guard keeps it from being dereferenced.
        if (got) {
            if (c.a) {
                EXPECT_LT(*c.a, *got);
            }
            if (c.b) {
                EXPECT_LT(*got, *c.b);
            }
            // The answer is itself a valid key: it may bound the next one on either side.
            EXPECT_NO_THROW(generateKeyBetween(*got, std::nullopt)) << got->toStdString();
            EXPECT_NO_THROW(generateKeyBetween(std::nullopt, *got)) << got->toStdString();
        }
    }
}

TEST(OrderKeys, RejectsBadKeysAndPairs) {
    // "a00" is "a0" with a fraction ending in 0. Such a key is refused because no key could sort
    // between it and "a0".
    const std::tuple<Key, Key, std::string> cases[] = {
        {"a1", "a0", "Second order key must be greater than the first: a1, a0"},
        {"a0", "a0", "Second order key must be greater than the first: a0, a0"},
        {"a00", std::nullopt, "Invalid order key: a00"},
        {"a", std::nullopt, "Invalid order key: a"},
        {std::nullopt, "a", "Invalid order key: a"},
        {"", std::nullopt, "Invalid order key: "},
        {SMALLEST_INTEGER, std::nullopt, "Invalid order key: " + SMALLEST_INTEGER.toStdString()},
        {"!0", std::nullopt, "Invalid order key head: !"},
        {"a-", std::nullopt, "Invalid order key: a-"},
        {"a0.5", std::nullopt, "Invalid order key: a0.5"},
        {QString::fromUtf8("\u00e90"), std::nullopt, "Invalid order key: \u00e90"},
    };
    for (const auto& [a, b, message] : cases) {
        try {
            generateKeyBetween(a, b);
            ADD_FAILURE() << "no error for " << a.value_or("-").toStdString() << " .. " << b.value_or("-").toStdString();
        } catch (const Indexing::OrderKeyError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// Repeatedly inserting at the front, at the back and in one gap keeps every list sorted.
TEST(OrderKeys, RepeatedInsertionsStaySorted) {
    // With both ends open the first key is "a0", and the list grows outward and inward from it.
    std::vector<QString> keys{*generateKeyBetween(std::nullopt, std::nullopt)};
    for (int i = 0; i < 200; ++i) {
        keys.insert(keys.begin(), *generateKeyBetween(std::nullopt, keys.front()));
        keys.push_back(*generateKeyBetween(keys.back(), std::nullopt));
        // The front and back insertions come first, so the list holds at least three keys here and
        // middle - 1 is a valid index.
        const auto middle = keys.size() / 2;
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(middle),
                    *generateKeyBetween(keys[middle - 1], keys[middle]));
    }
    EXPECT_TRUE(std::ranges::is_sorted(keys));
    // is_sorted accepts equal neighbours, so duplicates need this separate check.
    EXPECT_EQ(std::ranges::adjacent_find(keys), keys.end());
}

}  // namespace
