#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>

class QNetworkReply;

// Collects the body of one reply up to a ceiling: an announced length above it, or more bytes
// than it arriving, aborts the reply and marks the body too large. The buffer never holds more
// than the ceiling. Made as a child of the reply, so it lives exactly as long as the reply does;
// on the event loop.
class CappedBody : public QObject {
public:
    CappedBody(QNetworkReply& reply, qint64 cap);

    // Past the ceiling: the reply was aborted and the body is incomplete.
    bool tooLarge() const { return _tooLarge; }
    // Takes what the reply still holds (under the same ceiling) and hands the whole body over.
    QByteArray take();

private:
    void checkAnnounced();
    void drain();

    QNetworkReply& _reply;
    qint64 _cap;
    QByteArray _body;
    bool _tooLarge = false;
};
