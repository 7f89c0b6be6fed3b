/*
 * Listens for incoming deep links, logs each with its query values masked and passes the address
 * of install-config links to one handler. Parsing and masking are free functions without state;
 * the manager holds the handler and its connection, which are set and cleared together.
 */
#include "shell/link_manager.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include "common/log_sink.h"
#include "platform/deep_links.h"

namespace {

// The host of links that carry a subscription address.
constexpr auto INSTALL_CONFIG_HOST = "install-config";
// The query key holding the address.
constexpr auto ADDRESS_KEY = "url";
// What stands in a logged link in place of each query value.
constexpr auto MASK = "***";

}  // namespace

// A "url" key without a value still counts as present and gives an empty string, not none.
std::optional<QString> installConfigAddress(const QString& link) {
    const QUrl url(link);
    if (url.host() != QLatin1String(INSTALL_CONFIG_HOST)) {
        return std::nullopt;
    }
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QString::fromLatin1(ADDRESS_KEY))) {
        return std::nullopt;
    }
    // Full decoding restores characters the address had to escape, such as "&" written as %26;
    // with a repeated key the first value wins.
    return query.queryItemValue(QString::fromLatin1(ADDRESS_KEY), QUrl::FullyDecoded);
}

QString loggableLink(const QString& link) {
    const QUrl url(link);
    QUrl shown;
    shown.setScheme(url.scheme());
    shown.setHost(url.host());
    shown.setPath(url.path());
    QString text = shown.toString();
    if (url.hasQuery()) {
        QStringList pairs;
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyEncoded)) {
            pairs << key + QLatin1Char('=') + QString::fromLatin1(MASK);
        }
        text += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    }
    return text;
}

LinkManager::LinkManager(DeepLinkSource& source, LogSink& log) : _source(source), _log(log) {}

LinkManager::~LinkManager() { destroy(); }

QCoro::Task<void> LinkManager::initAppLinksListen(Handler handler) {
    _log.info(QStringLiteral("initAppLinksListen"));
    // Must come before the handler is stored, as it clears _handler; it also drops the old
    // connection, which would deliver links a second time.
    destroy();
    _handler = std::move(handler);
    // Connected before the source starts, so a link emitted during startListening() is not missed.
    _subscription = connect(&_source, &DeepLinkSource::linkReceived, this, &LinkManager::onLink);
    _source.startListening();
    co_return;
}

void LinkManager::destroy() {
    disconnect(_subscription);
    _subscription = {};
    _handler = nullptr;
}

void LinkManager::onLink(const QString& link) {
    _log.info(QStringLiteral("onAppLink: ") + loggableLink(link));
    const auto address = installConfigAddress(link);
    if (address && _handler) {
        auto handler = _handler;  // the handler may subscribe again
        handler(*address);
    }
}
