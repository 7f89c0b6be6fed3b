#pragma once

#include <string>
#include <vector>

class Connection;

// The schema of the local database, version 1, kept in SQLite's user_version.
namespace schema {

inline constexpr int VERSION = 1;

struct Entity {
    std::string name;
    std::string createSql;  // "CREATE ... IF NOT EXISTS ...;"
};

// In creation order: the tables profiles, scripts, rules, profile_rule_mapping, then the index
// idx_profile_scene_order.
const std::vector<Entity>& allSchemaEntities();

// Sets up a freshly opened connection of the client's own file: busy timeout 15000 ms, WAL
// journal (switched on only when not on yet), then the version check: 0 creates every entity
// and sets version 1, 1 is current, anything else throws DatabaseError. No other pragma.
void setUpConnection(Connection& connection);

}  // namespace schema
