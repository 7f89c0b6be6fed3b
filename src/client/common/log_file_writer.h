#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The log file's writer: a thread of its own takes the bytes the logger hands over, so the
// loop never waits for the disk. Sinks are numbered; after a failure a sink takes nothing
// more and the failure is reported once, from the writer thread.
class LogFileWriter {
public:
    // Mode of a log file opened anew, before the umask.
    static constexpr int FILE_MODE = 0666;

    enum class Failure {
        write,   // a write to an open sink failed
        reopen,  // a restart could not open the file again
    };
    // Called on the writer thread: which sink failed, how, and the platform's error text.
    using FailureHandler = std::function<void(quint64 sink, Failure failure, const QString& error)>;

    explicit LogFileWriter(FailureHandler onFailure);
    // Writes what is pending, closes the sink and stops the thread.
    ~LogFileWriter();
    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    // Makes the open descriptor `fd` the sink (the writer closes it) and answers its number.
    quint64 attach(int fd);
    // Queues bytes for the sink numbered `sink`; a sink that is no longer current or has
    // failed drops them.
    void write(quint64 sink, QByteArray bytes);
    // After what is queued: closes the current sink, opens `path` again empty and writes
    // `firstBytes` to it. Answers the new sink's number.
    quint64 restart(const QString& path, QByteArray firstBytes);
    // Blocks until everything queued so far has reached the file.
    void flush();

private:
    struct Command {
        enum class Kind { attach, write, restart } kind;
        quint64 sink = 0;
        int fd = -1;
        QString path;
        QByteArray bytes;
    };

    void enqueue(Command command);
    void run();
    void execute(std::vector<Command>& batch);
    void writeToSink(quint64 sink, const QByteArray& bytes);
    void closeSink();

    FailureHandler _onFailure;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::vector<Command> _queue;
    quint64 _nextSink = 1;
    quint64 _queued = 0;
    quint64 _done = 0;
    bool _stopping = false;

    // Writer thread only.
    int _fd = -1;
    quint64 _sink = 0;
    bool _failed = false;

    std::thread _thread;
};
