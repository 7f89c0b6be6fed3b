/*
 * Hands a web address to the desktop after a strict parse.
 */
#include "platform/linux/desktop_url_launcher.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

bool DesktopUrlLauncher::openUrl(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    // Only web addresses leave the client this way.
    if (!parsed.isValid() || (parsed.scheme() != QLatin1String("https") && parsed.scheme() != QLatin1String("http"))) {
        return false;
    }
    return QDesktopServices::openUrl(parsed);
}
