#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/sql_types.h"
#include "database/table_info.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

// One result row. Columns are looked up by name (with a table prefix, "rules.id", in joins).
// Reading a NULL where the caller needs a value fails the row with DatabaseError.
class Row {
public:
    explicit Row(SQLite::Statement& statement) : _statement(statement) {}

    bool isNull(std::string_view column) const;
    qint64 integer(std::string_view column) const;
    std::optional<qint64> optInteger(std::string_view column) const;
    QString text(std::string_view column) const;
    std::optional<QString> optText(std::string_view column) const;

private:
    int index(std::string_view column) const;

    SQLite::Statement& _statement;
    // The statement's column names with their indexes, read on the first lookup: every value of
    // every row is looked up by name.
    mutable std::vector<std::pair<std::string, int>> _columns;
};

// The SQLite connection of one Database. Lives on, and is used only from, that database's
// worker thread. Every failure is a DatabaseError.
//
// Commits are observed: the tables whose rows a committed write changed (including changes
// made by triggers) are handed to the commit listener once per commit, after it has happened;
// a rollback hands over nothing.
class Connection {
public:
    using CommitListener = std::function<void(const std::set<std::string>& tables)>;
    using StatementTrace = std::function<void(const std::string& sql)>;

    // Opens (and creates) the file. `trace` sees the text of every statement as it starts.
    Connection(const QString& path, StatementTrace trace, CommitListener onCommit);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs statements without parameters or results (schema, pragmas).
    void exec(const std::string& sql);
    // Runs one statement; answers the number of rows it changed.
    int execute(const SqlStatement& statement);
    // Runs one query and hands each row to `onRow`.
    void select(const SqlStatement& statement, const std::function<void(const Row&)>& onRow);
    // The first column of the first row, none for no row or NULL.
    std::optional<qint64> selectInteger(const SqlStatement& statement);
    std::optional<QString> selectText(const SqlStatement& statement);

    // Runs the statements in order inside one transaction, or inside the running one.
    void runBatch(const Batch& batch);

    // Runs `work` inside a transaction: commits when it returns, rolls back and rethrows when it
    // throws. Called while a transaction runs, `work` joins it.
    template <typename F>
    auto transaction(F&& work) -> decltype(work()) {
        if (inTransaction()) {
            return work();
        }
        exec("BEGIN;");
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                exec("COMMIT;");
            } else {
                auto result = work();
                exec("COMMIT;");
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    bool inTransaction() const;

private:
    SQLite::Statement& prepare(const std::string& sql, std::unique_ptr<SQLite::Statement>& oneOff, bool cacheable);
    template <typename F>
    auto run(const SqlStatement& statement, F&& body) -> decltype(body(std::declval<SQLite::Statement&>()));
    void rollback();
    void afterStatement(bool failed);

    std::unique_ptr<SQLite::Database> _db;
    StatementTrace _trace;
    CommitListener _onCommit;
    std::set<std::string> _touched;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> _cache;
};
