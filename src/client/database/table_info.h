#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/sql_types.h"

// The shape of one table: its columns in order, its primary key, and the statements built from
// them. Identifiers come only from these fixed descriptions; every value is a bound parameter.

struct ColumnInfo {
    std::string_view name;        // "current_group_name"
    std::string_view sqlType;     // "INTEGER", "TEXT"
    bool nullable = false;
    std::string_view constraint;  // written after NULL/NOT NULL; empty for none
    bool requiredOnInsert = false;
};

// Present columns of a value set: the column's position in its table and the encoded value.
using ColumnValues = std::vector<std::pair<std::size_t, SqlValue>>;

// A condition on a table's columns, with its values as parameters.
struct Filter {
    std::string sql;
    std::vector<SqlValue> args;
};

// Write statements collected on the event loop and run on the worker in one transaction, or
// inside the transaction that is running when the batch runs.
class Batch {
public:
    void add(SqlStatement statement) { _statements.push_back(std::move(statement)); }
    const std::vector<SqlStatement>& statements() const { return _statements; }
    bool empty() const { return _statements.empty(); }

private:
    std::vector<SqlStatement> _statements;
};

class TableInfo {
public:
    TableInfo(std::string_view name, std::span<const ColumnInfo> columns, std::size_t primaryKey)
        : _name(name), _columns(columns), _primaryKey(primaryKey) {}

    // The SQL name, also the schema entity's name.
    std::string_view name() const { return _name; }
    std::span<const ColumnInfo> columns() const { return _columns; }
    const ColumnInfo& column(std::size_t index) const { return _columns[index]; }
    const ColumnInfo& primaryKey() const { return _columns[_primaryKey]; }

    // "CREATE TABLE IF NOT EXISTS ..." with every column and the primary key.
    std::string createSql() const;

    // One INSERT ... ON CONFLICT on the primary key DO UPDATE of the present columns, answering
    // the stored row's own row id. Refuses a value set that lacks a column required on insert.
    SqlStatement upsert(const ColumnValues& values) const;
    // One DELETE of the rows that match `filter`.
    SqlStatement deleteWhere(const Filter& filter) const;

    // Filters on one column.
    Filter equals(std::size_t column, SqlValue value) const;
    Filter notIn(std::size_t column, std::vector<SqlValue> values) const;
    Filter in(std::size_t column, std::vector<SqlValue> values) const;

    bool operator==(const TableInfo& other) const { return _name == other._name; }

private:
    std::string_view _name;
    std::span<const ColumnInfo> _columns;
    std::size_t _primaryKey;
};

// An identifier in double quotes.
std::string quoted(std::string_view identifier);
