#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/async/detached.h"
#include "database/database_core.h"

// A query of a database, run once (get) or watched (watch). Its statement runs on the
// database's worker like every other.
template <typename T>
class Selectable {
public:
    using Run = std::function<std::vector<T>(Connection&)>;
    using Listener = std::function<void(std::vector<T>)>;
    using ErrorListener = std::function<void(std::exception_ptr)>;

    // `tables`: every table the query reads; a commit that changes one of them refreshes it.
    Selectable(DatabaseCore& database, std::set<std::string> tables, Run run)
        : _database(&database), _tables(std::move(tables)), _run(std::move(run)) {}

    // The current result.
    QCoro::Task<std::vector<T>> get() const { return _database->run(_run); }

    // Delivers the current result, then a new one after every commit through this database that
    // changed one of the query's tables; a failed run goes to `onError` instead. Nothing is
    // delivered once the handle is gone. Results arrive in the order of the commits.
    std::unique_ptr<DatabaseCore::WatchHandle> watch(Listener onList, ErrorListener onError = {}) const {
        auto state = std::make_shared<WatchState>(WatchState{*this, std::move(onList), std::move(onError)});
        std::weak_ptr<WatchState> weak = state;
        auto handle = _database->watchTables(_tables, [weak] { refresh(weak); });
        refresh(weak);
        return std::make_unique<Holder>(std::move(handle), std::move(state));
    }

private:
    struct WatchState {
        Selectable query;
        Listener onList;
        ErrorListener onError;
        // Set while a refresh waits on the worker: it will see every commit made before it
        // starts, so a further request can join it.
        std::shared_ptr<std::atomic<bool>> queued = std::make_shared<std::atomic<bool>>(false);
    };

    class Holder final : public DatabaseCore::WatchHandle {
    public:
        Holder(std::unique_ptr<DatabaseCore::WatchHandle> handle, std::shared_ptr<WatchState> state)
            : _handle(std::move(handle)), _state(std::move(state)) {}

    private:
        std::unique_ptr<DatabaseCore::WatchHandle> _handle;
        std::shared_ptr<WatchState> _state;
    };

    static void refresh(const std::weak_ptr<WatchState>& weak) {
        auto state = weak.lock();
        if (!state || state->queued->exchange(true)) {
            return;
        }
        auto queued = state->queued;
        auto run = state->query._run;
        auto task = state->query._database->run([queued, run](Connection& connection) {
            queued->store(false);
            return run(connection);
        });
        detached(deliver(std::move(task), weak));
    }

    static QCoro::Task<void> deliver(QCoro::Task<std::vector<T>> task, std::weak_ptr<WatchState> weak) {
        std::vector<T> list;
        try {
            list = co_await std::move(task);
        } catch (...) {
            if (auto state = weak.lock(); state && state->onError) {
                state->onError(std::current_exception());
            }
            co_return;
        }
        if (auto state = weak.lock()) {
            state->onList(std::move(list));
        }
    }

    DatabaseCore* _database;
    std::set<std::string> _tables;
    Run _run;
};
