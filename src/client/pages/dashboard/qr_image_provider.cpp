#include "pages/dashboard/qr_image_provider.h"

#include <QtCore/QUrl>
#include <QtGui/QPainter>

#include <memory>

#include <qrencode.h>

namespace {

// The blank border a reader needs around the code, in modules.
constexpr int QR_QUIET_MODULES = 4;
// The side drawn when the caller asks for none.
constexpr int QR_DEFAULT_SIDE = 336;

}  // namespace

QImage qrCodeImage(const QString& text, int side) {
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        return {};
    }
    const int modules = code->width + 2 * QR_QUIET_MODULES;
    const int scale = std::max(1, side / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (code->data[y * code->width + x] & 1) {
                painter.fillRect((x + QR_QUIET_MODULES) * scale, (y + QR_QUIET_MODULES) * scale, scale, scale, Qt::black);
            }
        }
    }
    return image;
}

QrImageProvider::QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const int side = requestedSize.width() > 0 ? requestedSize.width() : QR_DEFAULT_SIDE;
    const QImage image = qrCodeImage(QUrl::fromPercentEncoding(id.toUtf8()), side);
    if (size) {
        *size = image.size();
    }
    return image;
}
