/*
 * Holds the CREATE statements and brings a newly opened connection to the current schema version.
 * The timeout comes first so that the later steps already wait for locks.
 */
#include "database/schema.h"

#include "database/connection.h"
#include "database/tables.h"

namespace {

// A lock held by another connection is waited for this long before a statement fails.
constexpr auto BUSY_TIMEOUT_PRAGMA = "PRAGMA busy_timeout = 15000;";

}  // namespace

namespace schema {

const std::vector<Entity>& allSchemaEntities() {
    // Built once, on the first call. The index stays after its table, since SQLite cannot index a
    // table that does not exist yet.
    static const std::vector<Entity> entities = {
        {"profiles", ProfilesTable::tableInfo().createSql()},
        {"scripts", ScriptsTable::tableInfo().createSql()},
        {"rules", RulesTable::tableInfo().createSql()},
        {"profile_rule_mapping", ProfileRuleLinksTable::tableInfo().createSql()},
        // Serves the link lookups by profile and scene.
        {"idx_profile_scene_order",
         "CREATE INDEX IF NOT EXISTS \"idx_profile_scene_order\" ON \"profile_rule_mapping\" (\"profile_id\", \"scene\", \"order\");"},
    };
    return entities;
}

void setUpConnection(Connection& connection) {
    connection.exec(BUSY_TIMEOUT_PRAGMA);
    const QString journalMode = connection.selectText({"PRAGMA journal_mode;", {}}).value_or(QString()).toLower();
    if (journalMode != QStringLiteral("wal")) {
        // Runs outside the transaction below because SQLite cannot switch to WAL inside one. The
        // mode persists in the file, so later opens skip this.
        connection.exec("PRAGMA journal_mode = WAL;");
    }
    const qint64 version = connection.selectInteger({"PRAGMA user_version;", {}}).value_or(0);
    if (version == VERSION) {
        return;
    }
    if (version != 0) {
        throw DatabaseError("Unsupported database schema version " + std::to_string(version));
    }
    // user_version is transactional too: a failed creation leaves it at 0 and the next open starts
    // over.
    connection.transaction([&] {
        for (const auto& entity : allSchemaEntities()) {
            connection.exec(entity.createSql);
        }
        connection.exec("PRAGMA user_version = " + std::to_string(VERSION) + ";");
    });
}

}  // namespace schema
