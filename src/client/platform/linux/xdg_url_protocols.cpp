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

// Missing counts as empty; an unreadable file fails.
std::optional<DesktopEntry> readEntry(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return DesktopEntry::parse({});
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return DesktopEntry::parse(file.readAll());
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
    QStringList types = entry->value(ENTRY_GROUP, QStringLiteral("MimeType")).value_or(QString()).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (!types.contains(type)) {
        types << type;
    }
    entry->setValue(ENTRY_GROUP, QStringLiteral("Type"), QStringLiteral("Application"));
    entry->setValue(ENTRY_GROUP, QStringLiteral("Name"), QStringLiteral("Vemra VPN"));
    entry->setValue(ENTRY_GROUP, QStringLiteral("Exec"), DesktopExec::quote(executable) + LINK_FIELD);
    entry->setValue(ENTRY_GROUP, QStringLiteral("Terminal"), QStringLiteral("false"));
    // A handler, not a menu item: the launcher lists the client through its own entry.
    entry->setValue(ENTRY_GROUP, QStringLiteral("NoDisplay"), QStringLiteral("true"));
    entry->setValue(ENTRY_GROUP, QStringLiteral("MimeType"), types.join(QLatin1Char(';')) + QLatin1Char(';'));
    if (!FileExt::replaceAtomically(entryPath(), entry->serialize())) {
        return false;
    }
    mimeApps->setValue(DEFAULTS_GROUP, type, QString::fromLatin1(ENTRY_FILE));
    return static_cast<bool>(FileExt::replaceAtomically(mimeAppsPath(), mimeApps->serialize()));
}
