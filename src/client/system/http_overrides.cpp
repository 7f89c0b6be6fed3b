/*
 * Decides for each web request whether it goes direct or through the local mixed port. refresh()
 * copies the controller's state into atomics, handleFindProxy turns them into a choice text, and
 * proxyFor turns that text into the QNetworkProxy a Factory returns to Qt. Factories hold a plain
 * reference to their TolvaneHttpOverrides, so it has to outlive them.
 */
#include "system/http_overrides.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxyFactory>

#include "common/controller_view.h"
#include "common/print.h"
#include "common/string_extension.h"

namespace {

// The two forms of a proxy choice.
constexpr auto DIRECT = "DIRECT";
constexpr auto PROXY_PREFIX = "PROXY ";
// Requests to this host always go direct: the core and the helper listen there.
constexpr auto LOOPBACK_HOST = "127.0.0.1";

}  // namespace

// Qt owns a factory once it is installed or given to a client. The application factory is
// asked under Qt's lock, which uninstalling takes too, so the owner outlives every call.
class TolvaneHttpOverrides::Factory final : public QNetworkProxyFactory {
public:
    explicit Factory(const TolvaneHttpOverrides& owner) : _owner(owner) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        if (query.queryType() != QNetworkProxyQuery::UrlRequest) {
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        return {proxyFor(_owner.handleFindProxy(query.url()))};
    }

private:
    const TolvaneHttpOverrides& _owner;
};

TolvaneHttpOverrides::TolvaneHttpOverrides(ControllerView& controller, CommonPrint& print, QObject* parent)
    : QObject(parent), _controller(controller), _print(print) {
    connect(&_controller, &ControllerView::changed, this, &TolvaneHttpOverrides::refresh);
    // The signal reports later changes only; without this first copy the choice would stay direct
    // until the next one.
    refresh();
}

TolvaneHttpOverrides::~TolvaneHttpOverrides() {
    // Without a prior install() the application factory may belong to someone else and must not be
    // cleared.
    if (_installed) {
        QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    }
}

void TolvaneHttpOverrides::install() {
    QNetworkProxyFactory::setApplicationProxyFactory(new Factory(*this));
    _installed = true;
}

std::unique_ptr<QNetworkAccessManager> TolvaneHttpOverrides::createHttpClient() const {
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setProxyFactory(new Factory(*this));
    return client;
}

QString TolvaneHttpOverrides::handleFindProxy(const QUrl& url) const {
    // The host is compared as text, so "localhost" does not match here. These requests also return
    // before the log call.
    if (url.host() == QLatin1String(LOOPBACK_HOST) || !_attached.load()) {
        return QString::fromLatin1(DIRECT);
    }
    const int port = _mixedPort.load();
    const bool started = _started.load();
    _print.log(QStringLiteral("find ") + printable(url) + QStringLiteral(" proxy:") +
               StringExtension::boolText(started));
    return started ? QLatin1String(PROXY_PREFIX) + QStringLiteral("localhost:") + QString::number(port)
                   : QString::fromLatin1(DIRECT);
}

QNetworkProxy TolvaneHttpOverrides::proxyFor(const QString& choice) {
    if (!choice.startsWith(QLatin1String(PROXY_PREFIX))) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    // For "PROXY localhost:7890" the endpoint is "localhost:7890", the last colon is at 9 and the
    // port is 7890. A missing colon gives -1 and an empty host gives 0, so both end as no proxy
    // below, as does port 0 or 65536.
    const QString endpoint = choice.mid(qsizetype(qstrlen(PROXY_PREFIX)));
    const qsizetype colon = endpoint.lastIndexOf(u':');
    bool ok = false;
    const int port = endpoint.mid(colon + 1).toInt(&ok);
    if (colon <= 0 || !ok || port <= 0 || port > 65535) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    return QNetworkProxy(QNetworkProxy::HttpProxy, endpoint.left(colon), static_cast<quint16>(port));
}

void TolvaneHttpOverrides::refresh() {
    _mixedPort.store(_controller.mixedPort());
    _started.store(_controller.isStart());
    // Stored last: a thread that sees the first attach also sees the port and running flag stored
    // before it.
    _attached.store(_controller.isAttach());
}
