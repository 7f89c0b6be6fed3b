/*
 * Checks the text handling behind desktop entries and start commands: editing a key file without
 * disturbing the rest, quoting and splitting Exec lines, and rejoining a command. Each part is
 * tested as a round trip, so what is written must be read back unchanged.
 */
#include "platform/linux/desktop_entry.h"

#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include "platform/linux/xdg_autostart_entries.h"

namespace {

TEST(DesktopEntry, ChangesKeysInPlaceAndKeepsEverythingElse) {
    const QByteArray original =
        "# kept comment\n[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nx=y;\n";
    auto entry = DesktopEntry::parse(original);
    EXPECT_EQ(entry.serialize(), original);
    EXPECT_EQ(entry.value(QStringLiteral("Default Applications"), QStringLiteral("text/html")), QStringLiteral("firefox.desktop"));
    EXPECT_FALSE(entry.value(QStringLiteral("Default Applications"), QStringLiteral("x")));

    // A new key goes after the last key of its group, before the blank line, an existing one is
    // replaced where it stands, and a new group goes to the end. Removing the last key leaves the
    // group's header, which is why hasKeys is asked separately.
    entry.setValue(QStringLiteral("Default Applications"), QStringLiteral("x-scheme-handler/clash"), QStringLiteral("vemra-vpn.desktop"));
    entry.setValue(QStringLiteral("Default Applications"), QStringLiteral("text/html"), QStringLiteral("other.desktop"));
    entry.setValue(QStringLiteral("New Group"), QStringLiteral("k"), QStringLiteral("v"));
    entry.removeValue(QStringLiteral("Added Associations"), QStringLiteral("x"));

    EXPECT_EQ(entry.serialize(),
              "# kept comment\n[Default Applications]\ntext/html=other.desktop\nx-scheme-handler/clash=vemra-vpn.desktop\n\n"
              "[Added Associations]\n[New Group]\nk=v\n");
    EXPECT_FALSE(entry.hasKeys(QStringLiteral("Added Associations")));
    EXPECT_TRUE(entry.hasKeys(QStringLiteral("New Group")));
}

TEST(DesktopExec, QuotesAndSplitsBack) {
    // Two layers of escaping apply: a quote first becomes \" and then, with its backslash doubled,
    // \\". A single backslash thus ends up as four, and a percent sign is doubled so it is not
    // read as a field code.
    const QString tricky = QStringLiteral("/opt/a \"b\" $c `d` \\e 100%");
    const QString quoted = DesktopExec::quote(tricky);
    EXPECT_EQ(quoted, QStringLiteral("\"/opt/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` \\\\\\\\e 100%%\""));
    EXPECT_EQ(DesktopExec::split(quoted + QStringLiteral(" %u")), (QStringList{tricky, QStringLiteral("%u")}));
    EXPECT_EQ(DesktopExec::split(QStringLiteral("\"/opt/Vemra VPN/VemraClient\" --auto-start")),
              (QStringList{QStringLiteral("/opt/Vemra VPN/VemraClient"), QStringLiteral("--auto-start")}));
    EXPECT_EQ(DesktopExec::split(QStringLiteral("\"unbalanced")), std::nullopt);
    EXPECT_EQ(DesktopExec::quoteIfNeeded(QStringLiteral("--auto-start")), QStringLiteral("--auto-start"));
    EXPECT_EQ(DesktopExec::quoteIfNeeded(QStringLiteral("a b")), QStringLiteral("\"a b\""));
}

TEST(StartupCommand, JoinsTheCommandForm) {
    const QString command = QStringLiteral("\"/opt/Vemra VPN/VemraClient\" --auto-start");
    // Splitting drops the quotes, so joining must put them back. The program is quoted even
    // without a space, an argument only when it needs it.
    EXPECT_EQ(StartupCommand::join(QProcess::splitCommand(command)), command);
    EXPECT_EQ(StartupCommand::join({QStringLiteral("/bin/x"), QStringLiteral("a b")}), QStringLiteral("\"/bin/x\" \"a b\""));
}

}  // namespace
