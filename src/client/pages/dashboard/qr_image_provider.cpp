/*
 * Draws a QR code for an image request, after decoding the percent-encoded id back to the text.
 */
#include "pages/dashboard/qr_image_provider.h"

#include <QtCore/QUrl>
#include <QtGui/QPainter>

#include "widgets/qr_code.h"

namespace {

// The side drawn when the caller asks for none.
constexpr int QR_DEFAULT_SIDE = 336;

}  // namespace

QrImageProvider::QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Only the width counts; an unset QSize has width -1 and so takes the default.
    const int side = requestedSize.width() > 0 ? requestedSize.width() : QR_DEFAULT_SIDE;
    const QImage image = qrCodeImage(QUrl::fromPercentEncoding(id.toUtf8()), side);
    if (size) {
        *size = image.size();
    }
    return image;
}
