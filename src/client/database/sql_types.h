#pragma once

#include <QtCore/QtGlobal>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// A value bound to a statement parameter: NULL, an integer, a real or a UTF-8 text.
using SqlValue = std::variant<std::nullptr_t, qint64, double, std::string>;

// One statement and the values of its "?" parameters, in order. Values never enter the text.
struct SqlStatement {
    std::string sql;
    std::vector<SqlValue> args;
};

// Every failure of the local database: SQLite's own errors (with its result codes), a row that
// cannot be read, a value set refused before any SQL ran, a failed or closed instance.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const std::string& what, int code = 0, int extendedCode = 0)
        : std::runtime_error(what), _code(code), _extendedCode(extendedCode) {}

    // SQLite's primary result code (19 for a constraint), 0 for failures of our own.
    int code() const { return _code; }
    int extendedCode() const { return _extendedCode; }

private:
    int _code;
    int _extendedCode;
};
