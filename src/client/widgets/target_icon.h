#pragma once

#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtQuick/QQuickPaintedItem>

// What a CommonTargetIcon draws for its image reference.
namespace TargetIconRules {

enum class Kind {
    inlineImage,  // a "data:" reference whose Base64 part decodes to an image
    network,      // an https address, fetched through the QML image cache
    fallback,     // anything else: the default icon
};

Kind kind(const QString& reference);
// The image of a "data:" reference; a null image when it holds none.
QImage inlineImage(const QString& reference);

}  // namespace TargetIconRules

// Draws the image of a "data:" reference scaled into its box, keeping the image's aspect.
// `valid` tells whether the reference held an image.
class InlineImage : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY sourceChanged)

public:
    explicit InlineImage(QQuickItem* parent = nullptr);

    QString source() const { return _source; }
    void setSource(const QString& source);
    bool valid() const { return !_image.isNull(); }
    void paint(QPainter* painter) override;

signals:
    void sourceChanged();

private:
    QString _source;
    QImage _image;
};

// The kind of a reference for QML.
class TargetIconKind : public QObject {
    Q_OBJECT

public:
    enum Kind { Inline, Network, Fallback };
    Q_ENUM(Kind)

    using QObject::QObject;
    Q_INVOKABLE int of(const QString& reference) const;
};
