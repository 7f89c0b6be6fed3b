#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtQuick/QQuickImageProvider>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <qcoro/qcorotask.h>

#include "widgets/kit_network_access.h"

class Clock;
class QNetworkAccessManager;

// A popup image is a banner: 4096 by 4096 pixels is far beyond any and keeps a decode within
// 64 MB.
inline constexpr qint64 OPS_POPUP_MAX_PIXELS = 4096LL * 4096LL;

// The bytes of a downloaded image as an image: none unless they decode, and none for an image
// of more than OPS_POPUP_MAX_PIXELS pixels (refused before decoding where the format tells its
// size).
std::optional<QImage> decodeOpsPopupImage(const QByteArray& bytes);

// The decoded images by opaque id, shared by the cache and the image provider (which the QML
// engine may ask from its loader threads).
class ImageStore {
public:
    void put(const QString& id, const QImage& image);
    // A null image for an unknown id.
    QImage get(const QString& id) const;

private:
    mutable std::mutex _mutex;
    QHash<QString, QImage> _images;
};

// Network images of the server-driven popups, loaded ahead and kept decoded, so a card shows the
// very image that was preloaded without a second download. Requests go through a manager made as
// the screens' own are (the proxy choice of each address, the extra trust anchors; certificate
// errors never ignored). A load that brings no decodable image within LOAD_LIMIT fails. On the
// event loop; the store is read from any thread.
class ImageCache : public QObject {
    Q_OBJECT

public:
    // A preload gives up after this.
    static constexpr std::chrono::seconds LOAD_LIMIT{10};
    // Longest body read; a longer one fails.
    static constexpr qint64 MAX_BYTES = 8 * 1024 * 1024;
    // The provider's name in "image://<ID>/<id>".
    static constexpr auto PROVIDER_ID = "opspopup";

    ImageCache(Clock& clock, KitNetworkAccess::ProxyChoice proxyChoice, QList<QSslCertificate> extraCaCertificates,
               QObject* parent = nullptr);
    ~ImageCache() override;

    // The image of `url`: its id once it is decoded (at once when it was before), none when it
    // failed or took longer than LOAD_LIMIT. Never raises.
    QCoro::Task<std::optional<QString>> preload(QUrl url);
    // The decoded image of `id`; null when there is none.
    QImage image(const QString& id) const { return _store->get(id); }
    // "image://opspopup/<id>".
    static QString source(const QString& id);
    // A provider over this cache's images; the engine takes it.
    QQuickImageProvider* makeProvider() const;

private:
    QCoro::Task<std::optional<QImage>> fetch(QUrl url);

    Clock& _clock;
    KitNetworkAccess _access;
    QNetworkAccessManager* _manager = nullptr;
    std::shared_ptr<ImageStore> _store = std::make_shared<ImageStore>();
    QHash<QUrl, QString> _ids;
    int _nextId = 0;
};
