#pragma once

#include <QtGui/QImage>
#include <QtQuick/QQuickPaintedItem>

// The code of `text` at about `side` pixels square (level M, a quiet zone of four modules,
// each module a whole number of pixels, black on white); a null image when it cannot be encoded.
QImage qrCodeImage(const QString& text, int side);

// Draws the QR code of `text` in its own square, centred, without smoothing. The text never
// leaves the item (no image address carries it).
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem* parent = nullptr);
    QString text() const { return _text; }
    void setText(const QString& text);
    void paint(QPainter* painter) override;

signals:
    void textChanged();

private:
    QString _text;
};
