#include "gateway/http/direct_http_client.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>

std::unique_ptr<QNetworkAccessManager> createDirectHttpClient() {
    auto client = std::make_unique<QNetworkAccessManager>();
    // A proxy of its own, so the application proxy factory is never asked.
    client->setProxy(QNetworkProxy::NoProxy);
    return client;
}
