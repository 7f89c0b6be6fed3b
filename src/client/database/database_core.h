#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <qcoro/qcorotask.h>

#include "database/connection.h"
#include "database/job_result.h"

// The state of one database on its worker thread: the connection, opened at the first
// statement and at most once. An open that failed fails every later statement with the same
// error; after close every statement fails.
class DatabaseWorker {
public:
    using Setup = std::function<void(Connection&)>;

    DatabaseWorker(Setup setup, Connection::StatementTrace trace, Connection::CommitListener onCommit);

    // Where to open, or why there is nothing to open. Set once, before any statement.
    void setTarget(QString path, std::exception_ptr error);
    // The open connection; opens it on first use. Throws DatabaseError when the instance failed
    // or was closed.
    Connection& connection();
    void close();

private:
    enum class State {
        unopened,  // no statement yet
        open,
        failed,  // opening failed; `_error` holds why
        closed,  // closed on request; never opened again
    };

    Setup _setup;
    Connection::StatementTrace _trace;
    Connection::CommitListener _onCommit;
    QString _path;
    State _state = State::unopened;
    std::exception_ptr _error;
    std::unique_ptr<Connection> _connection;
};

// The event-loop side of one database: a worker QThread that owns the connection and runs jobs
// one at a time in the order they were issued, futures for the callers, and the commit
// notifications that drive watched queries.
//
// Issuing a job never blocks and never touches a file; a job issued before another takes effect
// before it. Statement failures reach the awaiting caller as DatabaseError. Destroying the
// instance drops the jobs not yet run: their callers get DatabaseError "The database is
// closed", as do jobs issued while it goes; jobs that ran still hand over their outcome.
class DatabaseCore : public QObject {
    Q_OBJECT

public:
    // Names the file; asked once, at the first statement.
    using PathSource = std::function<QString()>;

    struct Options {
        // Sees the text of every statement, on the worker thread, as it starts (tests).
        Connection::StatementTrace statementTrace;
    };

    // A database over the file that `pathSource` names once asked (at the first statement);
    // `setup` runs on a new connection before anything else.
    DatabaseCore(PathSource pathSource, DatabaseWorker::Setup setup, Options options, QObject* parent = nullptr);
    ~DatabaseCore() override;

    // Runs `job(Connection&)` on the worker after every job issued before it; the future holds
    // what it returns or throws.
    template <typename F>
    auto run(F job) -> QCoro::Task<std::invoke_result_t<F&, Connection&>>;

    // Runs the batch's statements in one transaction.
    QCoro::Task<void> batch(Batch batch);
    // Runs `work` in one transaction; throwing rolls it back.
    template <typename F>
    auto transaction(F work) -> QCoro::Task<std::invoke_result_t<F&, Connection&>>;
    // Closes the connection once the jobs issued before have run; every later job fails.
    QCoro::Task<void> close();
    // The same for a process about to end: blocks the calling thread (not the worker) until the
    // connection is closed, at most `limit`. Closing the last connection checkpoints the
    // write-ahead log and deletes it with its shared-memory file. True when closed in time, or
    // when no statement ever ran (nothing is open).
    bool closeBeforeExit(std::chrono::milliseconds limit);

    // A query kept up to date: `refresh` is called (on the loop) after every commit that changed
    // one of `tables`. Lives as long as the returned handle.
    class WatchHandle {
    public:
        virtual ~WatchHandle() = default;
    };
    std::unique_ptr<WatchHandle> watchTables(std::set<std::string> tables, std::function<void()> refresh);

signals:
    // After a commit, with the tables whose rows it changed.
    void committed(const std::set<std::string>& tables);

protected:
    // Stops the worker and answers every job still waiting (see the class comment); once only.
    // A subclass calls it first thing in its destructor, so the answered callers still find it whole.
    void stop();

private:
    struct Watcher;
    class WatcherHandle;

    void enqueue(std::function<void(DatabaseWorker&)> job);
    void notifyCommitted(const std::set<std::string>& tables);
    // Runs `deliver` on the event loop.
    void deliver(std::function<void()> deliver);
    // Keeps `fail` until the job's answer is delivered; the destructor calls what is left.
    using Unanswered = std::function<void(std::exception_ptr)>;
    quint64 track(Unanswered fail);
    // Runs `answer` on the event loop as the answer of job `id`.
    void answer(quint64 id, std::function<void()> answer);
    static std::exception_ptr closedError();

    template <typename R, typename F>
    static void runAndDeliver(DatabaseCore* core, quint64 id, F& job, DatabaseWorker& worker, JobResult<R> result);

    PathSource _pathSource;
    bool _targetSent = false;
    QThread _thread;
    QObject* _mailbox = nullptr;  // lives on the worker thread; jobs are posted to it
    std::unique_ptr<DatabaseWorker> _worker;
    std::vector<std::weak_ptr<Watcher>> _watchers;
    std::map<quint64, Unanswered> _unanswered;  // by issue order
    quint64 _nextJob = 0;
    bool _closing = false;  // the worker has stopped: a new job fails at once
};

template <typename R, typename F>
void DatabaseCore::runAndDeliver(DatabaseCore* core, quint64 id, F& job, DatabaseWorker& worker, JobResult<R> result) {
    try {
        if constexpr (std::is_void_v<R>) {
            job(worker.connection());
            core->answer(id, [result]() mutable { result.complete(); });
        } else {
            auto value = job(worker.connection());
            core->answer(id, [result, value = std::move(value)]() mutable { result.complete(std::move(value)); });
        }
    } catch (...) {
        core->answer(id, [result, error = std::current_exception()]() mutable { result.fail(error); });
    }
}

template <typename F>
auto DatabaseCore::run(F job) -> QCoro::Task<std::invoke_result_t<F&, Connection&>> {
    using R = std::invoke_result_t<F&, Connection&>;
    JobResult<R> result;
    if (_closing) {
        result.fail(closedError());
    } else {
        const quint64 id = track([result](std::exception_ptr error) mutable { result.fail(std::move(error)); });
        enqueue([this, id, job = std::move(job), result](DatabaseWorker& worker) mutable {
            runAndDeliver<R>(this, id, job, worker, result);
        });
    }
    co_return co_await result;
}

template <typename F>
auto DatabaseCore::transaction(F work) -> QCoro::Task<std::invoke_result_t<F&, Connection&>> {
    return run([work = std::move(work)](Connection& connection) mutable { return connection.transaction([&] { return work(connection); }); });
}
