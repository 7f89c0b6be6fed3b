/*
 * Passes deep links from a later start of the client to the first one over a local socket, and
 * holds them until someone listens. The first start calls becomePrimary and then startListening; a
 * later start calls handOver on the same socket path with its own links. Each test connects to
 * linkReceived and runs the event loop, since links arrive through it and not inside the calls.
 * The last two tests check the plain functions that filter command line arguments and peer user
 * ids.
 */
#include "platform/linux/local_deep_links.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>

#include <gtest/gtest.h>

#include "shell/protocol.h"
#include "support/harness.h"

namespace {

const QStringList& SCHEMES = Protocol::schemes();

TEST(LocalDeepLinks, CommandLineLinksArriveOnceListeningStarts) {
    QTemporaryDir folder;
    LocalDeepLinks links(folder.path() + QStringLiteral("/links"), {QStringLiteral("clash://install-config?url=a")});
    QStringList received;
    QObject::connect(&links, &DeepLinkSource::linkReceived, [&](const QString& link) { received << link; });
    // Gives an early delivery the chance to show up before the list is checked for being empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.isEmpty());

    links.startListening();
    // A repeated call must not deliver the link twice; the comparison at the end would then see
    // two entries.
    links.startListening();

    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    // The wait ends at the first link, so one more pass lets a duplicate arrive before the
    // comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList{QStringLiteral("clash://install-config?url=a")});
}

TEST(LocalDeepLinks, ALaterStartHandsItsLinksToThePrimary) {
    QTemporaryDir folder;
    const QString socket = folder.path() + QStringLiteral("/links");
    LocalDeepLinks primary(socket, {});
    // Has to come before any handOver, which needs a server at the socket path to connect to.
    ASSERT_TRUE(primary.becomePrimary());
    QStringList received;
    QObject::connect(&primary, &DeepLinkSource::linkReceived, [&](const QString& link) { received << link; });

    LocalDeepLinks second(socket, {QStringLiteral("tolvane://install-config?url=b"), QStringLiteral("clash://x")});
    second.handOver();
    // Held until someone listens.
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.isEmpty());
    primary.startListening();

    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    // Both links of one start arrive, in the order they were given.
    EXPECT_EQ(received, (QStringList{QStringLiteral("tolvane://install-config?url=b"), QStringLiteral("clash://x")}));

    LocalDeepLinks third(socket, {QStringLiteral("clashmeta://install-config?url=c")});
    // The primary is listening by now, so this link comes through without another startListening.
    third.handOver();
    ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }));
}

TEST(LocalDeepLinks, APrimaryReplacesAStaleSocketAndIsUserOnly) {
    QTemporaryDir folder;
    const QString socket = folder.path() + QStringLiteral("/links");
    {
        LocalDeepLinks crashed(socket, {});
        ASSERT_TRUE(crashed.becomePrimary());
    }
    // Whether the socket file outlives its object is left open here. If it is gone, a plain file
    // takes its place, so becomePrimary meets an existing path either way.
    QFile stale(socket);
    if (!stale.exists()) {
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.close();
    }
    LocalDeepLinks primary(socket, {});
    ASSERT_TRUE(primary.becomePrimary());
    const auto permissions = QFileInfo(socket).permissions();
    EXPECT_FALSE(permissions & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup));
}

TEST(LocalDeepLinks, HandingOverWithoutAPrimaryDropsTheLink) {
    QTemporaryDir folder;
    const QString socket = folder.path() + QStringLiteral("/links");
    LocalDeepLinks alone(socket, {QStringLiteral("clash://x")});
    QStringList received;
    QObject::connect(&alone, &DeepLinkSource::linkReceived, [&](const QString& link) { received << link; });
    alone.handOver();  // returns without a server
    EXPECT_FALSE(QFileInfo::exists(socket));  // it did not become the server itself

    // A primary that comes later gets only what is handed over from then on.
    LocalDeepLinks primary(socket, {});
    ASSERT_TRUE(primary.becomePrimary());
    QObject::connect(&primary, &DeepLinkSource::linkReceived, [&](const QString& link) { received << link; });
    primary.startListening();
    LocalDeepLinks next(socket, {QStringLiteral("clash://y")});
    next.handOver();
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList{QStringLiteral("clash://y")});
}

TEST(LocalDeepLinks, OnlyLinksOfTheClientsSchemesComeFromTheCommandLine) {
    EXPECT_EQ(linksFromArguments({QStringLiteral("--auto-start"), QStringLiteral("TOLVANE://install-config?url=x"),
                                  QStringLiteral("https://a.test"), QStringLiteral("/tmp/clash://x"), QStringLiteral("clash://y")},
                                 SCHEMES),
              (QStringList{QStringLiteral("TOLVANE://install-config?url=x"), QStringLiteral("clash://y")}));
}

TEST(LocalDeepLinks, PeersOfOtherUsersAreRefused) {
    EXPECT_TRUE(isAllowedLinkPeer(1000, 1000));
    EXPECT_FALSE(isAllowedLinkPeer(0, 1000));
    // Equal ids are not enough: -1 is refused even against itself, so an id that could not be read
    // does not match another such id. Root, id 0, is refused for user 1000 as well.
    EXPECT_FALSE(isAllowedLinkPeer(-1, -1));
}

}  // namespace
