/*
 * Reads the scripts table into Script values and adds a full replacement of its rows to a caller's
 * batch, which takes effect only when the caller runs that batch.
 */
#include "database/scripts_dao.h"

namespace {

constexpr auto ALL_SCRIPTS_SQL = R"(SELECT * FROM "scripts";)";

}  // namespace

namespace ScriptsCompanionExt {

ScriptsCompanion toCompanion(const Script& script) {
    ScriptsCompanion c;
    c.id = script.id;
    c.label = script.label;
    c.lastUpdateTime = script.lastUpdateTime;
    return c;
}

}  // namespace ScriptsCompanionExt

namespace RawScriptExt {

// Positional initialisation: the values must follow the field order of Script.
Script toScript(const RawScript& raw) { return Script{raw.id, raw.label, raw.lastUpdateTime}; }

}  // namespace RawScriptExt

Selectable<Script> ScriptsDao::all() const {
    return Selectable<Script>(_database, {std::string(ScriptsTable::tableInfo().name())}, [](Connection& connection) {
        std::vector<Script> out;
        // An exception while mapping a row leaves the whole read, so no partial list is returned.
        connection.select({ALL_SCRIPTS_SQL, {}}, [&](const Row& row) { out.push_back(RawScriptExt::toScript(ScriptsTable::map(row))); });
        return out;
    });
}

void ScriptsDao::setAllWithBatch(Batch& batch, const std::vector<Script>& scripts) const {
    std::vector<ScriptsCompanion> companions;
    std::vector<SqlValue> ids;
    for (const auto& script : scripts) {
        companions.push_back(ScriptsCompanionExt::toCompanion(script));
        // Collected alongside the companions so that the delete condition excludes exactly the
        // scripts being stored.
        ids.emplace_back(script.id);
    }
    _table.setAll(batch, companions, _table.info().notIn(ScriptsTable::id, std::move(ids)));
}
