/*
 * Follows an app link from the fake source through LinkManager to the handler given to
 * initAppLinksListen, and checks what is logged on the way. An install-config link with a url
 * hands over the decoded address; other links leave only a log line. Listening again replaces the
 * handler, and destroy() ends delivery. The last test checks the masking of a link for the log on
 * its own.
 */
#include "shell/link_manager.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_deep_links.h"
#include "support/harness.h"
#include "support/shell_fakes.h"

namespace {

// The inner address is percent-encoded, so its own "?token=k9" stays part of the url value instead
// of becoming a second query of the link.
const QString TOKEN_LINK = QStringLiteral("tolvane://install-config?url=https%3A%2F%2Fsub.test%2Fs%3Ftoken%3Dk9");

struct LinkFixture : ::testing::Test {
    FakeDeepLinks source;
    RecordingLogSink log;
    // Takes source and log by name, so both must be declared above it.
    LinkManager links{source, log};
    QStringList first;
    QStringList second;
};

TEST_F(LinkFixture, InstallConfigLinkHandsOverTheDecodedAddress) {
    ASSERT_TRUE(runTask(links.initAppLinksListen([this](const QString& address) { first << address; })));
    EXPECT_EQ(source.listenCalls, 1);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("initAppLinksListen")});

    source.send(TOKEN_LINK);

    EXPECT_EQ(first, QStringList{QStringLiteral("https://sub.test/s?token=k9")});
}

TEST_F(LinkFixture, TheLogKeepsSchemeHostAndKeysButNoQueryValue) {
    ASSERT_TRUE(runTask(links.initAppLinksListen([](const QString&) {})));
    source.send(TOKEN_LINK);

    // The first line comes from starting to listen, the second from the link.
    ASSERT_EQ(log.lines.size(), 2);
    const QString line = log.lines.last();
    EXPECT_TRUE(line.startsWith(QStringLiteral("onAppLink: tolvane://install-config?url="))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("sub.test")));
    EXPECT_FALSE(line.contains(QStringLiteral("k9")));
}

TEST_F(LinkFixture, OtherLinksAreOnlyLogged) {
    ASSERT_TRUE(runTask(links.initAppLinksListen([this](const QString& address) { first << address; })));

    // Three ways to miss: no query, a query without url, and a url under another host. With the
    // line for listening that makes four log lines.
    source.send(QStringLiteral("clash://install-config"));
    source.send(QStringLiteral("clash://install-config?name=x"));
    source.send(QStringLiteral("clashmeta://other-host?url=https%3A%2F%2Fa.test"));

    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(log.lines.count(), 4);
    EXPECT_EQ(log.lines[1], QStringLiteral("onAppLink: clash://install-config"));
}

TEST_F(LinkFixture, TheSchemeIsNotChecked) {
    ASSERT_TRUE(runTask(links.initAppLinksListen([this](const QString& address) { first << address; })));
    // One url is percent-encoded and the other plain; both must come out as the same kind of
    // address.
    source.send(QStringLiteral("clash://install-config?url=https%3A%2F%2Fa.test%2Fx"));
    source.send(QStringLiteral("clashmeta://install-config?url=https://b.test/y"));
    EXPECT_EQ(first, (QStringList{QStringLiteral("https://a.test/x"), QStringLiteral("https://b.test/y")}));
}

TEST_F(LinkFixture, ASecondListenKeepsOneSubscriptionWithTheSecondHandler) {
    ASSERT_TRUE(runTask(links.initAppLinksListen([this](const QString& address) { first << address; })));
    ASSERT_TRUE(runTask(links.initAppLinksListen([this](const QString& address) { second << address; })));

    source.send(TOKEN_LINK);

    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(second.size(), 1);
    EXPECT_EQ(log.lines.count(QStringLiteral("initAppLinksListen")), 2);
    // A first subscription still alive would log the link a second time, so this count shows it
    // was replaced and not merely given another handler.
    EXPECT_EQ(log.lines.filter(QStringLiteral("onAppLink")).size(), 1);
}

TEST_F(LinkFixture, NothingArrivesAfterDestroy) {
    ASSERT_TRUE(runTask(links.initAppLinksListen([this](const QString& address) { first << address; })));
    links.destroy();

    source.send(TOKEN_LINK);

    EXPECT_TRUE(first.isEmpty());
    // Not even a log line appears, so the link no longer reaches the manager's own handling.
    EXPECT_EQ(log.lines.filter(QStringLiteral("onAppLink")).size(), 0);
}

TEST(LoggableLink, MasksEveryQueryValueAndDropsUserInformation) {
    // Path and query keys survive, while user information and fragment are dropped and each value
    // becomes three asterisks.
    EXPECT_EQ(loggableLink(QStringLiteral("clash://user:pw@install-config/path?url=secret&name=me#frag")),
              QStringLiteral("clash://install-config/path?url=***&name=***"));
    EXPECT_EQ(loggableLink(QStringLiteral("tolvane://install-config")), QStringLiteral("tolvane://install-config"));
}

}  // namespace
