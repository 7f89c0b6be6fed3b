#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/shared_result.h"
#include "common/clock.h"

class QNetworkReply;

// The time limits of one HTTP exchange, each on its own phase and on the injected clock
// (QNetworkRequest's transfer timeout is one inactivity limit on the real clock).
struct TransferLimits {
    // Until the request starts going out: the connection and TLS, or the first body bytes.
    Millis connect{30'000};
    // Each pause while the request's body is written.
    Millis send{60'000};
    // Each pause from then on while the answer arrives (its head included).
    Millis receive{60'000};
};

// Watches one reply under its limits: a phase past its limit aborts it with "connect timeout",
// "send timeout" or "receive timeout"; cancel() aborts it with the caller's reason. finished()
// resumes once the reply has finished, from the event loop (never inside the reply's own
// signal), or with WaitEnded when the clock goes first (the reply is aborted then). A reply
// deleted by its manager ends the wait too, cut short with "request dropped". The watch stops
// its timer when it goes.
class TransferWatch : public QObject {
    Q_OBJECT

public:
    TransferWatch(QNetworkReply& reply, Clock& clock, TransferLimits limits);
    ~TransferWatch() override;

    // Aborts the reply with `reason` unless it has finished or an earlier reason stands.
    void cancel(const QString& reason);
    // Why the reply was cut short; none when it ended by itself.
    const std::optional<QString>& cutReason() const { return _cutReason; }
    bool isFinished() const { return _finished.isCompleted(); }
    QCoro::Task<void> finished();

private:
    enum class Phase {
        connecting,  // until the first bytes of the request go out
        sending,     // writing the request's body
        receiving,   // waiting for and reading the answer
    };
    void enter(Phase phase);
    void onActivity();
    void onTimeout();

    QPointer<QNetworkReply> _reply;
    Phase _phase = Phase::connecting;
    TransferLimits _limits;
    std::optional<QString> _cutReason;
    SharedResult<void> _finished;
    std::unique_ptr<Timer> _timer;
    std::unique_ptr<Clock::EndWatch> _clockEnd;
    bool _clockEnded = false;
};
