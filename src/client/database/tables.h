/*
 * Gives each of the four tables the same trio: a Raw record for a row that was read, a Companion
 * for a row to be written, and a table class that ties both to the table's description. Reads go
 * from a Row through map to the Raw record; writes go from a Companion through toColumns to the
 * statements of TableObject. The Schema specialisations at the end list the names and fields of
 * the Raw records, with date-times written as milliseconds.
 */
#pragma once

#include <QtCore/QString>

#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/record.h"
#include "database/connection.h"
#include "database/converters.h"
#include "database/table_object.h"
#include "enum/profile_enums.h"
#include "enum/setting_enums.h"
#include "models/subscription_info.h"

// The four tables of the local database: their row records (decoded values, one field per
// column in column order), their value sets (the insert and update form: one entry per column,
// absent or present) and their table objects.

// ---- profiles -------------------------------------------------------------------------------

struct RawProfile {
    qint64 id = 0;
    QString label;
    // An empty optional stands for NULL in the column; the plain fields belong to NOT NULL
    // columns.
    std::optional<QString> currentGroupName;
    QString url;
    std::optional<WallTime> lastUpdateDate;
    OverwriteType overwriteType = OverwriteType::standard;
    std::optional<qint64> scriptId;
    qint64 autoUpdateDurationMillis = 0;
    std::optional<SubscriptionInfo> subscriptionInfo;
    bool autoUpdate = true;
    OrderedMap<QString, QString> selectedMap;
    OrderedSet<QString> unfoldSet;
    std::optional<qint64> order;
    bool operator==(const RawProfile&) const = default;
};

struct ProfilesCompanion {
    // May stay absent on insert, when SQLite assigns the id. put then answers the new id, because
    // an INTEGER primary key and the row id are the same value.
    Value<qint64> id;
    Value<QString> label;
    // There are two levels of absence: an absent Value leaves the column out of the statement,
    // while a present one holding nullopt writes NULL. On a conflict the first keeps the stored
    // group name and the second clears it.
    Value<std::optional<QString>> currentGroupName;
    Value<QString> url;
    Value<std::optional<WallTime>> lastUpdateDate;
    Value<OverwriteType> overwriteType;
    Value<std::optional<qint64>> scriptId;
    Value<qint64> autoUpdateDurationMillis;
    Value<std::optional<SubscriptionInfo>> subscriptionInfo;
    Value<bool> autoUpdate;
    Value<OrderedMap<QString, QString>> selectedMap;
    Value<OrderedSet<QString>> unfoldSet;
    Value<std::optional<qint64>> order;
    bool operator==(const ProfilesCompanion&) const = default;

    ColumnValues toColumns() const;
    QString text() const;
};

class ProfilesTable : public TableObject<ProfilesCompanion> {
public:
    // Positions in PROFILES_COLUMNS, counted from 0: autoUpdate is 9, the entry "auto_update". The
    // order must match that array. The enum is unscoped, so an enumerator converts to the
    // std::size_t that TableInfo expects.
    enum Column : std::size_t {
        id,
        label,
        currentGroupName,
        url,
        lastUpdateDate,
        overwriteType,
        scriptId,
        autoUpdateDurationMillis,
        subscriptionInfo,
        autoUpdate,
        selectedMap,
        unfoldSet,
        order,
    };

    // tableInfo is static, so it can be called before the object exists. The base keeps a pointer
    // to the database, which must outlive this table.
    explicit ProfilesTable(DatabaseCore& database) : TableObject(tableInfo(), database) {}
    static const TableInfo& tableInfo();
    // Reads a result row; throws DatabaseError for a value of the wrong shape.
    static RawProfile map(const Row& row, std::string_view prefix = {});
};

// ---- scripts --------------------------------------------------------------------------------

struct RawScript {
    qint64 id = 0;
    QString label;
    WallTime lastUpdateTime{};
    bool operator==(const RawScript&) const = default;
};

struct ScriptsCompanion {
    Value<qint64> id;
    Value<QString> label;
    Value<WallTime> lastUpdateTime;
    bool operator==(const ScriptsCompanion&) const = default;

    ColumnValues toColumns() const;
    QString text() const;
};

class ScriptsTable : public TableObject<ScriptsCompanion> {
public:
    // Positions in SCRIPTS_COLUMNS. A new column needs an entry here, in that array, in both
    // structs, in map, toColumns and text, and in the Schema.
    enum Column : std::size_t { id, label, lastUpdateTime };

    explicit ScriptsTable(DatabaseCore& database) : TableObject(tableInfo(), database) {}
    static const TableInfo& tableInfo();
    static RawScript map(const Row& row, std::string_view prefix = {});
};

// ---- rules ----------------------------------------------------------------------------------

struct RawRule {
    qint64 id = 0;
    QString value;
    bool operator==(const RawRule&) const = default;
};

struct RulesCompanion {
    // An id that is already stored makes put update that rule's text instead of adding a row.
    Value<qint64> id;
    Value<QString> value;
    bool operator==(const RulesCompanion&) const = default;

    ColumnValues toColumns() const;
    QString text() const;
};

class RulesTable : public TableObject<RulesCompanion> {
public:
    enum Column : std::size_t { id, value };

    explicit RulesTable(DatabaseCore& database) : TableObject(tableInfo(), database) {}
    static const TableInfo& tableInfo();
    static RawRule map(const Row& row, std::string_view prefix = {});
};

// ---- profile_rule_mapping -------------------------------------------------------------------

struct RawProfileRuleLink {
    // The link's key (ProfileRuleLinkExt::key).
    QString id;
    // Empty for a link that names no profile; SQLite does not check a NULL against the REFERENCES
    // clause.
    std::optional<qint64> profileId;
    qint64 ruleId = 0;
    std::optional<RuleScene> scene;
    std::optional<QString> order;
    bool operator==(const RawProfileRuleLink&) const = default;
};

struct ProfileRuleLinksCompanion {
    Value<QString> id;
    Value<std::optional<qint64>> profileId;
    Value<qint64> ruleId;
    Value<std::optional<RuleScene>> scene;
    Value<std::optional<QString>> order;
    // SQLite's own row id; the client always leaves it absent.
    Value<qint64> rowid;
    bool operator==(const ProfileRuleLinksCompanion&) const = default;

    ColumnValues toColumns() const;
    QString text() const;
};

class ProfileRuleLinksTable : public TableObject<ProfileRuleLinksCompanion> {
public:
    // id is the primary key, so put with the key of a stored link updates that link. The answer is
    // SQLite's row id, a number separate from this text id.
    enum Column : std::size_t { id, profileId, ruleId, scene, order };

    explicit ProfileRuleLinksTable(DatabaseCore& database) : TableObject(tableInfo(), database) {}
    static const TableInfo& tableInfo();
    static RawProfileRuleLink map(const Row& row, std::string_view prefix = {});
};

// ---- text forms of the row records ----------------------------------------------------------

namespace detail {
// Row records show date-times as milliseconds since the epoch in their JSON form.
inline Json millisJson(const std::optional<WallTime>& time) {
    // duration_cast drops what is finer than a millisecond: 1.5009 s past the epoch gives 1500. An
    // empty time becomes JSON null rather than 0, which would be the epoch itself.
    return time ? Json(std::chrono::duration_cast<Millis>(time->time_since_epoch()).count()) : Json(nullptr);
}
}  // namespace detail

// The names follow the C++ fields, not the SQL columns, and each is paired with a member pointer.
// A field added to RawProfile is not listed until it gets an entry here.
template <>
struct record::Schema<RawProfile> {
    static constexpr std::string_view name = "RawProfile";
    static const auto& fields() {
        static const auto f = std::tuple{
            field("id", &RawProfile::id),
            field("label", &RawProfile::label),
            field("currentGroupName", &RawProfile::currentGroupName),
            field("url", &RawProfile::url),
            field("lastUpdateDate", &RawProfile::lastUpdateDate).writeWith(detail::millisJson),
            field("overwriteType", &RawProfile::overwriteType),
            field("scriptId", &RawProfile::scriptId),
            field("autoUpdateDurationMillis", &RawProfile::autoUpdateDurationMillis),
            field("subscriptionInfo", &RawProfile::subscriptionInfo),
            field("autoUpdate", &RawProfile::autoUpdate),
            field("selectedMap", &RawProfile::selectedMap),
            field("unfoldSet", &RawProfile::unfoldSet),
            field("order", &RawProfile::order),
        };
        return f;
    }
};

template <>
struct record::Schema<RawScript> {
    static constexpr std::string_view name = "RawScript";
    static const auto& fields() {
        // lastUpdateTime is not optional, so the lambda takes a WallTime and lets it convert to
        // the optional that millisJson expects; the null branch is never taken for scripts.
        static const auto f = std::tuple{
            field("id", &RawScript::id), field("label", &RawScript::label),
            field("lastUpdateTime", &RawScript::lastUpdateTime).writeWith([](const WallTime& t) { return detail::millisJson(t); })};
        return f;
    }
};

template <>
struct record::Schema<RawRule> {
    static constexpr std::string_view name = "RawRule";
    static const auto& fields() {
        static const auto f = std::tuple{field("id", &RawRule::id), field("value", &RawRule::value)};
        return f;
    }
};

// SQLite's row id is not part of this record, so a link read through map does not carry it.
template <>
struct record::Schema<RawProfileRuleLink> {
    static constexpr std::string_view name = "RawProfileRuleLink";
    static const auto& fields() {
        static const auto f = std::tuple{field("id", &RawProfileRuleLink::id), field("profileId", &RawProfileRuleLink::profileId),
                                         field("ruleId", &RawProfileRuleLink::ruleId), field("scene", &RawProfileRuleLink::scene),
                                         field("order", &RawProfileRuleLink::order)};
        return f;
    }
};
