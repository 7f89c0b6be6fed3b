/*
 * Builds the invite link and the Telegram share address that carries it as an encoded parameter.
 */
#include "pages/share/share_links.h"

#include <QtCore/QUrl>

namespace {

// What a URI component keeps as it is beside the letters, digits and "-._~".
constexpr char COMPONENT_KEEPS[] = "!*'()";

}  // namespace

QString inviteLink(const QString& websiteRoot) {
    QString root = websiteRoot;
    // Removes several slashes as well as one, so the suffix never follows a double slash.
    while (root.endsWith(u'/')) {
        root.chop(1);
    }
    return root + QStringLiteral("/?ref=app");
}

QString encodeUriComponent(const QString& text) {
    // Percent-encoded output is pure ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(COMPONENT_KEEPS)));
}

QString telegramShareUrl(const QString& host, const QString& link, const QString& text) {
    return QStringLiteral("https://") + host + QStringLiteral("/share/url?url=") + encodeUriComponent(link) +
           QStringLiteral("&text=") + encodeUriComponent(text);
}
