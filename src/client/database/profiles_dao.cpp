/*
 * Converts between Profile values and rows of the profiles table, and builds that table's list
 * query and list writes. A read maps each row to a RawProfile and then to a Profile, inside a
 * function that is handed the connection; a write turns profiles into companions and adds them to
 * a Batch. The WithBatch methods only fill the batch they are given, so one batch can carry the
 * writes of several tables, while setAll and putAll make their own and wait for the database to
 * run it.
 */
#include "database/profiles_dao.h"

namespace {

// SQLite puts nulls first when ascending, hence NULLS LAST; the id settles ties, so (id 9, order
// 0), (id 7, null), (id 2, null) come out as 9, 2, 7.
constexpr auto ALL_PROFILES_SQL = R"(SELECT * FROM "profiles" ORDER BY "order" ASC NULLS LAST, "id" ASC;)";

}  // namespace

namespace ProfilesCompanionExt {

ProfilesCompanion toCompanion(const Profile& profile, std::optional<qint64> order) {
    ProfilesCompanion c;
    c.id = profile.id;
    c.label = profile.label;
    c.currentGroupName = profile.currentGroupName;
    c.url = profile.url;
    c.lastUpdateDate = profile.lastUpdateDate;
    c.overwriteType = profile.overwriteType;
    c.scriptId = profile.scriptId;
    c.autoUpdateDurationMillis = std::chrono::duration_cast<Millis>(profile.autoUpdateDuration).count();
    c.subscriptionInfo = profile.subscriptionInfo;
    c.autoUpdate = profile.autoUpdate;
    c.selectedMap = profile.selectedMap;
    c.unfoldSet = profile.unfoldSet;
    // Tests whether an order was given, not its value: a given 0 replaces the profile's own 5.
    c.order = order ? order : profile.order;
    return c;
}

}  // namespace ProfilesCompanionExt

namespace RawProfilExt {

Profile toProfile(RawProfile raw) {
    Profile p;
    p.id = raw.id;
    p.label = std::move(raw.label);
    p.currentGroupName = std::move(raw.currentGroupName);
    p.url = std::move(raw.url);
    p.lastUpdateDate = raw.lastUpdateDate;
    p.autoUpdateDuration = Millis{raw.autoUpdateDurationMillis};
    p.subscriptionInfo = raw.subscriptionInfo;
    p.autoUpdate = raw.autoUpdate;
    p.selectedMap = std::move(raw.selectedMap);
    p.unfoldSet = std::move(raw.unfoldSet);
    p.overwriteType = raw.overwriteType;
    p.scriptId = raw.scriptId;
    p.order = raw.order;
    return p;
}

}  // namespace RawProfilExt

Selectable<Profile> ProfilesDao::all() const {
    return Selectable<Profile>(_database, {std::string(ProfilesTable::tableInfo().name())}, [](Connection& connection) {
        std::vector<Profile> out;
        connection.select({ALL_PROFILES_SQL, {}}, [&](const Row& row) { out.push_back(RawProfilExt::toProfile(ProfilesTable::map(row))); });
        return out;
    });
}

QCoro::Task<void> ProfilesDao::setAll(std::vector<Profile> profiles) const {
    Batch batch;
    setAllWithBatch(batch, profiles);
    auto task = _database.batch(std::move(batch));
    co_await std::move(task);
}

void ProfilesDao::setAllWithBatch(Batch& batch, const std::vector<Profile>& profiles) const {
    std::vector<ProfilesCompanion> companions;
    std::vector<SqlValue> ids;
    companions.reserve(profiles.size());
    ids.reserve(profiles.size());
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        // The index overrides the profile's own order, so moving a profile within the list is
        // enough to save its new place.
        companions.push_back(ProfilesCompanionExt::toCompanion(profiles[i], static_cast<qint64>(i)));
        ids.emplace_back(profiles[i].id);
    }
    _table.setAll(batch, companions, _table.info().notIn(ProfilesTable::id, std::move(ids)));
}

QCoro::Task<void> ProfilesDao::putAll(std::vector<ProfilesCompanion> companions) const {
    Batch batch;
    putAllWithBatch(batch, companions);
    auto task = _database.batch(std::move(batch));
    co_await std::move(task);
}

void ProfilesDao::putAllWithBatch(Batch& batch, const std::vector<ProfilesCompanion>& companions) const {
    _table.putAll(batch, companions);
}
