/*
 * Defines the columns of the four tables and the conversions on both sides of SQL: map turns a
 * result row into a record of decoded values, toColumns turns a value set into position and value
 * pairs for TableInfo::upsert, and text prints a value set. Column positions tie these together:
 * each Column enumerator in tables.h indexes the matching array here, so an entry added, removed
 * or moved in one must be changed in the other too. The arrays have static storage, because each
 * TableInfo keeps only views of them.
 */
#include "database/tables.h"

namespace {

// Column definitions, in the order of the tables in the file.
constexpr ColumnInfo PROFILES_COLUMNS[] = {
    {"id", "INTEGER", false, "", false},
    {"label", "TEXT", false, "", true},
    {"current_group_name", "TEXT", true, "", false},
    {"url", "TEXT", false, "", true},
    {"last_update_date", "INTEGER", true, "", false},
    {"overwrite_type", "TEXT", false, "", true},
    {"script_id", "INTEGER", true, "", false},
    {"auto_update_duration_millis", "INTEGER", false, "", true},
    {"subscription_info", "TEXT", true, "", false},
    {"auto_update", "INTEGER", false, "CHECK (\"auto_update\" IN (0, 1))", true},
    {"selected_map", "TEXT", false, "", true},
    {"unfold_set", "TEXT", false, "", true},
    {"order", "INTEGER", true, "", false},
};

// Only id may be absent on insert: it is the INTEGER primary key, so SQLite assigns it when no
// value is given. The id of profiles and of rules works the same way.
constexpr ColumnInfo SCRIPTS_COLUMNS[] = {
    {"id", "INTEGER", false, "", false},
    {"label", "TEXT", false, "", true},
    {"last_update_time", "INTEGER", false, "", true},
};

constexpr ColumnInfo RULES_COLUMNS[] = {
    {"id", "INTEGER", false, "", false},
    {"value", "TEXT", false, "", true},
};

// The key here is a text, which SQLite does not generate, so id is required on insert. The
// cascades delete a link along with its profile or rule, provided the connection has SQLite's
// foreign key enforcement on; a link with a NULL profile_id is untouched by profile deletions.
constexpr ColumnInfo PROFILE_RULE_LINKS_COLUMNS[] = {
    {"id", "TEXT", false, "", true},
    {"profile_id", "INTEGER", true, "REFERENCES profiles (id) ON DELETE CASCADE", false},
    {"rule_id", "INTEGER", false, "REFERENCES rules (id) ON DELETE CASCADE", true},
    {"scene", "TEXT", true, "", false},
    {"order", "TEXT", true, "", false},
};

// Gives Name(a: x, b: y). The array type itself is deduced, since the number of entries differs by
// table.
template <typename Entries>
QString companionText(const char* name, const Entries& entries) {
    QString out = QString::fromLatin1(name) + u'(';
    bool first = true;
    for (const auto& [entryName, text] : entries) {
        out += (first ? QString() : QStringLiteral(", ")) + QString::fromLatin1(entryName) + QStringLiteral(": ") + text;
        first = false;
    }
    return out + u')';
}

}  // namespace

// An empty prefix gives the bare column name, which lets map read a single-table row by default.
std::string prefixed(std::string_view prefix, std::string_view column) {
    return prefix.empty() ? std::string(column) : std::string(prefix) + '.' + std::string(column);
}

// ---- profiles -------------------------------------------------------------------------------

const TableInfo& ProfilesTable::tableInfo() {
    // Built once, on the first call, and kept until the program ends, since TableObject stores a
    // pointer to it. Here id is the Column enumerator, 0, the position of the primary key.
    static const TableInfo info("profiles", PROFILES_COLUMNS, id);
    return info;
}

RawProfile ProfilesTable::map(const Row& row, std::string_view prefix) {
    // Finds the SQL name by position: currentGroupName is 2, which gives "current_group_name", or
    // "profiles.current_group_name" with the prefix "profiles".
    const auto column = [&](Column c) { return prefixed(prefix, PROFILES_COLUMNS[c].name); };
    RawProfile raw;
    raw.id = row.integer(column(id));
    raw.label = row.text(column(label));
    // Nullable columns are read with the opt accessors and NOT NULL ones with the plain accessors,
    // so a change of nullability in PROFILES_COLUMNS needs the matching change here.
    raw.currentGroupName = row.optText(column(currentGroupName));
    raw.url = row.text(column(url));
    if (const auto seconds = row.optInteger(column(lastUpdateDate))) {
        raw.lastUpdateDate = sql::decodeDateTime(*seconds);
    }
    raw.overwriteType = sql::decodeEnum<OverwriteType>(row.text(column(overwriteType)));
    raw.scriptId = row.optInteger(column(scriptId));
    raw.autoUpdateDurationMillis = row.integer(column(autoUpdateDurationMillis));
    // Unlike the date above, a NULL is handed to the converter as an empty optional, so the
    // converter decides what it becomes.
    raw.subscriptionInfo = SubscriptionInfoConverter::fromSql(row.optText(column(subscriptionInfo)));
    raw.autoUpdate = sql::decodeBool(row.integer(column(autoUpdate)));
    raw.selectedMap = StringMapConverter::fromSql(row.text(column(selectedMap)));
    raw.unfoldSet = StringSetConverter::fromSql(row.text(column(unfoldSet)));
    raw.order = row.optInteger(column(order));
    return raw;
}

// Inside the companion a bare name is the field, so the column position needs the ProfilesTable::
// qualifier. Each line must pair a position with its own field: upsert sees only the position, so
// a mismatch would bind the value to another column.
ColumnValues ProfilesCompanion::toColumns() const {
    ColumnValues out;
    addIfPresent(out, ProfilesTable::id, id);
    addIfPresent(out, ProfilesTable::label, label);
    addIfPresent(out, ProfilesTable::currentGroupName, currentGroupName);
    addIfPresent(out, ProfilesTable::url, url);
    addIfPresent(out, ProfilesTable::lastUpdateDate, lastUpdateDate);
    addIfPresent(out, ProfilesTable::overwriteType, overwriteType);
    addIfPresent(out, ProfilesTable::scriptId, scriptId);
    addIfPresent(out, ProfilesTable::autoUpdateDurationMillis, autoUpdateDurationMillis);
    addIfPresent(out, ProfilesTable::subscriptionInfo, subscriptionInfo);
    addIfPresent(out, ProfilesTable::autoUpdate, autoUpdate);
    addIfPresent(out, ProfilesTable::selectedMap, selectedMap);
    addIfPresent(out, ProfilesTable::unfoldSet, unfoldSet);
    addIfPresent(out, ProfilesTable::order, order);
    return out;
}

// Entry names are the C++ field names, not the SQL ones, and every field gets an entry, whatever
// valueText shows for it.
QString ProfilesCompanion::text() const {
    const std::pair<const char*, QString> entries[] = {
        {"id", valueText(id)},
        {"label", valueText(label)},
        {"currentGroupName", valueText(currentGroupName)},
        {"url", valueText(url)},
        {"lastUpdateDate", valueText(lastUpdateDate)},
        {"overwriteType", valueText(overwriteType)},
        {"scriptId", valueText(scriptId)},
        {"autoUpdateDurationMillis", valueText(autoUpdateDurationMillis)},
        {"subscriptionInfo", valueText(subscriptionInfo)},
        {"autoUpdate", valueText(autoUpdate)},
        {"selectedMap", valueText(selectedMap)},
        {"unfoldSet", valueText(unfoldSet)},
        {"order", valueText(order)},
    };
    return companionText("ProfilesCompanion", entries);
}

// ---- scripts --------------------------------------------------------------------------------

const TableInfo& ScriptsTable::tableInfo() {
    static const TableInfo info("scripts", SCRIPTS_COLUMNS, id);
    return info;
}

RawScript ScriptsTable::map(const Row& row, std::string_view prefix) {
    const auto column = [&](Column c) { return prefixed(prefix, SCRIPTS_COLUMNS[c].name); };
    // Aggregate initialisation goes by position, so these three values must stay in the
    // declaration order of RawScript.
    return RawScript{row.integer(column(id)), row.text(column(label)), sql::decodeDateTime(row.integer(column(lastUpdateTime)))};
}

ColumnValues ScriptsCompanion::toColumns() const {
    ColumnValues out;
    addIfPresent(out, ScriptsTable::id, id);
    addIfPresent(out, ScriptsTable::label, label);
    addIfPresent(out, ScriptsTable::lastUpdateTime, lastUpdateTime);
    return out;
}

QString ScriptsCompanion::text() const {
    const std::pair<const char*, QString> entries[] = {
        {"id", valueText(id)}, {"label", valueText(label)}, {"lastUpdateTime", valueText(lastUpdateTime)}};
    return companionText("ScriptsCompanion", entries);
}

// ---- rules ----------------------------------------------------------------------------------

const TableInfo& RulesTable::tableInfo() {
    static const TableInfo info("rules", RULES_COLUMNS, id);
    return info;
}

RawRule RulesTable::map(const Row& row, std::string_view prefix) {
    return RawRule{row.integer(prefixed(prefix, RULES_COLUMNS[id].name)), row.text(prefixed(prefix, RULES_COLUMNS[value].name))};
}

// With id 5 and value "a" present, this yields positions 0 and 1; upsert binds both but on a
// conflict updates only "value".
ColumnValues RulesCompanion::toColumns() const {
    ColumnValues out;
    addIfPresent(out, RulesTable::id, id);
    addIfPresent(out, RulesTable::value, value);
    return out;
}

QString RulesCompanion::text() const {
    const std::pair<const char*, QString> entries[] = {{"id", valueText(id)}, {"value", valueText(value)}};
    return companionText("RulesCompanion", entries);
}

// ---- profile_rule_mapping -------------------------------------------------------------------

const TableInfo& ProfileRuleLinksTable::tableInfo() {
    static const TableInfo info("profile_rule_mapping", PROFILE_RULE_LINKS_COLUMNS, id);
    return info;
}

RawProfileRuleLink ProfileRuleLinksTable::map(const Row& row, std::string_view prefix) {
    const auto column = [&](Column c) { return prefixed(prefix, PROFILE_RULE_LINKS_COLUMNS[c].name); };
    RawProfileRuleLink raw;
    raw.id = row.text(column(id));
    raw.profileId = row.optInteger(column(profileId));
    raw.ruleId = row.integer(column(ruleId));
    // A NULL scene skips the decoding, which takes a text, and leaves raw.scene empty.
    if (const auto name = row.optText(column(scene))) {
        raw.scene = sql::decodeEnum<RuleScene>(*name);
    }
    raw.order = row.optText(column(order));
    return raw;
}

// rowid is not passed on, as it has no Column position: setting it changes text() and equality,
// but not the statement.
ColumnValues ProfileRuleLinksCompanion::toColumns() const {
    ColumnValues out;
    addIfPresent(out, ProfileRuleLinksTable::id, id);
    addIfPresent(out, ProfileRuleLinksTable::profileId, profileId);
    addIfPresent(out, ProfileRuleLinksTable::ruleId, ruleId);
    addIfPresent(out, ProfileRuleLinksTable::scene, scene);
    addIfPresent(out, ProfileRuleLinksTable::order, order);
    return out;
}

QString ProfileRuleLinksCompanion::text() const {
    const std::pair<const char*, QString> entries[] = {
        {"id", valueText(id)},   {"profileId", valueText(profileId)}, {"ruleId", valueText(ruleId)},
        {"scene", valueText(scene)}, {"order", valueText(order)},     {"rowid", valueText(rowid)}};
    return companionText("ProfileRuleLinksCompanion", entries);
}
