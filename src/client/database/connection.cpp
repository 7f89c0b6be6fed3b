/*
 * Runs SQL on one SQLite connection and rethrows the library's exceptions as DatabaseError.
 * Parameterised statements go through run, which prepares or reuses the statement, binds, lets a
 * body step it, then resets it. SQLite's update hook gathers changed table names in _touched
 * meanwhile, and afterStatement passes them to the commit listener once no transaction is open.
 * Schema texts and the BEGIN and COMMIT of transaction go through exec, which ends in the same
 * afterStatement.
 */
#include "database/connection.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <utility>

namespace {

// Statements with more parameters than this (large IN lists) are prepared for one use: their
// texts vary with the list length and would fill the cache.
constexpr std::size_t MAX_CACHED_PARAMETERS = 64;

DatabaseError translated(const SQLite::Exception& e) {
    return DatabaseError(e.what(), e.getErrorCode(), e.getExtendedErrorCode());
}

int traceStatement(unsigned type, void* context, void*, void* text) {
    if (type == SQLITE_TRACE_STMT && text != nullptr) {
        // The context is the address of the connection's _trace member, so that member must stay
        // in place while the handle is open.
        const auto& trace = *static_cast<Connection::StatementTrace*>(context);
        trace(static_cast<const char*>(text));
    }
    return 0;
}

void bindAll(SQLite::Statement& statement, const std::vector<SqlValue>& args) {
    // SQLite numbers parameters from 1, so args[0] binds to parameter 1.
    int index = 1;
    for (const auto& arg : args) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    statement.bind(index);
                } else if constexpr (std::is_same_v<T, qint64>) {
                    // qint64 and int64_t can be distinct types of the same width; the cast picks
                    // the 64-bit overload without ambiguity.
                    statement.bind(index, static_cast<int64_t>(value));
                } else {
                    statement.bind(index, value);
                }
            },
            arg);
        ++index;
    }
}

}  // namespace

// ---- Row ----------------------------------------------------------------------------------

int Row::index(std::string_view column) const {
    // Filled once per Row, so later rows of the same statement search the list instead of asking
    // SQLite again.
    if (_columns.empty()) {
        const int count = _statement.getColumnCount();
        _columns.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            _columns.emplace_back(_statement.getColumnName(i), i);
        }
    }
    // The first column of that name, as SQLite's own lookup answers.
    for (const auto& [name, position] : _columns) {
        if (name == column) {
            return position;
        }
    }
    try {
        return _statement.getColumnIndex(std::string(column).c_str());  // fails with SQLite's text
    } catch (const SQLite::Exception& e) {
        throw translated(e);
    }
}

bool Row::isNull(std::string_view column) const { return _statement.isColumnNull(index(column)); }

qint64 Row::integer(std::string_view column) const {
    const auto value = optInteger(column);
    if (!value) {
        throw DatabaseError("NULL in the NOT NULL column " + std::string(column));
    }
    return *value;
}

std::optional<qint64> Row::optInteger(std::string_view column) const {
    const auto c = _statement.getColumn(index(column));
    if (c.isNull()) {
        return std::nullopt;
    }
    return c.getInt64();
}

QString Row::text(std::string_view column) const {
    auto value = optText(column);
    if (!value) {
        throw DatabaseError("NULL in the NOT NULL column " + std::string(column));
    }
    return *std::move(value);
}

std::optional<QString> Row::optText(std::string_view column) const {
    const auto c = _statement.getColumn(index(column));
    if (c.isNull()) {
        return std::nullopt;
    }
    // The text is fetched before its byte count, because fetching may convert the value and the
    // count must describe the converted form. Passing the count keeps text after an embedded NUL.
    const char* text = c.getText();
    return QString::fromUtf8(text, c.getBytes());
}

// ---- Connection ---------------------------------------------------------------------------

Connection::Connection(const QString& path, StatementTrace trace, CommitListener onCommit)
    : _trace(std::move(trace)), _onCommit(std::move(onCommit)) {
    try {
        _db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    } catch (const SQLite::Exception& e) {
        throw translated(e);
    }
    sqlite3* handle = _db->getHandle();
    if (_trace) {
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, traceStatement, &_trace);
    }
    // Called for each changed row; the set keeps a table's name once, however many of its rows
    // change.
    sqlite3_update_hook(
        handle,
        [](void* self, int, const char*, const char* table, sqlite3_int64) {
            static_cast<Connection*>(self)->_touched.insert(table);
        },
        this);
    // Also covers a rollback that SQLite starts by itself after an error, so undone changes are
    // not announced with a later commit.
    sqlite3_rollback_hook(
        handle, [](void* self) { static_cast<Connection*>(self)->_touched.clear(); }, this);
}

Connection::~Connection() {
    _cache.clear();  // statements are finalised before their connection closes
}

// SQLite turns autocommit off from BEGIN until COMMIT or ROLLBACK, so 0 means a transaction is
// open.
bool Connection::inTransaction() const { return sqlite3_get_autocommit(_db->getHandle()) == 0; }

// Inside a transaction the names stay collected. For BEGIN, a write to rules, a write to profiles
// and COMMIT, only the call after COMMIT reaches the listener, with both names. A write outside a
// transaction is its own commit and is announced at once; if it failed, its names are discarded.
void Connection::afterStatement(bool failed) {
    if (inTransaction()) {
        return;
    }
    // Emptied before the listener is called, so these names cannot be reported a second time.
    auto touched = std::exchange(_touched, {});
    if (!failed && !touched.empty() && _onCommit) {
        _onCommit(touched);
    }
}

void Connection::exec(const std::string& sql) {
    try {
        _db->exec(sql);
    } catch (const SQLite::Exception& e) {
        afterStatement(true);
        throw translated(e);
    }
    afterStatement(false);
}

// The returned statement belongs to the cache or to `oneOff`, so the caller must keep `oneOff`
// alive while using it. Equal cacheable texts share one statement: a body must not run its own
// text again through this connection while still stepping.
SQLite::Statement& Connection::prepare(const std::string& sql, std::unique_ptr<SQLite::Statement>& oneOff, bool cacheable) {
    if (!cacheable) {
        oneOff = std::make_unique<SQLite::Statement>(*_db, sql);
        return *oneOff;
    }
    auto& slot = _cache[sql];
    if (!slot) {
        try {
            slot = std::make_unique<SQLite::Statement>(*_db, sql);
        } catch (...) {
            // Removes the empty slot, so texts that fail to prepare do not pile up in the cache.
            _cache.erase(sql);
            throw;
        }
    }
    return *slot;
}

template <typename F>
auto Connection::run(const SqlStatement& statement, F&& body) -> decltype(body(std::declval<SQLite::Statement&>())) {
    std::unique_ptr<SQLite::Statement> oneOff;
    SQLite::Statement* prepared = nullptr;
    try {
        // 64 arguments still use the cache; 65 get a statement that is destroyed when this call
        // ends.
        prepared = &prepare(statement.sql, oneOff, statement.args.size() <= MAX_CACHED_PARAMETERS);
        bindAll(*prepared, statement.args);
        if constexpr (std::is_void_v<decltype(body(*prepared))>) {
            body(*prepared);
            prepared->reset();
            prepared->clearBindings();
            afterStatement(false);
        } else {
            auto result = body(*prepared);
            // The result is already taken, since a reset ends access to the row. Bindings survive
            // a reset and are cleared separately, so a cached statement keeps no old values. The
            // listener is called only after both.
            prepared->reset();
            prepared->clearBindings();
            afterStatement(false);
            return result;
        }
    } catch (const SQLite::Exception& e) {
        if (prepared != nullptr) {
            // After a failed step, reset would throw that same error again; tryReset only returns
            // it. `prepared` is still null when preparing itself failed.
            prepared->tryReset();
            prepared->clearBindings();
        }
        afterStatement(true);
        throw translated(e);
    } catch (...) {
        // Failures thrown by the body, such as a DatabaseError from a row callback, get the same
        // cleanup and pass on unchanged.
        if (prepared != nullptr) {
            prepared->tryReset();
            prepared->clearBindings();
        }
        afterStatement(true);
        throw;
    }
}

int Connection::execute(const SqlStatement& statement) {
    return run(statement, [this](SQLite::Statement& s) {
        while (s.executeStep()) {
        }
        // SQLite counts the latest INSERT, UPDATE or DELETE, without rows changed by triggers.
        // Other statements leave the previous count standing, so the answer has meaning only for
        // those three.
        return sqlite3_changes(_db->getHandle());
    });
}

void Connection::select(const SqlStatement& statement, const std::function<void(const Row&)>& onRow) {
    run(statement, [&](SQLite::Statement& s) {
        // One Row serves the whole result: it reads whatever row the statement is on, so `onRow`
        // must copy what it wants to keep.
        const Row row(s);
        while (s.executeStep()) {
            onRow(row);
        }
    });
}

std::optional<qint64> Connection::selectInteger(const SqlStatement& statement) {
    return run(statement, [](SQLite::Statement& s) -> std::optional<qint64> {
        std::optional<qint64> value;
        if (s.executeStep() && !s.isColumnNull(0)) {
            value = s.getColumn(0).getInt64();
        }
        // The value is copied before stepping on. Running to the end lets an error in a later row
        // fail the call.
        while (s.executeStep()) {
        }
        return value;
    });
}

std::optional<QString> Connection::selectText(const SqlStatement& statement) {
    return run(statement, [](SQLite::Statement& s) -> std::optional<QString> {
        std::optional<QString> value;
        if (s.executeStep() && !s.isColumnNull(0)) {
            const auto c = s.getColumn(0);
            value = QString::fromUtf8(c.getText(), c.getBytes());
        }
        while (s.executeStep()) {
        }
        return value;
    });
}

// When this joins a running transaction, nothing is committed or announced here; a failing
// statement throws out to whoever began it.
void Connection::runBatch(const Batch& batch) {
    transaction([&] {
        for (const auto& statement : batch.statements()) {
            execute(statement);
        }
    });
}

// Called while transaction handles an exception, so a failing ROLLBACK is swallowed to let the
// original one be rethrown.
void Connection::rollback() {
    if (inTransaction()) {
        try {
            _db->exec("ROLLBACK;");
        } catch (const SQLite::Exception&) {
            // SQLite may have rolled back by itself already; the original failure is what counts.
        }
    }
    _touched.clear();
}
