#pragma once

#include <QtGui/QImage>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

// The QR card's measures, in logical units: the code, the white margin around it and the
// backing's corner radius.
inline constexpr int SHARE_QR_SIDE = 190;
inline constexpr int SHARE_QR_MARGIN = 14;
inline constexpr int SHARE_QR_RADIUS = 16;
inline constexpr int SHARE_QR_CARD_SIDE = SHARE_QR_SIDE + 2 * SHARE_QR_MARGIN;

// The QR card of `link` at `scale` pixels per unit: the code (level L, no quiet zone of its own)
// on a white rounded backing with its margin, transparent outside the corners. The same image is
// shown and saved, with or without a scene graph. Null when the link cannot be encoded.
QImage shareQrCardImage(const QString& link, qreal scale);

// Draws the QR card of `text` at the window's pixel ratio.
class ShareQrCard : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit ShareQrCard(QQuickItem* parent = nullptr);
    QString text() const { return _text; }
    void setText(const QString& text);
    void paint(QPainter* painter) override;

signals:
    void textChanged();

private:
    QString _text;
};
