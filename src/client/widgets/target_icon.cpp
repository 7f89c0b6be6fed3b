/*
 * Sorts an icon reference into inline image, network address or default icon, and paints the
 * inline ones. Both the sorting and the painted item decode through the same function, so they
 * agree on what holds an image.
 */
#include "widgets/target_icon.h"

#include <QtCore/QUrl>
#include <QtGui/QPainter>

#include "common/string_extension.h"

namespace TargetIconRules {

Kind kind(const QString& reference) {
    if (reference.startsWith(QLatin1String("data:"))) {
        // The image is decoded in full just to classify it, so a reference with a broken payload
        // ends at the default icon.
        return inlineImage(reference).isNull() ? Kind::fallback : Kind::inlineImage;
    }
    const QUrl url(reference, QUrl::StrictMode);
    // Only https: an icon is no reason to fetch anything in the clear.
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) {
        return Kind::network;
    }
    return Kind::fallback;
}

QImage inlineImage(const QString& reference) {
    const auto bytes = StringExtension::getBase64(reference);
    return bytes ? QImage::fromData(*bytes) : QImage();
}

}  // namespace TargetIconRules

InlineImage::InlineImage(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void InlineImage::setSource(const QString& source) {
    if (_source == source) {
        return;
    }
    _source = source;
    // Decoded once here, so a repaint only scales and draws.
    _image = TargetIconRules::inlineImage(source);
    emit sourceChanged();
    update();
}

void InlineImage::paint(QPainter* painter) {
    if (_image.isNull()) {
        return;
    }
    // A 200x100 image in a 50x50 box becomes 50x25 and is drawn 12.5 below the top edge.
    const QSizeF fitted = QSizeF(_image.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, _image);
}

int TargetIconKind::of(const QString& reference) const {
    switch (TargetIconRules::kind(reference)) {
    case TargetIconRules::Kind::inlineImage:
        return Inline;
    case TargetIconRules::Kind::network:
        return Network;
    case TargetIconRules::Kind::fallback:
        break;
    }
    return Fallback;
}
