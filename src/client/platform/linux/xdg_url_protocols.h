#pragma once

#include <QtCore/QString>

#include "platform/url_protocols.h"

// URL protocols on a freedesktop desktop: one desktop entry of the client in the user's
// applications folder names every registered scheme as "x-scheme-handler/<scheme>" and opens
// links with Exec="<executable>" %u; the user's mimeapps.list makes it the default handler of
// each scheme. Both files are replaced atomically; other lines of mimeapps.list stay.
class XdgUrlProtocols final : public UrlProtocolRegistry {
public:
    // The desktop entry's file name.
    static constexpr auto ENTRY_FILE = "vemra-vpn.desktop";

    // `applicationsFolder` holds the desktop entry; `configFolder` holds mimeapps.list.
    XdgUrlProtocols(QString applicationsFolder, QString configFolder);
    // $XDG_DATA_HOME/applications (~/.local/share/applications) and $XDG_CONFIG_HOME (~/.config).
    static XdgUrlProtocols fromEnvironment();

    bool registerScheme(const QString& scheme, const QString& executable) override;

    QString entryPath() const;
    QString mimeAppsPath() const;

private:
    QString _applications;
    QString _config;
};
