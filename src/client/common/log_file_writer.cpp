/*
 * Callers on any thread append numbered commands to a queue under the mutex, and one writer thread
 * takes them out in batches and does the file work. The two counters, queued and done, let flush
 * wait for a point in the queue. The descriptor, current sink number and failure flag belong to
 * the writer thread alone, so file work runs without the lock.
 */
#include "common/log_file_writer.h"

#include <QtCore/QFile>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString errorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

}  // namespace

// The thread is the last member declared, so the mutex, queue and counters that run() uses exist
// before it starts.
LogFileWriter::LogFileWriter(FailureHandler onFailure) : _onFailure(std::move(onFailure)), _thread([this] { run(); }) {}

// run() returns only on an empty queue, so what is pending is executed before join returns. Only
// then may this thread touch the descriptor.
LogFileWriter::~LogFileWriter() {
    {
        std::scoped_lock lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    _thread.join();
    closeSink();
}

quint64 LogFileWriter::attach(int fd) {
    std::scoped_lock lock(_mutex);
    // The number is drawn and queued under one lock, so sink numbers rise in queue order and a
    // write naming this sink always lies behind its attach.
    const quint64 sink = _nextSink++;
    _queue.push_back({Command::Kind::attach, sink, fd, {}, {}});
    ++_queued;
    _wake.notify_one();
    return sink;
}

void LogFileWriter::write(quint64 sink, QByteArray bytes) { enqueue({Command::Kind::write, sink, -1, {}, std::move(bytes)}); }

quint64 LogFileWriter::restart(const QString& path, QByteArray firstBytes) {
    std::scoped_lock lock(_mutex);
    const quint64 sink = _nextSink++;
    _queue.push_back({Command::Kind::restart, sink, -1, path, std::move(firstBytes)});
    ++_queued;
    _wake.notify_one();
    return sink;
}

void LogFileWriter::flush() {
    std::unique_lock lock(_mutex);
    // The target is fixed at entry, so lines queued later do not prolong the wait. Dropped writes
    // count as done too, so a failed sink cannot block it.
    const quint64 target = _queued;
    _idle.wait(lock, [&] { return _done >= target; });
}

void LogFileWriter::enqueue(Command command) {
    {
        std::scoped_lock lock(_mutex);
        _queue.push_back(std::move(command));
        ++_queued;
    }
    _wake.notify_one();
}

void LogFileWriter::run() {
    std::vector<Command> batch;
    for (;;) {
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
            if (_queue.empty()) {
                return;  // stopping with nothing left
            }
            // Swapping empties the queue in one step, and callers can go on queueing while the
            // batch is written.
            batch.swap(_queue);
        }
        execute(batch);
        {
            std::scoped_lock lock(_mutex);
            // Counted only after the batch has been executed: with three commands queued, a flush
            // waiting for 3 wakes when all three are through.
            _done += batch.size();
        }
        _idle.notify_all();
        batch.clear();
    }
}

// Consecutive writes to one sink go to the file in one call.
void LogFileWriter::execute(std::vector<Command>& batch) {
    QByteArray pending;
    quint64 pendingSink = 0;
    const auto drain = [&] {
        if (!pending.isEmpty()) {
            writeToSink(pendingSink, pending);
            pending.clear();
        }
    };
    for (Command& command : batch) {
        switch (command.kind) {
            case Command::Kind::write:
                // Writes of 10, 20 and 30 bytes to one sink become a single write of 60; a change
                // of number sends the gathered bytes off first.
                if (command.sink != pendingSink) {
                    drain();
                    pendingSink = command.sink;
                }
                pending += command.bytes;
                break;
            case Command::Kind::attach:
                // Gathered bytes belong to the old sink and must be written before its descriptor
                // is closed.
                drain();
                closeSink();
                _fd = command.fd;
                _sink = command.sink;
                _failed = false;
                break;
            case Command::Kind::restart: {
                drain();
                closeSink();
                _sink = command.sink;
                _failed = false;
                _fd = ::open(QFile::encodeName(command.path).constData(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, FILE_MODE);
                if (_fd < 0) {
                    _failed = true;
                    if (_onFailure) {
                        _onFailure(_sink, Failure::reopen, errorText(errno));
                    }
                } else {
                    writeToSink(_sink, command.bytes);
                }
                break;
            }
        }
    }
    drain();
}

void LogFileWriter::writeToSink(quint64 sink, const QByteArray& bytes) {
    // Writes still queued for a replaced sink end here instead of landing in its successor's file.
    if (sink != _sink || _fd < 0 || _failed) {
        return;
    }
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(_fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            _failed = true;
            if (_onFailure) {
                _onFailure(_sink, Failure::write, errorText(written < 0 ? errno : EIO));
            }
            return;
        }
        // The system may take only part: after 40 of 100 bytes the loop goes on with the other 60.
        data += written;
        left -= written;
    }
}

void LogFileWriter::closeSink() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}
