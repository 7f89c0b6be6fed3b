#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "models/profile.h"
#include "models/rule.h"
#include "models/script.h"
#include "providers/async_value.h"
#include "providers/cell.h"
#include "providers/container.h"
#include "providers/provider.h"

class Database;

// The cells that mirror the local database: profiles, scripts, global rules, and per profile its
// added rules, the rules it disabled and the rules in force.
//
// Contract: the settable cells change their value at once and start the matching database write
// without awaiting it; the watched query then confirms the value, and a confirming list equal
// (element by element) to the one shown tells nobody. A failed write leaves the shown value until
// the next list of the query. Without a database in the container (databaseProvider) the streams
// stay loading and the writes do nothing.

// The database the cells read and write; seeded with overrideWithValue(databaseProvider, &db).
class DatabaseCell : public Cell<Database*> {
public:
    Database* build() override { return nullptr; }
};
extern const Provider<DatabaseCell> databaseProvider;  // kept

// A stream of one watched query of the container's database.
template <typename T, typename Equality = AsyncEquality<ElementEquality>>
class QueryStreamCell : public StreamCell<std::vector<T>, ElementEquality, Equality> {
protected:
    Database* database() { return this->container().read(databaseProvider); }
};

// The settable stream cells: `current()` is the list shown, `setCurrent()` assigns one. A list
// the query read before a local change was written would undo that change on screen, so lists
// wait while a write is pending: the read that follows the last write shows the tables with it.
template <typename T>
class SettableQueryStreamCell : public QueryStreamCell<T, CarriedEquality<ElementEquality>> {
protected:
    // Runs a write of the tables, counted while it runs (defined where the cells are).
    template <typename R>
    void write(QCoro::Task<R> write);

    void onStreamValue(std::vector<T> next) override {
        if (*_pendingWrites == 0) {
            this->setCurrent(std::move(next));
        }
    }

private:
    std::shared_ptr<int> _pendingWrites = std::make_shared<int>(0);
};

// All profiles, watched (by order position, unplaced last, then by id).
class ProfilesStream final : public QueryStreamCell<Profile> {
protected:
    StreamSource<std::vector<Profile>> source() override;
};
extern const Provider<ProfilesStream> profilesStreamProvider;

// The user's profiles: the latest list of the stream (empty before its first), changed locally
// at once by the operations below.
class Profiles final : public Cell<std::vector<Profile>, ElementEquality> {
public:
    // Replaces the profile of the same id in place or appends it, its label made unique.
    void put(const Profile& profile);
    void del(qint64 id);
    // Replaces the profile of that id by the function's result; nothing for an unknown id.
    void updateProfile(qint64 id, const std::function<Profile(const Profile&)>& update);
    // Shows the list in this order and stores the positions of the profiles whose position moved.
    void reorder(std::vector<Profile> profiles);
    // Shows the list and stores it as the whole table, positions 0..n-1 in list order.
    void setAndReorder(std::vector<Profile> profiles);

protected:
    void attach() override;

private:
    Database* database() { return container().read(databaseProvider); }
    // Runs a write of the table, counted while it runs.
    template <typename T>
    void write(QCoro::Task<T> write);

    Subscription _stream;
    // Local changes not yet in the tables: the stream's lists wait until they are.
    std::shared_ptr<int> _pendingWrites = std::make_shared<int>(0);
};
extern const Provider<Profiles> profilesProvider;  // kept

class Scripts final : public SettableQueryStreamCell<Script> {
protected:
    StreamSource<std::vector<Script>> source() override;
};
extern const Provider<Scripts> scriptsProvider;  // kept

// The rules linked to no profile.
class GlobalRules final : public SettableQueryStreamCell<Rule> {
protected:
    StreamSource<std::vector<Rule>> source() override;
};
extern const Provider<GlobalRules> globalRulesProvider;

// The rules added to one profile, greatest order key first.
class ProfileAddedRules final : public SettableQueryStreamCell<Rule> {
public:
    explicit ProfileAddedRules(qint64 profileId) : _profileId(profileId) {}

    // Replaces the rule of the same id in place or puts it first, and stores it with its link.
    void put(const Rule& rule);
    void delAll(const std::set<qint64>& ruleIds);
    // The list's drag and drop: `newIndex` counts positions before the dragged rule is taken out.
    // The moved rule gets an order key between its new neighbours'.
    void order(int oldIndex, int newIndex);

protected:
    StreamSource<std::vector<Rule>> source() override;

private:
    qint64 _profileId;
};
extern const Family<qint64, ProfileAddedRules> profileAddedRulesProvider;

// The ids of the global rules one profile switched off.
class ProfileDisabledRuleIds final : public SettableQueryStreamCell<qint64> {
public:
    explicit ProfileDisabledRuleIds(qint64 profileId) : _profileId(profileId) {}

    // An id already present stays once, in place; a new one comes first.
    void put(qint64 ruleId);
    void del(qint64 ruleId);

protected:
    StreamSource<std::vector<qint64>> source() override;

private:
    qint64 _profileId;
};
extern const Family<qint64, ProfileDisabledRuleIds> profileDisabledRuleIdsProvider;

// The rules in force for one profile: the global ones it did not disable, then its own.
class AddedRuleStream final : public QueryStreamCell<Rule> {
public:
    explicit AddedRuleStream(qint64 profileId) : _profileId(profileId) {}

protected:
    StreamSource<std::vector<Rule>> source() override;

private:
    qint64 _profileId;
};
extern const Family<qint64, AddedRuleStream> addedRuleStreamProvider;

namespace DatabaseCellsRules {
// Where a dragged rule lands: `newIndex` counts positions before it is taken out.
int orderTarget(int oldIndex, int newIndex);
// The list with the item at `oldIndex` moved to orderTarget(oldIndex, newIndex).
template <typename T>
std::vector<T> moved(std::vector<T> list, int oldIndex, int newIndex) {
    T item = std::move(list[static_cast<std::size_t>(oldIndex)]);
    list.erase(list.begin() + oldIndex);
    list.insert(list.begin() + orderTarget(oldIndex, newIndex), std::move(item));
    return list;
}
}  // namespace DatabaseCellsRules
