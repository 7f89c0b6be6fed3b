#include "platform/linux/xdg_url_protocols.h"

#include <QtCore/QFile>

#include "common/file_ext.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/xdg_folders.h"

namespace {

const QString ENTRY_GROUP = QStringLiteral("Desktop Entry");
const QString DEFAULTS_GROUP = QStringLiteral("Default Applications");
// The MIME type under which desktops look up the handler of a scheme.
const QString SCHEME_TYPE_PREFIX = QStringLiteral("x-scheme-handler/");
// The link reaches the executable as its one argument.
const QString LINK_FIELD = QStringLiteral(" %u");

// A desktop file as read: its bytes and their entries. Missing counts as empty; an unreadable
// file fails.
struct ReadEntry {
    QByteArray bytes;
    DesktopEntry entry;
};

std::optional<ReadEntry> readEntry(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return ReadEntry{{}, DesktopEntry::parse({})};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    DesktopEntry entry = DesktopEntry::parse(bytes);
    return ReadEntry{std::move(bytes), std::move(entry)};
}

// Every start registers again: a file that would not change is not rewritten.
bool writeEntry(const QString& path, const ReadEntry& read) {
    const QByteArray bytes = read.entry.serialize();
    return bytes == read.bytes || static_cast<bool>(FileExt::replaceAtomically(path, bytes));
}

}  // namespace

XdgUrlProtocols::XdgUrlProtocols(QString applicationsFolder, QString configFolder)
    : _applications(std::move(applicationsFolder)), _config(std::move(configFolder)) {}

XdgUrlProtocols XdgUrlProtocols::fromEnvironment() {
    return XdgUrlProtocols(XdgFolders::dataHome() + QStringLiteral("/applications"), XdgFolders::configHome());
}

QString XdgUrlProtocols::entryPath() const { return _applications + QLatin1Char('/') + QString::fromLatin1(ENTRY_FILE); }

QString XdgUrlProtocols::mimeAppsPath() const { return _config + QStringLiteral("/mimeapps.list"); }

bool XdgUrlProtocols::registerScheme(const QString& scheme, const QString& executable) {
    auto entry = readEntry(entryPath());
    auto mimeApps = readEntry(mimeAppsPath());
    if (!entry || !mimeApps) {
        return false;
    }
    const QString type = SCHEME_TYPE_PREFIX + scheme;
    QStringList types = entry->entry.value(ENTRY_GROUP, QStringLiteral("MimeType"))
                            .value_or(QString())
                            .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (!types.contains(type)) {
        types << type;
    }
    entry->entry.setValue(ENTRY_GROUP, QStringLiteral("Type"), QStringLiteral("Application"));
    entry->entry.setValue(ENTRY_GROUP, QStringLiteral("Name"), QStringLiteral("Vemra VPN"));
    entry->entry.setValue(ENTRY_GROUP, QStringLiteral("Exec"), DesktopExec::quote(executable) + LINK_FIELD);
    entry->entry.setValue(ENTRY_GROUP, QStringLiteral("Terminal"), QStringLiteral("false"));
    // A handler, not a menu item: the launcher lists the client through its own entry.
    entry->entry.setValue(ENTRY_GROUP, QStringLiteral("NoDisplay"), QStringLiteral("true"));
    entry->entry.setValue(ENTRY_GROUP, QStringLiteral("MimeType"), types.join(QLatin1Char(';')) + QLatin1Char(';'));
    if (!writeEntry(entryPath(), *entry)) {
        return false;
    }
    mimeApps->entry.setValue(DEFAULTS_GROUP, type, QString::fromLatin1(ENTRY_FILE));
    return writeEntry(mimeAppsPath(), *mimeApps);
}
