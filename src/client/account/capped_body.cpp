#include "account/capped_body.h"

#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>
#include <utility>

namespace {
// Bytes the reply may hold before it stops reading from the socket: drained at every readyRead,
// so only one such step sits between two checks.
constexpr qint64 CAPPED_READ_BUFFER = 1 << 20;
}  // namespace

CappedBody::CappedBody(QNetworkReply& reply, qint64 cap) : QObject(&reply), _reply(reply), _cap(cap) {
    reply.setReadBufferSize(std::min(CAPPED_READ_BUFFER, cap + 1));
    connect(&reply, &QNetworkReply::metaDataChanged, this, &CappedBody::checkAnnounced);
    connect(&reply, &QNetworkReply::readyRead, this, &CappedBody::drain);
}

void CappedBody::checkAnnounced() {
    const QVariant announced = _reply.header(QNetworkRequest::ContentLengthHeader);
    if (!_tooLarge && announced.isValid() && announced.toLongLong() > _cap) {
        _tooLarge = true;
        _reply.abort();
    }
}

void CappedBody::drain() {
    if (_tooLarge) {
        return;
    }
    const qint64 waiting = _reply.bytesAvailable();
    if (waiting <= 0) {
        return;
    }
    // Checked before the bytes are taken: the buffer is never grown past the ceiling.
    if (waiting > _cap - _body.size()) {
        _tooLarge = true;
        _reply.abort();
        return;
    }
    _body.append(_reply.read(waiting));
}

QByteArray CappedBody::take() {
    drain();
    return std::exchange(_body, QByteArray());
}
