/*
 * Mirrors database tables in observable cells and writes local changes back. A change is shown
 * first, then its write runs detached through write(), which counts it in _pendingWrites; a list
 * from the watched query is taken only while that count is zero. The streams come from
 * watchQuery(), which turns a query's rows into a cell's list. Profiles listens to a separate
 * stream cell, while the script and rule cells are streams themselves.
 */
#include "providers/database_cells.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <qcoro/qcorotask.h>

#include "common/async/detached.h"
#include "common/failure_text.h"
#include "common/indexing.h"
#include "database/database.h"
#include "models/profiles_ext.h"

namespace {
// A write that fails leaves the shown value: the watched query shows the tables as they are.
template <typename T>
QCoro::Task<void> writeInBackground(QCoro::Task<T> write) {
    // Nothing awaits a background write, so the exception ends here; this also lets countedWrite()
    // go on to lower its count.
    try {
        co_await std::move(write);
    } catch (const std::exception&) {
    }
}

// The same, counted in `pending` until it ends (fails included).
template <typename T>
QCoro::Task<void> countedWrite(QCoro::Task<T> write, std::shared_ptr<int> pending) {
    // The count is shared and not a reference into the cell, so a write that ends after its cell
    // was dropped still has a valid counter to lower.
    ++*pending;
    co_await writeInBackground(std::move(write));
    --*pending;
}

// A stream over one watched query; `map` turns its rows into the cell's list.
template <typename Row, typename T = Row>
StreamSource<std::vector<T>> watchQuery(Database* database, std::function<Selectable<Row>(Database&)> query,
                                        std::function<T(const Row&)> map = [](const Row& row) { return row; }) {
    // The closure runs when the stream is opened, after watchQuery() has returned, so it owns
    // copies of the query and the mapping.
    return {[database, query, map](std::function<void(std::vector<T>)> onValue, std::function<void(QString)> onError) {
        if (database == nullptr) {
            return Subscription();
        }
        auto onRows = [onValue, map](std::vector<Row> rows) {
            std::vector<T> list;
            list.reserve(rows.size());
            std::transform(rows.begin(), rows.end(), std::back_inserter(list), map);
            onValue(std::move(list));
        };
        std::shared_ptr<DatabaseCore::WatchHandle> handle =
            query(*database).watch(std::move(onRows), [onError](std::exception_ptr error) { onError(failureText(error)); });
        return Subscription([handle]() mutable { handle.reset(); });
    }};
}
}  // namespace

// As this template is defined here, only cells with their operations in this source file can use
// write().
template <typename T>
template <typename R>
void SettableQueryStreamCell<T>::write(QCoro::Task<R> write) {
    detached(countedWrite(std::move(write), _pendingWrites));
}

const Provider<DatabaseCell> databaseProvider = makeProvider<DatabaseCell>(QStringLiteral("databaseProvider"), CellLifetime::kept);

// ---- profiles ---------------------------------------------------------------------------------

StreamSource<std::vector<Profile>> ProfilesStream::source() {
    return watchQuery<Profile>(database(), [](Database& db) { return db.profilesDao().all(); });
}

const Provider<ProfilesStream> profilesStreamProvider = makeProvider<ProfilesStream>(QStringLiteral("profilesStreamProvider"));

// Runs after the cell has been seeded, as the last step of its making in the container. It listens
// first, which creates the stream cell and keeps it observed, and then takes the value that cell
// already holds; a stream still loading has none, and the list stays as it is.
void Profiles::attach() {
    // Weak, since the listener lasts as long as the subscription this cell owns: a shared pointer
    // there would make the cell keep itself alive.
    std::weak_ptr<CellNode> weak = weak_from_this();
    auto take = [weak](const AsyncValue<std::vector<Profile>>& next) {
        auto self = std::static_pointer_cast<Profiles>(weak.lock());
        // A list read before a local change still being written would undo that change on
        // screen: the read that follows the last write shows the tables with it.
        if (self && next.value && *self->_pendingWrites == 0) {
            self->setValue(*next.value);
        }
    };
    _stream = container().listen(profilesStreamProvider,
                                 [take](const AsyncValue<std::vector<Profile>>&, const AsyncValue<std::vector<Profile>>& next) {
                                     take(next);
                                 });
    take(container().read(profilesStreamProvider));
}

template <typename T>
void Profiles::write(QCoro::Task<T> write) {
    detached(countedWrite(std::move(write), _pendingWrites));
}

void Profiles::put(const Profile& profile) {
    // The helper may change the label, so the profile it returns is stored and not the argument;
    // otherwise the confirming list would differ from the one shown.
    auto [list, stored] = ProfilesExt::copyAndAddProfile(value(), profile);
    setValue(std::move(list));
    if (Database* db = database()) {
        write(db->profiles.put(ProfilesCompanionExt::toCompanion(stored)));
    }
}

void Profiles::del(qint64 id) {
    std::vector<Profile> list = value();
    std::erase_if(list, [id](const Profile& p) { return p.id == id; });
    setValue(std::move(list));
    if (Database* db = database()) {
        write(db->profiles.remove(ProfilesTable::tableInfo().equals(ProfilesTable::id, SqlValue{id})));
    }
}

void Profiles::updateProfile(qint64 id, const std::function<Profile(const Profile&)>& update) {
    std::vector<Profile> list = value();
    auto found = std::find_if(list.begin(), list.end(), [id](const Profile& p) { return p.id == id; });
    if (found == list.end()) {
        return;
    }
    *found = update(*found);
    // Copied before the list is moved into setValue(), after which `found` must not be used.
    Profile stored = *found;
    setValue(std::move(list));
    if (Database* db = database()) {
        write(db->profiles.put(ProfilesCompanionExt::toCompanion(stored)));
    }
}

void Profiles::reorder(std::vector<Profile> profiles) {
    std::vector<ProfilesCompanion> moved;
    // Collects just the rows whose position is off. With A, B, C at 0, 1, 2 and the new order B,
    // A, C, B goes to 0 and A to 1, while C keeps 2 and is not written.
    for (std::size_t index = 0; index < profiles.size(); ++index) {
        const auto position = static_cast<qint64>(index);
        if (profiles[index].order != position) {
            moved.push_back(ProfilesCompanionExt::toCompanion(profiles[index], position));
        }
    }
    setValue(std::move(profiles));
    if (Database* db = database(); db && !moved.empty()) {
        write(db->profilesDao().putAll(std::move(moved)));
    }
}

void Profiles::setAndReorder(std::vector<Profile> profiles) {
    std::vector<Profile> stored = profiles;
    setValue(std::move(profiles));
    if (Database* db = database()) {
        write(db->profilesDao().setAll(std::move(stored)));
    }
}


const Provider<Profiles> profilesProvider = makeProvider<Profiles>(QStringLiteral("profilesProvider"), CellLifetime::kept);

// ---- scripts and rules ------------------------------------------------------------------------

StreamSource<std::vector<Script>> Scripts::source() {
    return watchQuery<Script>(database(), [](Database& db) { return db.scriptsDao().all(); });
}

const Provider<Scripts> scriptsProvider = makeProvider<Scripts>(QStringLiteral("scriptsProvider"), CellLifetime::kept);

StreamSource<std::vector<Rule>> GlobalRules::source() {
    return watchQuery<Rule>(database(), [](Database& db) { return db.rulesDao()._get(); });
}

const Provider<GlobalRules> globalRulesProvider = makeProvider<GlobalRules>(QStringLiteral("globalRulesProvider"));

StreamSource<std::vector<Rule>> ProfileAddedRules::source() {
    const qint64 id = _profileId;
    return watchQuery<Rule>(database(), [id](Database& db) { return db.rulesDao().allProfileAddedRules(id); });
}

namespace {
// Stores the rule with its added link, which the store writes without an order key: an edited
// rule that had one gets it back, so it keeps its place.
QCoro::Task<void> putAddedRule(Database& db, Rule rule, qint64 profileId) {
    // The rule is a copy because the coroutine may go on after put() has returned; the database is
    // a reference and must outlive the write.
    const qint64 link = co_await db.rulesDao()._put(rule, profileId);
    if (link > 0 && rule.order) {
        co_await db.rulesDao().orderProfileAddedRule(profileId, *rule.order, rule.id);
    }
}
}  // namespace

void ProfileAddedRules::put(const Rule& rule) {
    setCurrent(RulesExt::copyAndPut(current(), rule));
    if (Database* db = database()) {
        write(putAddedRule(*db, rule, _profileId));
    }
}

void ProfileAddedRules::delAll(const std::set<qint64>& ruleIds) {
    std::vector<Rule> list = current();
    std::erase_if(list, [&ruleIds](const Rule& rule) { return ruleIds.contains(rule.id); });
    setCurrent(std::move(list));
    if (Database* db = database()) {
        write(db->rulesDao()._delAll(ruleIds));
    }
}

void ProfileAddedRules::order(int oldIndex, int newIndex) {
    std::vector<Rule> list = current();
    const int size = static_cast<int>(list.size());
    // `newIndex` may equal the size, which means a drop behind the last rule; `oldIndex` must name
    // an existing rule, so an empty list returns here.
    if (oldIndex < 0 || oldIndex >= size || newIndex < 0 || newIndex > size) {
        return;
    }
    // Dragging A in A, B, C, D with order(0, 3) gives B, C, A, D: the position is 2, D's key is
    // the lower bound and C's the upper. A drop in the old place goes through the same steps and
    // can store a new key.
    list = DatabaseCellsRules::moved(std::move(list), oldIndex, newIndex);
    const auto position = static_cast<std::size_t>(DatabaseCellsRules::orderTarget(oldIndex, newIndex));
    // Shown by descending key: the rule after it bounds the key from below, the one before from above.
    std::optional<QString> lower = position + 1 < list.size() ? list[position + 1].order : std::nullopt;
    // The first place has no upper bound and the last no lower one; a neighbour without a key
    // gives none as well.
    std::optional<QString> upper = position > 0 ? list[position - 1].order : std::nullopt;
    std::optional<QString> key;
    try {
        key = Indexing::generateKeyBetween(lower, upper);
    } catch (const Indexing::OrderKeyError&) {
        key.reset();  // neighbours without a usable order: the list is shown moved, no key is stored
    }
    if (key) {
        // The shown rule carries the new key at once, so a second drag next to it has the right
        // bound before the query answers.
        list[position].order = key;
    }
    const qint64 ruleId = list[position].id;
    setCurrent(std::move(list));
    if (Database* db = database(); db && key) {
        write(db->rulesDao().orderProfileAddedRule(_profileId, *key, ruleId));
    }
}

const Family<qint64, ProfileAddedRules> profileAddedRulesProvider(QStringLiteral("profileAddedRulesProvider"));

StreamSource<std::vector<qint64>> ProfileDisabledRuleIds::source() {
    const qint64 id = _profileId;
    return watchQuery<Rule, qint64>(
        database(), [id](Database& db) { return db.rulesDao().allProfileDisabledRules(id); },
        [](const Rule& rule) { return rule.id; });
}

void ProfileDisabledRuleIds::put(qint64 ruleId) {
    std::vector<qint64> list = current();
    // A repeated id is not added again, but its link is still written.
    if (std::find(list.begin(), list.end(), ruleId) == list.end()) {
        list.insert(list.begin(), ruleId);
    }
    setCurrent(std::move(list));
    if (Database* db = database()) {
        write(db->rulesDao().putDisabledLink(_profileId, ruleId));
    }
}

void ProfileDisabledRuleIds::del(qint64 ruleId) {
    std::vector<qint64> list = current();
    std::erase(list, ruleId);
    setCurrent(std::move(list));
    if (Database* db = database()) {
        write(db->rulesDao().delDisabledLink(_profileId, ruleId));
    }
}

const Family<qint64, ProfileDisabledRuleIds> profileDisabledRuleIdsProvider(QStringLiteral("profileDisabledRuleIdsProvider"));

StreamSource<std::vector<Rule>> AddedRuleStream::source() {
    const qint64 id = _profileId;
    return watchQuery<Rule>(database(), [id](Database& db) { return db.rulesDao().allAddedRules(id); });
}

const Family<qint64, AddedRuleStream> addedRuleStreamProvider(QStringLiteral("addedRuleStreamProvider"));

// Taking an item out moves those behind it down by one, so from 1 a drop at 4 lands at 3 and a
// drop at 0 at 0. Drops at 1 and at 2 both give 1, the old place.
int DatabaseCellsRules::orderTarget(int oldIndex, int newIndex) { return oldIndex < newIndex ? newIndex - 1 : newIndex; }
