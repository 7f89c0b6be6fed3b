/*
 * Turns a table's fixed column descriptions into SQL text: the create statement, the upsert, the
 * delete, and the one-column filters a delete takes. Each identifier taken from a description goes
 * through quoted, and each value travels as an argument matched to a "?" by position, so the order
 * of args must follow the order of the placeholders.
 */
#include "database/table_info.h"

std::string quoted(std::string_view identifier) {
    std::string out = "\"";
    for (const char c : identifier) {
        out += c;
        // An embedded quote is doubled, so a"b becomes "a""b" and cannot end the identifier early.
        if (c == '"') {
            out += '"';
        }
    }
    return out + '"';
}

namespace {

std::string placeholders(std::size_t count) {
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        out += i == 0 ? "?" : ", ?";
    }
    return out;
}

}  // namespace

std::string TableInfo::createSql() const {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(_name) + " (";
    for (const auto& column : _columns) {
        sql += quoted(column.name) + ' ' + std::string(column.sqlType) + (column.nullable ? " NULL" : " NOT NULL");
        if (!column.constraint.empty()) {
            sql += ' ' + std::string(column.constraint);
        }
        // The trailing comma is wanted, because the PRIMARY KEY clause follows the last column.
        sql += ", ";
    }
    return sql + "PRIMARY KEY (" + quoted(primaryKey().name) + "));";
}

SqlStatement TableInfo::upsert(const ColumnValues& values) const {
    std::vector<bool> present(_columns.size(), false);
    for (const auto& entry : values) {
        // at() throws std::out_of_range for a position past the table's columns, so the unchecked
        // _columns[index] below is only reached with valid positions.
        present.at(entry.first) = true;
    }
    for (std::size_t i = 0; i < _columns.size(); ++i) {
        if (_columns[i].requiredOnInsert && !present[i]) {
            throw DatabaseError("Value set of " + std::string(_name) + " lacks the required column " + std::string(_columns[i].name));
        }
    }
    SqlStatement out;
    std::string names;
    std::string updates;
    for (const auto& [index, value] : values) {
        const auto name = quoted(_columns[index].name);
        names += names.empty() ? name : ", " + name;
        // The key is what the conflict matched on, so it is left out of SET; "excluded" is
        // SQLite's name for the row the INSERT proposed.
        if (index != _primaryKey) {
            updates += (updates.empty() ? "" : ", ") + name + " = \"excluded\"." + name;
        }
        out.args.push_back(value);
    }
    const auto key = quoted(primaryKey().name);
    if (updates.empty()) {
        // An update that changes nothing still reaches the row, so RETURNING reports it.
        updates = key + " = \"excluded\"." + key;
    }
    out.sql = "INSERT INTO " + quoted(_name) + " (" + names + ") VALUES (" + placeholders(values.size()) + ") ON CONFLICT (" + key +
              ") DO UPDATE SET " + updates + " RETURNING rowid;";
    return out;
}

SqlStatement TableInfo::deleteWhere(const Filter& filter) const {
    return {"DELETE FROM " + quoted(_name) + " WHERE " + filter.sql + ";", filter.args};
}

Filter TableInfo::equals(std::size_t column, SqlValue value) const {
    return {quoted(_columns[column].name) + " = ?", {std::move(value)}};
}

Filter TableInfo::notIn(std::size_t column, std::vector<SqlValue> values) const {
    // SQLite accepts an empty list: NOT IN () holds for each row, so a delete with this filter
    // empties the table. With values in the list, a NULL column does not match.
    auto sql = quoted(_columns[column].name) + " NOT IN (" + placeholders(values.size()) + ")";
    return {std::move(sql), std::move(values)};
}

Filter TableInfo::in(std::size_t column, std::vector<SqlValue> values) const {
    auto sql = quoted(_columns[column].name) + " IN (" + placeholders(values.size()) + ")";
    return {std::move(sql), std::move(values)};
}
