#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

// The text of the client's SVG assets by their resource path ("assets/images/empty/log.svg"
// is ":/assets/images/empty/log.svg"), read off the loop once and kept from then on; a failed
// read is not kept, so the next ask reads again.
class SvgAssets : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The text when it has been read.
    std::optional<QByteArray> cached(const QString& path) const;
    // Starts reading `path` unless its text is there or a read is under way; `loaded` follows
    // on the loop, with ok false when the asset is missing or empty.
    void load(const QString& path);

signals:
    void loaded(const QString& path, bool ok);

private:
    QHash<QString, QByteArray> _texts;
    QSet<QString> _reading;
};
