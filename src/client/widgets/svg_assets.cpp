/*
 * Reads SVG texts from the Qt resources on a pool thread and keeps them on this object's own
 * thread, the only one that touches the two containers.
 */
#include "widgets/svg_assets.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QFuture>

std::optional<QByteArray> SvgAssets::cached(const QString& path) const {
    if (auto found = _texts.constFind(path); found != _texts.cend()) {
        return *found;
    }
    return std::nullopt;
}

void SvgAssets::load(const QString& path) {
    if (_texts.contains(path) || _reading.contains(path)) {
        return;
    }
    _reading.insert(path);
    QtConcurrent::run([path] {
        QFile file(QStringLiteral(":/") + path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }).then(this, [this, path](const QByteArray& text) {
        // Removed before the signal, so a slot may call load again after a failure.
        _reading.remove(path);
        if (!text.isEmpty()) {
            _texts.insert(path, text);
        }
        emit loaded(path, !text.isEmpty());
    });
}
