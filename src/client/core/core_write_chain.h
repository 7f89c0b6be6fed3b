#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/log_sink.h"

// Where the write chain puts lines: one core connection.
class LineSink {
public:
    virtual ~LineSink() = default;
    // Writes the line and a line feed; answers the error text, empty when written.
    virtual QCoro::Task<QString> writeLine(QByteArray line) = 0;
};

// The serial write path to the core: lines leave in the order queued, one step at a time. The
// first failed write stops writing ("core socket 写失败, 后续不再写: " and the error, logged
// once); nothing more is written until a new connection is attached. Lines queued for an
// earlier connection are never written to a later one.
class CoreWriteChain {
public:
    explicit CoreWriteChain(LogSink& log);

    // A new connection: writable, with a fresh chain.
    void attach(std::shared_ptr<LineSink> sink);
    // Writing stops until the next attach.
    void stop() { _state->writable = false; }
    bool writable() const { return _state->writable; }

    // Queues one line; dropped at once when nothing is writable. Ends when the line was written,
    // failed or was skipped.
    QCoro::Task<void> send(QByteArray line);

private:
    struct State {
        LogSink* log = nullptr;  // outlives the chain: the logger lives for the process
        bool writable = false;
        quint64 generation = 0;
        std::shared_ptr<LineSink> sink;
        std::shared_ptr<SerialChain> chain = std::make_shared<SerialChain>();
    };
    static QCoro::Task<void> writeStep(std::shared_ptr<State> state, std::shared_ptr<LineSink> sink,
                                       quint64 generation, QByteArray line);

    std::shared_ptr<State> _state = std::make_shared<State>();
};
