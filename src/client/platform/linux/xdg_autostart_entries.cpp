/*
 * Keeps a program's start-up command and its on/off switch in one desktop file per name. Each
 * operation reads the whole entry, and a change touches only its own part before store() writes
 * the file or removes it. Command and switch are therefore independent: either may exist without
 * the other. A file that exists but cannot be opened makes the operation return false before
 * anything is written.
 */
#include "platform/linux/xdg_autostart_entries.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>

#include "common/file_ext.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/xdg_folders.h"

namespace {

const QString GROUP = QStringLiteral("Desktop Entry");
const QString EXEC = QStringLiteral("Exec");
const QString HIDDEN = QStringLiteral("Hidden");
// GNOME's own switch of an autostart entry; other desktops honour Hidden.
const QString ENABLED = QStringLiteral("X-GNOME-Autostart-enabled");
// Approval bytes: 12 long, the first byte 2 for on and 3 for off.
constexpr int APPROVAL_SIZE = 12;
constexpr char APPROVAL_ON = 2;
constexpr char APPROVAL_OFF = 3;
// Approval values shorter than this carry no state and count as on.
constexpr int APPROVAL_MIN_SIZE = 2;

// Missing reads as an empty entry; an unreadable file fails.
bool readEntry(const QString& path, DesktopEntry& out) {
    QFile file(path);
    if (!file.exists()) {
        out = DesktopEntry::parse({});
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    out = DesktopEntry::parse(file.readAll());
    return true;
}

// Presence counts, not the value: Hidden=false is a switch too, and keeps the file alive.
bool hasSwitch(const DesktopEntry& entry) { return entry.value(GROUP, HIDDEN) || entry.value(GROUP, ENABLED); }

// Writes the entry, or removes the file when it holds neither command nor switch.
bool store(const QString& path, DesktopEntry& entry, const QString& name) {
    // Type and Name do not count as content, so a file left with only those is removed.
    if (!entry.value(GROUP, EXEC) && !hasSwitch(entry)) {
        return static_cast<bool>(FileSystemEntityExt::safeDelete(path));
    }
    entry.setValue(GROUP, QStringLiteral("Type"), QStringLiteral("Application"));
    entry.setValue(GROUP, QStringLiteral("Name"), name);
    return static_cast<bool>(FileExt::replaceAtomically(path, entry.serialize()));
}

}  // namespace

QString StartupCommand::join(const QStringList& arguments) {
    QStringList parts;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The program /opt/app with the arguments --min and "a b" gives "/opt/app" --min "a b". An
        // empty argument is written as a pair of quotes so that it still shows in the text.
        const bool quote = i == 0 || argument.contains(QLatin1Char(' ')) || argument.isEmpty();
        parts << (quote ? QLatin1Char('"') + argument + QLatin1Char('"') : argument);
    }
    return parts.join(QLatin1Char(' '));
}

XdgAutostartEntries::XdgAutostartEntries(QString autostartFolder) : _folder(std::move(autostartFolder)) {}

XdgAutostartEntries XdgAutostartEntries::fromEnvironment() {
    return XdgAutostartEntries(XdgFolders::configHome() + QStringLiteral("/autostart"));
}

// "My App" gives my-app.desktop. Names that differ only in letter case, or in blank against dash,
// share one file.
QString XdgAutostartEntries::entryPath(const QString& name) const {
    return _folder + QLatin1Char('/') + name.toLower().replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".desktop");
}

bool XdgAutostartEntries::readCommand(const QString& name, std::optional<QString>& out) const {
    DesktopEntry entry;
    if (!readEntry(entryPath(name), entry)) {
        return false;
    }
    // Clears the caller's old value: true with none means there is no command, while false leaves
    // `out` as it was.
    out.reset();
    if (const auto exec = entry.value(GROUP, EXEC)) {
        const auto arguments = DesktopExec::split(*exec);
        // An Exec line that cannot be split is returned as it stands.
        out = arguments ? StartupCommand::join(*arguments) : *exec;
    }
    return true;
}

bool XdgAutostartEntries::writeCommand(const QString& name, const QString& command) {
    DesktopEntry entry;
    if (!readEntry(entryPath(name), entry)) {
        return false;
    }
    // The command's quoting differs from that of an Exec line, so the text is taken apart and each
    // argument quoted anew, the program in every case.
    const QStringList arguments = QProcess::splitCommand(command);
    QStringList quoted;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        quoted << (i == 0 ? DesktopExec::quote(arguments[i]) : DesktopExec::quoteIfNeeded(arguments[i]));
    }
    entry.setValue(GROUP, EXEC, quoted.join(QLatin1Char(' ')));
    return store(entryPath(name), entry, name);
}

bool XdgAutostartEntries::deleteCommand(const QString& name) {
    DesktopEntry entry;
    if (!readEntry(entryPath(name), entry)) {
        return false;
    }
    // Without a command the file is left untouched. Otherwise a remaining switch keeps the file,
    // and without one store() removes it.
    if (!entry.value(GROUP, EXEC)) {
        return true;
    }
    entry.removeValue(GROUP, EXEC);
    return store(entryPath(name), entry, name);
}

bool XdgAutostartEntries::readApproval(const QString& name, std::optional<QByteArray>& out) const {
    DesktopEntry entry;
    if (!readEntry(entryPath(name), entry)) {
        return false;
    }
    out.reset();
    if (!hasSwitch(entry)) {
        return true;
    }
    // Either key alone turns the entry off, so Hidden=true wins over an enabled value of true. A
    // missing key reads as empty text, which matches neither word.
    const bool off = entry.value(GROUP, HIDDEN).value_or(QString()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                     entry.value(GROUP, ENABLED).value_or(QString()).compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    // The bytes after the first stay zero; the file holds no more than on or off.
    QByteArray approval(APPROVAL_SIZE, '\0');
    approval[0] = off ? APPROVAL_OFF : APPROVAL_ON;
    out = approval;
    return true;
}

bool XdgAutostartEntries::writeApproval(const QString& name, const QByteArray& approval) {
    DesktopEntry entry;
    if (!readEntry(entryPath(name), entry)) {
        return false;
    }
    // The lowest bit of the first byte decides: 2 is even and on, 3 is odd and off. The size test
    // comes first, so at(0) is not reached for an empty value.
    const bool on = approval.size() < APPROVAL_MIN_SIZE || (static_cast<unsigned char>(approval.at(0)) & 1U) == 0;
    // A leftover Hidden=true would still read as off after switching on, so a single switch
    // remains.
    entry.removeValue(GROUP, HIDDEN);
    entry.setValue(GROUP, ENABLED, on ? QStringLiteral("true") : QStringLiteral("false"));
    // The switch was just set, so this writes a file even when there is no command.
    return store(entryPath(name), entry, name);
}

bool XdgAutostartEntries::deleteApproval(const QString& name) {
    DesktopEntry entry;
    if (!readEntry(entryPath(name), entry)) {
        return false;
    }
    if (!hasSwitch(entry)) {
        return true;
    }
    // Both keys must go, since either one alone would still read as an approval.
    entry.removeValue(GROUP, HIDDEN);
    entry.removeValue(GROUP, ENABLED);
    return store(entryPath(name), entry, name);
}
