#include "database/database_core.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaObject>
#include <QtCore/QSemaphore>

#include <algorithm>
#include <memory>


// ---- DatabaseWorker -------------------------------------------------------------------------

DatabaseWorker::DatabaseWorker(Setup setup, Connection::StatementTrace trace, Connection::CommitListener onCommit)
    : _setup(std::move(setup)), _trace(std::move(trace)), _onCommit(std::move(onCommit)) {}

void DatabaseWorker::setTarget(QString path, std::exception_ptr error) {
    _path = std::move(path);
    if (error && _state == State::unopened) {
        _state = State::failed;
        _error = std::move(error);
    }
}

Connection& DatabaseWorker::connection() {
    switch (_state) {
    case State::open:
        return *_connection;
    case State::failed:
        std::rethrow_exception(_error);
    case State::closed:
        throw DatabaseError("The database is closed");
    case State::unopened:
        break;
    }
    try {
        if (_setup) {
            // The client's own file: on a first run its folder may not exist yet.
            QDir().mkpath(QFileInfo(_path).absolutePath());
        }
        auto connection = std::make_unique<Connection>(_path, _trace, _onCommit);
        if (_setup) {
            _setup(*connection);
        }
        _connection = std::move(connection);
        _state = State::open;
        return *_connection;
    } catch (...) {
        _state = State::failed;
        _error = std::current_exception();
        throw;
    }
}

void DatabaseWorker::close() {
    _connection.reset();
    _state = State::closed;
}

// ---- DatabaseCore ---------------------------------------------------------------------------

struct DatabaseCore::Watcher {
    std::set<std::string> tables;
    std::function<void()> refresh;
};

class DatabaseCore::WatcherHandle final : public DatabaseCore::WatchHandle {
public:
    explicit WatcherHandle(std::shared_ptr<Watcher> watcher) : _watcher(std::move(watcher)) {}

private:
    std::shared_ptr<Watcher> _watcher;
};

DatabaseCore::DatabaseCore(PathSource pathSource, DatabaseWorker::Setup setup, Options options, QObject* parent)
    : QObject(parent), _pathSource(std::move(pathSource)) {
    // The worker reports commits from its own thread; they are handled on the loop.
    auto onCommit = [this](const std::set<std::string>& tables) { deliver([this, tables] { notifyCommitted(tables); }); };
    _worker = std::make_unique<DatabaseWorker>(std::move(setup), std::move(options.statementTrace), std::move(onCommit));
    _thread.setObjectName(QStringLiteral("database"));
    _mailbox = new QObject;
    _mailbox->moveToThread(&_thread);
    // The connection is closed where it lives, as the worker's last act.
    connect(&_thread, &QThread::finished, _mailbox, [worker = _worker.get()] { worker->close(); }, Qt::DirectConnection);
    _thread.start();
}

DatabaseCore::~DatabaseCore() { stop(); }

void DatabaseCore::stop() {
    if (_closing) {
        return;
    }
    // Jobs not yet run are dropped; the connection closes as the worker stops.
    _thread.quit();
    _thread.wait();
    delete _mailbox;
    _worker.reset();
    _closing = true;
    // The answers of jobs that ran are already on their way: hand them over. Every other
    // caller hears that the database closed; nothing else would ever resume it.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    while (!_unanswered.empty()) {
        auto fail = std::move(_unanswered.begin()->second);
        _unanswered.erase(_unanswered.begin());
        fail(closedError());
    }
}

void DatabaseCore::deliver(std::function<void()> deliver) { QMetaObject::invokeMethod(this, std::move(deliver), Qt::QueuedConnection); }

quint64 DatabaseCore::track(Unanswered fail) {
    const quint64 id = _nextJob++;
    _unanswered.emplace(id, std::move(fail));
    return id;
}

void DatabaseCore::answer(quint64 id, std::function<void()> answer) {
    deliver([this, id, answer = std::move(answer)] {
        _unanswered.erase(id);
        answer();
    });
}

std::exception_ptr DatabaseCore::closedError() { return std::make_exception_ptr(DatabaseError("The database is closed")); }

void DatabaseCore::enqueue(std::function<void(DatabaseWorker&)> job) {
    DatabaseWorker* worker = _worker.get();
    if (!_targetSent) {
        _targetSent = true;
        QString path;
        std::exception_ptr error;
        try {
            path = _pathSource();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(_mailbox, [worker, path, error] { worker->setTarget(path, error); }, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(_mailbox, [worker, job = std::move(job)] { job(*worker); }, Qt::QueuedConnection);
}

QCoro::Task<void> DatabaseCore::batch(Batch batch) {
    auto task = run([batch = std::move(batch)](Connection& connection) { connection.runBatch(batch); });
    co_await std::move(task);
}

QCoro::Task<void> DatabaseCore::close() {
    JobResult<void> result;
    if (_closing) {
        result.complete();
    } else {
        // Dropped, it has done what was asked: the database is closed either way.
        const quint64 id = track([result](std::exception_ptr) mutable { result.complete(); });
        enqueue([this, id, result](DatabaseWorker& worker) {
            worker.close();
            answer(id, [result]() mutable { result.complete(); });
        });
    }
    co_await result;
}

bool DatabaseCore::closeBeforeExit(std::chrono::milliseconds limit) {
    if (!_targetSent) {
        return true;
    }
    // Shared with the job: a job still queued when the wait gives up must not touch a dead frame.
    const auto closed = std::make_shared<QSemaphore>();
    DatabaseWorker* worker = _worker.get();
    QMetaObject::invokeMethod(
        _mailbox,
        [worker, closed] {
            worker->close();
            closed->release();
        },
        Qt::QueuedConnection);
    return closed->tryAcquire(1, static_cast<int>(limit.count()));
}

std::unique_ptr<DatabaseCore::WatchHandle> DatabaseCore::watchTables(std::set<std::string> tables, std::function<void()> refresh) {
    auto watcher = std::make_shared<Watcher>(Watcher{std::move(tables), std::move(refresh)});
    _watchers.push_back(watcher);
    return std::make_unique<WatcherHandle>(std::move(watcher));
}

void DatabaseCore::notifyCommitted(const std::set<std::string>& tables) {
    std::erase_if(_watchers, [](const auto& w) { return w.expired(); });
    // A refresh may add or drop watchers: work on a snapshot.
    std::vector<std::shared_ptr<Watcher>> due;
    for (const auto& weak : _watchers) {
        if (auto watcher = weak.lock()) {
            if (std::ranges::any_of(watcher->tables, [&](const auto& t) { return tables.contains(t); })) {
                due.push_back(std::move(watcher));
            }
        }
    }
    for (const auto& watcher : due) {
        watcher->refresh();
    }
    emit committed(tables);
}
