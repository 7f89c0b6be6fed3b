#pragma once

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "database/selectable.h"
#include "database/tables.h"
#include "models/profile.h"

namespace ProfilesCompanionExt {
// All thirteen entries present (nulls as null, so writing it clears those columns); `order` is
// the given one, else the profile's own. The interval is stored in whole milliseconds.
ProfilesCompanion toCompanion(const Profile& profile, std::optional<qint64> order = std::nullopt);
}  // namespace ProfilesCompanionExt

namespace RawProfilExt {
Profile toProfile(RawProfile raw);
}  // namespace RawProfilExt

// The profiles table: the list query and the writes that replace or merge the list.
class ProfilesDao {
public:
    explicit ProfilesDao(ProfilesTable& table, DatabaseCore& database) : _table(table), _database(database) {}

    // Every profile, by order ascending (profiles without one last), then by id ascending. A row
    // that cannot be read fails the whole result.
    Selectable<Profile> all() const;

    // In one batch: every profile stored with its position in the list as its order, and every
    // other row deleted.
    QCoro::Task<void> setAll(std::vector<Profile> profiles) const;
    void setAllWithBatch(Batch& batch, const std::vector<Profile>& profiles) const;

    // In one batch: one insert-or-update per value set; nothing is deleted.
    QCoro::Task<void> putAll(std::vector<ProfilesCompanion> companions) const;
    void putAllWithBatch(Batch& batch, const std::vector<ProfilesCompanion>& companions) const;

private:
    ProfilesTable& _table;
    DatabaseCore& _database;
};
