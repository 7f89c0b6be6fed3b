/*
 * Checks how internal route names are read and how the other routes of the same node are found. A
 * name has a fixed prefix, a type, an id and a key, and siblings are the list entries that decode
 * to the selected type and id.
 */
#include "connect/route_failover.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

namespace {

TEST(WrRouteNameTest, DecodesOnlyWholeValidNames) {
    struct Case {
        const char* name;
        std::optional<WrRouteName> decoded;
    };
    // The type must be lower case, the id positive and the key free of underscores; a missing or
    // extra part, or a trailing line break, refuses the name. The largest signed 64-bit id is
    // accepted, and one more is refused rather than wrapped.
    const Case cases[] = {
        {"__wr:vless:12:cdn-a", WrRouteName{"vless", 12, "cdn-a"}},
        {"__wr:vless:0:cdn-a", std::nullopt},
        {"__wr:VLESS:12:cdn-a", std::nullopt},
        {"__wr:vless:12:cdn_a", std::nullopt},
        {"__wr:vless:12", std::nullopt},
        {"__wr:vless:12:cdn-a:x", std::nullopt},
        {"__wr:vless:12:cdn-a\n", std::nullopt},
        {"__wr:vless:9223372036854775807:k", WrRouteName{"vless", 9223372036854775807LL, "k"}},
        {"__wr:vless:9223372036854775808:k", std::nullopt},
        {"__wr:vless:-3:k", std::nullopt},
        {"vless:12:cdn-a", std::nullopt},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(WrRouteName::decode(name), c.decoded) << c.name;
        if (c.decoded) {
            // A decoded name must encode to the same text, since entries are looked up by it.
            EXPECT_EQ(c.decoded->encode(), name) << c.name;
        }
    }
    // This looks at the prefix alone: the name counts as internal though it has too few parts to
    // decode.
    EXPECT_TRUE(WrRouteName::isInternal(QStringLiteral("__wr:anything")));
    EXPECT_FALSE(WrRouteName::isInternal(QStringLiteral("N1")));
}

TEST(WrRouteNameTest, SiblingsShareTypeAndIdInListOrder) {
    // Besides true siblings the list holds another type, another id and a key that does not
    // decode. The selected entry itself is left out of the result.
    const QStringList entries{"__wr:vless:12:direct", "__wr:vless:12:cdn-a", "__wr:trojan:12:cdn-b",
                              "__wr:vless:13:cdn-c",  "__wr:vless:12:cdn-d", "__wr:vless:12:bad_key",
                              "__wr:vless:12:cdn-e"};
    struct Case {
        const char* what;
        QString selected;
        QSet<QString> tried;
        QStringList siblings;
    };
    const Case cases[] = {
        {"all of the node's other routes", "__wr:vless:12:cdn-a", {},
         {"__wr:vless:12:direct", "__wr:vless:12:cdn-d", "__wr:vless:12:cdn-e"}},
        {"less the tried ones", "__wr:vless:12:cdn-a", {"__wr:vless:12:direct", "__wr:vless:12:cdn-e"},
         {"__wr:vless:12:cdn-d"}},
        {"another type is no sibling", "__wr:trojan:12:cdn-b", {}, {}},
        {"a selection that does not decode", "N1", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(siblingRouteEntries(c.selected, entries, c.tried), c.siblings) << c.what;
    }
}

}  // namespace
