#pragma once

#include <vector>

#include "database/selectable.h"
#include "database/tables.h"
#include "models/script.h"

namespace ScriptsCompanionExt {
ScriptsCompanion toCompanion(const Script& script);
}  // namespace ScriptsCompanionExt

namespace RawScriptExt {
Script toScript(const RawScript& raw);
}  // namespace RawScriptExt

// The scripts table.
class ScriptsDao {
public:
    ScriptsDao(ScriptsTable& table, DatabaseCore& database) : _table(table), _database(database) {}

    // Every script, in the table's own order.
    Selectable<Script> all() const;
    // Adds to `batch`: every script stored, every other row deleted.
    void setAllWithBatch(Batch& batch, const std::vector<Script>& scripts) const;

private:
    ScriptsTable& _table;
    DatabaseCore& _database;
};
