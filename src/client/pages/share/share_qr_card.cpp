/*
 * Renders the QR card into an image at a given scale and shows it as a Quick item. The item picks
 * the scale so that image pixels match device pixels, which keeps the code's edges sharp.
 */
#include "pages/share/share_qr_card.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtQuick/QQuickWindow>

#include <cmath>

#include "widgets/qr_code.h"

QImage shareQrCardImage(const QString& link, qreal scale) {
    // Rounded to whole pixels: at scale 1.5 the side is 327 and the margin 21, which leaves 285
    // for the code.
    const int side = int(std::lround(SHARE_QR_CARD_SIDE * scale));
    const int margin = int(std::lround(SHARE_QR_MARGIN * scale));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath backing;
    backing.addRoundedRect(QRectF(0, 0, side, side), SHARE_QR_RADIUS * scale, SHARE_QR_RADIUS * scale);
    painter.fillPath(backing, Qt::white);
    // Smoothing is wanted only for the round corners; it would blur the edges of the code's
    // squares.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (!paintQrCodeLow(painter, QRect(margin, margin, side - 2 * margin, side - 2 * margin), link)) {
        return {};
    }
    return image;
}

ShareQrCard::ShareQrCard(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(SHARE_QR_CARD_SIDE, SHARE_QR_CARD_SIDE);
}

void ShareQrCard::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    _text = text;
    update();
    emit textChanged();
}

void ShareQrCard::paint(QPainter* painter) {
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The shorter side sets the size, so the card stays square. At ratio 2 an item of 109 by 109
    // gives scale 1 and a 218-pixel image, drawn below as 109 units.
    const QImage image = shareQrCardImage(_text, ratio * std::min(width(), height()) / SHARE_QR_CARD_SIDE);
    if (image.isNull()) {
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(QRectF(0, 0, image.width() / ratio, image.height() / ratio), image);
}
