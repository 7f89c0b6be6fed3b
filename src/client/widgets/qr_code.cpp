/*
 * Encodes text with libqrencode and draws the result in two ways: qrCodeImage builds a bitmap with
 * its own border, and paintQrCodeLow fills a caller's rectangle directly. Both walk the module
 * matrix row by row and paint just the dark modules, so the light ones are whatever was there
 * before. QrCodeItem keeps the text alone and encodes it again on each paint, so a new text needs
 * no more than a repaint.
 */
#include "widgets/qr_code.h"

#include <QtGui/QPainter>

#include <memory>

#include <qrencode.h>

namespace {

// The blank border a reader needs around the code, in modules.
constexpr int QR_QUIET_MODULES = 4;

}  // namespace

QImage qrCodeImage(const QString& text, int side) {
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that fits; the deleter returns the
    // symbol to the library on every path.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        return {};
    }
    const int modules = code->width + 2 * QR_QUIET_MODULES;
    // Rounds down to whole pixels per module: 21 modules plus the border make 29, so a side of 200
    // gives scale 6 and a 174 pixel image. A side below 29 still gets scale 1, and the image is
    // then larger than asked.
    const int scale = std::max(1, side / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of each byte is the module's colour; the other bits describe its role
            // in the symbol.
            if (code->data[y * code->width + x] & 1) {
                painter.fillRect((x + QR_QUIET_MODULES) * scale, (y + QR_QUIET_MODULES) * scale, scale, scale, Qt::black);
            }
        }
    }
    return image;
}

bool paintQrCodeLow(QPainter& painter, const QRect& area, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L),
        &QRcode_free);
    if (!code) {
        return false;
    }
    const int n = code->width;
    // Module i spans [edge(i), edge(i + 1)): the code fills the area exactly, modules differing
    // by one pixel at most.
    const auto edge = [n](int origin, int length, int i) { return origin + int(qint64(length) * i / n); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (code->data[y * n + x] & 1) {
                const int left = edge(area.x(), area.width(), x);
                const int top = edge(area.y(), area.height(), y);
                // Sizes come from the next module's edge, so no gap or overlap appears: 21 modules
                // over 100 pixels start at 0, 4, 9, which makes the first 4 wide and the second 5.
                painter.fillRect(left, top, edge(area.x(), area.width(), x + 1) - left, edge(area.y(), area.height(), y + 1) - top,
                                 Qt::black);
            }
        }
    }
    return true;
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setFillColor(Qt::white);
}

void QrCodeItem::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    _text = text;
    update();
    emit textChanged();
}

void QrCodeItem::paint(QPainter* painter) {
    const int side = int(std::min(width(), height()));
    const QImage image = qrCodeImage(_text, side);
    // Without an image the item shows just its white fill.
    if (image.isNull()) {
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The centred position is rounded to whole item coordinates, since half a pixel would blur the
    // module edges.
    painter->drawImage(QPointF((width() - image.width()) / 2.0, (height() - image.height()) / 2.0).toPoint(), image);
}
