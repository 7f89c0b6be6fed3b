#pragma once

#include <QtCore/QRect>
#include <QtGui/QImage>
#include <QtQuick/QQuickPaintedItem>

class QPainter;

// The code of `text` at about `side` pixels square (level M, a quiet zone of four modules,
// each module a whole number of pixels, black on white); a null image when it cannot be encoded.
QImage qrCodeImage(const QString& text, int side);

// Paints the code of `text` at error-correction level L, automatic version, edge to edge over
// `area` (no quiet zone of its own): black modules on what lies below, each ending on a whole
// pixel so that none is smeared. False when the text cannot be encoded.
bool paintQrCodeLow(QPainter& painter, const QRect& area, const QString& text);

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
