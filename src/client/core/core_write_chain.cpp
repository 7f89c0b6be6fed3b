/*
 * Feeds lines one at a time to the attached sink. Each send queues a step holding the sink and
 * generation of that moment, and writeStep compares that generation with the current one before
 * and after writing.
 */
#include "core/core_write_chain.h"

CoreWriteChain::CoreWriteChain(LogSink& log) { _state->log = &log; }

void CoreWriteChain::attach(std::shared_ptr<LineSink> sink) {
    _state->sink = std::move(sink);
    _state->chain = std::make_shared<SerialChain>();
    ++_state->generation;
    _state->writable = true;
}

QCoro::Task<void> CoreWriteChain::send(QByteArray line) {
    if (!_state->writable) {
        co_return;
    }
    // The step shares ownership of the state, so it stays valid if this object is destroyed first.
    auto state = _state;
    auto step = [state, sink = state->sink, generation = state->generation, line = std::move(line)] {
        return writeStep(state, sink, generation, line);
    };
    auto queued = state->chain->run(std::move(step));
    co_await std::move(queued);
}

QCoro::Task<void> CoreWriteChain::writeStep(std::shared_ptr<State> state, std::shared_ptr<LineSink> sink,
                                            quint64 generation, QByteArray line) {
    if (!state->writable || state->generation != generation) {
        co_return;
    }
    const QString error = co_await sink->writeLine(std::move(line));
    // A write begun under generation 1 that fails after an attach made it 2 must not stop the new
    // connection.
    if (!error.isEmpty() && state->writable && state->generation == generation) {
        state->writable = false;
        state->log->info(QStringLiteral("core socket 写失败, 后续不再写: ") + error);
    }
}
