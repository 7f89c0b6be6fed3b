/*
 * Checks that registering URL schemes writes one desktop entry plus a default handler per scheme,
 * all inside a temporary home so the user's own files stay untouched. The first test builds its
 * state call by call: it registers schemes, parses both files back, repeats a known scheme and
 * then moves the executable, so its steps depend on their order. The second makes the entry
 * impossible to write and expects a refusal that leaves no defaults file behind.
 */
#include "platform/linux/xdg_url_protocols.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/linux/desktop_entry.h"

namespace {

// A file that cannot be opened reads as empty bytes, so a missing file surfaces in the
// expectations on its content.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(XdgUrlProtocols, OneEntryForAllSchemesAndADefaultPerScheme) {
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/config"));
    QFile existing(home.path() + QStringLiteral("/config/mimeapps.list"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    // A default of another program is already there: registering must add to the list and keep
    // this line.
    existing.write("[Default Applications]\ntext/html=firefox.desktop\n");
    existing.close();
    XdgUrlProtocols protocols(home.path() + QStringLiteral("/applications"), home.path() + QStringLiteral("/config"));
    // The space in the path is what makes the quotes around it in Exec necessary.
    const QString executable = QStringLiteral("/opt/Vemra VPN/VemraClient");

    // "clash" comes twice: the repeat must succeed, yet MimeType may list the scheme only once.
    for (const auto* scheme : {"clash", "clashmeta", "tolvane", "clash"}) {
        EXPECT_TRUE(protocols.registerScheme(QString::fromLatin1(scheme), executable));
    }

    const auto entry = DesktopEntry::parse(read(protocols.entryPath()));
    const QString group = QStringLiteral("Desktop Entry");
    EXPECT_EQ(entry.value(group, QStringLiteral("Exec")), QStringLiteral("\"/opt/Vemra VPN/VemraClient\" %u"));
    EXPECT_EQ(entry.value(group, QStringLiteral("MimeType")),
              QStringLiteral("x-scheme-handler/clash;x-scheme-handler/clashmeta;x-scheme-handler/tolvane;"));
    EXPECT_EQ(entry.value(group, QStringLiteral("Type")), QStringLiteral("Application"));

    const auto mimeApps = DesktopEntry::parse(read(protocols.mimeAppsPath()));
    const QString defaults = QStringLiteral("Default Applications");
    EXPECT_EQ(mimeApps.value(defaults, QStringLiteral("text/html")), QStringLiteral("firefox.desktop"));
    for (const auto* scheme : {"clash", "clashmeta", "tolvane"}) {
        EXPECT_EQ(mimeApps.value(defaults, QStringLiteral("x-scheme-handler/") + QString::fromLatin1(scheme)),
                  QStringLiteral("vemra-vpn.desktop"));
    }

    // A registration that changes nothing leaves both files as they are.
    const auto inode = [](const QString& path) {
        // A file replaced by a new one gets another inode even when the bytes are equal, which
        // comparing contents would miss.
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : ino_t{0};
    };
    const ino_t entryFile = inode(protocols.entryPath());
    const ino_t mimeAppsFile = inode(protocols.mimeAppsPath());
    EXPECT_TRUE(protocols.registerScheme(QStringLiteral("clashmeta"), executable));
    EXPECT_EQ(inode(protocols.entryPath()), entryFile);
    EXPECT_EQ(inode(protocols.mimeAppsPath()), mimeAppsFile);

    // The entry follows the executable when it moves.
    EXPECT_TRUE(protocols.registerScheme(QStringLiteral("tolvane"), QStringLiteral("/usr/bin/VemraClient")));
    EXPECT_EQ(DesktopEntry::parse(read(protocols.entryPath())).value(group, QStringLiteral("Exec")),
              QStringLiteral("\"/usr/bin/VemraClient\" %u"));
}

TEST(XdgUrlProtocols, AnUnwritableFolderFails) {
    QTemporaryDir home;
    QFile blocker(home.path() + QStringLiteral("/applications"));
    // A plain file where the folder should be blocks its creation even for root, whom permission
    // bits would not stop.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgUrlProtocols protocols(home.path() + QStringLiteral("/applications"), home.path());
    EXPECT_FALSE(protocols.registerScheme(QStringLiteral("clash"), QStringLiteral("/bin/x")));
    EXPECT_FALSE(QFile::exists(protocols.mimeAppsPath()));
}

}  // namespace
