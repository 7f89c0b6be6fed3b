#pragma once

#include <QtQuick/QQuickImageProvider>

// QR codes as images: "image://qr/<percent-encoded text>" draws the text's code, black on white
// with a quiet zone of four modules, scaled to the requested size in whole modules.
class QrImageProvider final : public QQuickImageProvider {
public:
    static constexpr auto ID = "qr";

    QrImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
