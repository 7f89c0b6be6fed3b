#pragma once

#include <vector>

#include <qcoro/qcorotask.h>

#include "database/database_core.h"
#include "database/table_info.h"

// A table of a database with the three operations every table offers. `Companion` is the
// table's value set: which columns a write sets, and to what.
template <typename Companion>
class TableObject {
public:
    TableObject(const TableInfo& info, DatabaseCore& database) : _info(&info), _database(&database) {}

    const TableInfo& info() const { return *_info; }

    // Inserts the row or, when one with the same primary key exists, updates its present columns
    // in place; answers the stored row's own row id. A value set that lacks a column required on
    // insert is refused (DatabaseError) before any SQL runs, even when the row exists.
    QCoro::Task<qint64> put(Companion companion) const {
        auto job = [statement = _info->upsert(companion.toColumns())](Connection& connection) {
            return connection.selectInteger(statement).value_or(0);
        };
        auto task = _database->run(std::move(job));
        co_return co_await std::move(task);
    }

    // Adds one insert-or-update per value set, in order, then one delete of the rows matching
    // `filter`, to `batch`. Refuses (DatabaseError) before adding anything when a value set
    // lacks a required column.
    void setAll(Batch& batch, const std::vector<Companion>& companions, const Filter& filter) const {
        putAll(batch, companions);
        batch.add(_info->deleteWhere(filter));
    }

    // Adds one insert-or-update per value set, in order, to `batch`.
    void putAll(Batch& batch, const std::vector<Companion>& companions) const {
        std::vector<SqlStatement> statements;
        statements.reserve(companions.size());
        for (const auto& companion : companions) {
            statements.push_back(_info->upsert(companion.toColumns()));
        }
        for (auto& statement : statements) {
            batch.add(std::move(statement));
        }
    }

    // Deletes the rows matching `filter`; answers how many.
    QCoro::Task<int> remove(Filter filter) const {
        auto job = [statement = _info->deleteWhere(filter)](Connection& connection) { return connection.execute(statement); };
        auto task = _database->run(std::move(job));
        co_return co_await std::move(task);
    }

    bool operator==(const TableObject& other) const { return *_info == *other._info; }

protected:
    const TableInfo* _info;
    DatabaseCore* _database;
};

// The name of a column in a result row, with the table prefix of a join ("rules.id").
std::string prefixed(std::string_view prefix, std::string_view column);
