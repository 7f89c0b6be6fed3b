/*
 * Puts one restartable timer over a network reply and aborts the reply when the current phase is
 * silent for too long. Signals of the reply move the phase forward and restart the timer with that
 * phase's limit, so steady progress can go on without a total limit. Every ending, including the
 * clock's, completes _finished, on which finished() waits.
 */
#include "account/transfer_watch.h"

#include <QtNetwork/QNetworkReply>

TransferWatch::TransferWatch(QNetworkReply& reply, Clock& clock, TransferLimits limits)
    : _reply(&reply), _limits(limits), _timer(clock.createTimer()) {
    _timer->setCallback([this] { onTimeout(); });
    _timer->start(_limits.connect);
    _clockEnd = clock.watchEnd([this] {
        _clockEnded = true;
        _timer.reset();
        if (_reply) {
            _reply->abort();
        }
        _finished.complete();
    });

    connect(&reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        // The first bytes sent end the connecting phase. A request without a body skips sending
        // and goes to receiving on requestSent.
        if (_phase == Phase::connecting && sent > 0) {
            enter(Phase::sending);
        } else if (_phase == Phase::sending) {
            onActivity();
        }
    });
    connect(&reply, &QNetworkReply::requestSent, this, [this] {
        if (_phase != Phase::receiving) {
            enter(Phase::receiving);
        }
    });
    // The head and every piece of the body count as progress of the answer; an answer that
    // starts before the request is written through (an early refusal) ends the other phases.
    const auto answerArrives = [this] {
        if (_phase != Phase::receiving) {
            enter(Phase::receiving);
        } else {
            onActivity();
        }
    };
    connect(&reply, &QNetworkReply::metaDataChanged, this, answerArrives);
    connect(&reply, &QNetworkReply::readyRead, this, answerArrives);
    connect(&reply, &QObject::destroyed, this, [this] {
        // Only a reply that vanishes before its end gets this reason; an earlier reason is kept.
        if (!_cutReason && !_finished.isCompleted()) {
            _cutReason = QStringLiteral("request dropped");
        }
        _timer.reset();
        QMetaObject::invokeMethod(this, [this] { _finished.complete(); }, Qt::QueuedConnection);
    });
    connect(&reply, &QNetworkReply::finished, this, [this] {
        if (_timer) {
            _timer->stop();
        }
        // Resumed from the loop: the waiting coroutine may release the reply.
        QMetaObject::invokeMethod(this, [this] { _finished.complete(); }, Qt::QueuedConnection);
    });
}

TransferWatch::~TransferWatch() = default;

void TransferWatch::cancel(const QString& reason) {
    // The first reason stands, so a timeout after a user's cancel cannot replace it.
    if (!_reply || _reply->isFinished() || _cutReason) {
        return;
    }
    // Stored before the abort, because abort() emits finished() at once and its handlers must
    // already find the reason.
    _cutReason = reason;
    _reply->abort();
}

QCoro::Task<void> TransferWatch::finished() {
    co_await _finished;
    if (_clockEnded) {
        throw WaitEnded();
    }
}

void TransferWatch::enter(Phase phase) {
    _phase = phase;
    onActivity();
}

void TransferWatch::onActivity() {
    // Late signals must not start the timer again once the exchange is over.
    if (!_timer || !_reply || _reply->isFinished()) {
        return;
    }
    switch (_phase) {
    case Phase::connecting:
        _timer->start(_limits.connect);
        break;
    case Phase::sending:
        _timer->start(_limits.send);
        break;
    case Phase::receiving:
        _timer->start(_limits.receive);
        break;
    }
}

void TransferWatch::onTimeout() {
    switch (_phase) {
    case Phase::connecting:
        cancel(QStringLiteral("connect timeout"));
        break;
    case Phase::sending:
        cancel(QStringLiteral("send timeout"));
        break;
    case Phase::receiving:
        cancel(QStringLiteral("receive timeout"));
        break;
    }
}
