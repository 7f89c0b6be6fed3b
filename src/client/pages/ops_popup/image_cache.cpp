/*
 * Loads popup pictures over the network, decodes them and serves them to QML. A preload answers
 * from `_ids` when its address is known; otherwise it fetches the body, decodes it on a worker,
 * puts the image into the store and only then records the address, so a recorded id has its image.
 * The provider holds the store and not the cache, so the images stay valid for whichever of the
 * two lives longer.
 */
#include "pages/ops_popup/image_cache.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QImageReader>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include "account/capped_body.h"
#include "common/async/run_on_worker.h"
#include "common/async/with_timeout.h"
#include "common/clock.h"

namespace {
// The coroutine may resume from inside the reply's own finished signal, where Qt forbids deleting
// the reply directly; deleteLater waits for the event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply != nullptr) {
            reply->deleteLater();
        }
    }
};
using OwnedReply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

class StoreProvider final : public QQuickImageProvider {
public:
    explicit StoreProvider(std::shared_ptr<const ImageStore> store)
        : QQuickImageProvider(QQuickImageProvider::Image), _store(std::move(store)) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        QImage image = _store->get(id);
        if (size) {
            *size = image.size();
        }
        // `size` has already been given the full size, as Qt expects. A request with a zero side
        // is empty and gets the unscaled image; a 1000 by 500 image asked for at 200 by 200 comes
        // back as 200 by 100.
        if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty()) {
            image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        return image;
    }

private:
    std::shared_ptr<const ImageStore> _store;
};
}  // namespace

std::optional<QImage> decodeOpsPopupImage(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize announced = reader.size();
    // The product is taken in 64 bits because 65536 by 65536 would overflow an int. 4096 by 4096
    // passes, 4096 by 4097 does not. A format that announces no size gets past here and is
    // measured after decoding.
    if (announced.isValid() && qint64(announced.width()) * announced.height() > OPS_POPUP_MAX_PIXELS) {
        return std::nullopt;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull() || qint64(image.width()) * image.height() > OPS_POPUP_MAX_PIXELS) {
        return std::nullopt;
    }
    return image;
}

void ImageStore::put(const QString& id, const QImage& image) {
    const std::scoped_lock lock(_mutex);
    _images.insert(id, image);
}

QImage ImageStore::get(const QString& id) const {
    const std::scoped_lock lock(_mutex);
    return _images.value(id);
}

ImageCache::ImageCache(Clock& clock, KitNetworkAccess::ProxyChoice proxyChoice, QList<QSslCertificate> extraCaCertificates,
                       QObject* parent)
    : QObject(parent), _clock(clock), _access(std::move(proxyChoice), std::move(extraCaCertificates)) {}

ImageCache::~ImageCache() = default;

QString ImageCache::source(const QString& id) {
    return QStringLiteral("image://") + QLatin1String(PROVIDER_ID) + u'/' + id;
}

QQuickImageProvider* ImageCache::makeProvider() const { return new StoreProvider(_store); }

QCoro::Task<std::optional<QString>> ImageCache::preload(QUrl url) {
    if (const auto known = _ids.constFind(url); known != _ids.cend()) {
        co_return *known;
    }
    const QPointer<ImageCache> self(this);
    std::optional<QImage> image;
    try {
        auto loading = withTimeout(_clock, fetch(url), LOAD_LIMIT, [] { return std::optional<QImage>(); });
        image = co_await std::move(loading);
    } catch (...) {
        co_return std::nullopt;
    }
    // The cache may have been destroyed during the wait, so no member is touched before this
    // check. A failure leaves no entry in `_ids`, and a later preload of the address downloads
    // again.
    if (!self || !image) {
        co_return std::nullopt;
    }
    const QString id = QString::number(++_nextId);
    _store->put(id, *image);
    _ids.insert(url, id);
    co_return id;
}

QCoro::Task<std::optional<QImage>> ImageCache::fetch(QUrl url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Made with the first picture: its TLS set-up reads the trust anchors, which a start that
    // shows no popup never needs.
    if (_manager == nullptr) {
        _manager = _access.create(this);
    }
    OwnedReply reply(_manager->get(request));
    CappedBody* const body = new CappedBody(*reply, MAX_BYTES);  // a child of the reply
    // A load that outlives its limit is cut off rather than left to run.
    const QPointer<QNetworkReply> watched(reply.get());
    auto cutoff = _clock.singleShot(LOAD_LIMIT, [watched] {
        if (watched) {
            watched->abort();
        }
    });
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply without a status code reads as 0 and so fails with the other codes outside 200 to
    // 299.
    if (body->tooLarge() || reply->error() != QNetworkReply::NoError || status.toInt() < 200 || status.toInt() > 299) {
        co_return std::nullopt;
    }
    QByteArray bytes = body->take();
    // The closure owns the bytes, so the worker needs neither the reply nor the cache.
    auto decoding = [bytes = std::move(bytes)] { return decodeOpsPopupImage(bytes); };
    co_return co_await runOnWorker(std::move(decoding));
}
