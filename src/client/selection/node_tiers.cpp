/*
 * Reads the server's node tier block, holds the result for one account scope and keeps a copy in
 * the preferences. Parsing is tolerant: a bad entry is skipped, while a wrong overall shape gives
 * empty tiers. The store changes memory first and writes in the background, and a generation
 * counter lets a write or restore that was overtaken while waiting give up. Readers get the tiers
 * only while the current scope is the one they were stored under.
 */
#include "selection/node_tiers.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <stdexcept>

#include "common/async/detached.h"
#include "common/decode_json_task.h"
#include "storage/preferences.h"

namespace {

// The only format of the block this client reads.
constexpr int TIER_FORMAT_VERSION = 1;
// The tier text of a VIP line.
constexpr auto VIP_TIER = "vip";
// The offer that makes locked rows visible.
constexpr auto MEMBERSHIP_OFFER = "membership";

// A failure to open becomes an exception that reaches whoever awaits the task; persist() and
// runRestore() catch it. The returned pointer is the one passed in, with no transfer of ownership.
QCoro::Task<Preferences*> openedPreferences(Preferences* preferences) {
    if (const auto error = preferences->open()) {
        throw std::runtime_error(error->text().toStdString());
    }
    co_return preferences;
}

// An explicit null is treated like a missing key. The pointer refers into `map`, so it must not
// outlive it.
const Json* tierField(const Json& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() || found->is_null() ? nullptr : &*found;
}

// Only a real boolean true counts; 1 or "true" reads as false.
bool tierFlag(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

// Compares plain ranges instead of using QChar::isLetter, which would also accept letters such as
// "é" or Cyrillic ones.
bool isTwoLatinLetters(const QString& text) {
    const auto latin = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    return text.size() == 2 && latin(text[0]) && latin(text[1]);
}

// The value must already be known to be a string.
QString tierText(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

NodeTierInfo parseTierBlock(const Json& value) {
    if (!value.is_object()) {
        return {};
    }
    // A block without a version is accepted; one with any other version, or with a version that is
    // not a number, gives empty tiers.
    if (const Json* version = tierField(value, "node_tiers_v"); version && !(version->is_number() && *version == TIER_FORMAT_VERSION)) {
        return {};
    }
    NodeTierInfo info;
    if (const Json* tiers = tierField(value, "node_tiers")) {
        if (!tiers->is_object()) {
            return {};
        }
        for (const auto& [name, tier] : tiers->items()) {
            if (!name.empty() && tier.is_string() && tier.get<std::string>() == VIP_TIER) {
                info.vipNames.insert(QString::fromStdString(name));
            }
        }
    }
    // Must be read before the locked nodes, since show_locked decides whether they are taken. A
    // "vip_lines" that is not an object is passed over and leaves the defaults.
    if (const Json* lines = tierField(value, "vip_lines"); lines && lines->is_object()) {
        info.showLocked = tierFlag(tierField(*lines, "show_locked"));
        info.preferVip = tierFlag(tierField(*lines, "prefer_vip"));
        if (const Json* offer = tierField(*lines, "offer"); offer && offer->is_string() && !offer->get<std::string>().empty()) {
            info.offer = tierText(*offer);
        }
    }
    if (const Json* locked = tierField(value, "locked_nodes")) {
        if (!locked->is_array()) {
            // Drops the VIP names gathered above as well, so a wrong shape here costs the whole
            // block, even when locked nodes would not be shown.
            return {};
        }
        if (info.showLocked) {
            for (const Json& entry : *locked) {
                std::optional<LockedVipNode> node = LockedVipNode::tryParse(entry);
                const auto taken = [&](const LockedVipNode& kept) { return kept.name == node->name; };
                // The test of `node` must come first, because `taken` dereferences it. A name that
                // is already VIP is not listed as locked, and of two entries with the same name
                // the first one stays.
                if (node && !info.isVip(node->name) && std::ranges::none_of(info.lockedNodes, taken)) {
                    info.lockedNodes.push_back(std::move(*node));
                }
            }
        }
    }
    return info;
}

}  // namespace

// The source captures a reference, so `preferences` must outlive every copy of it. Each call runs
// open() again.
PreferencesSource preferencesSourceOf(Preferences& preferences) {
    return [&preferences] { return openedPreferences(&preferences); };
}

// LockedVipNode

std::optional<LockedVipNode> LockedVipNode::tryParse(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const Json* name = tierField(value, "name");
    if (!name || !name->is_string() || tierText(*name).trimmed().isEmpty()) {
        return std::nullopt;
    }
    LockedVipNode node;
    // The name is kept exactly as sent, outer blanks included; trimming only serves to refuse a
    // blank one.
    node.name = tierText(*name);
    // A bad region does not cost the entry: "de" becomes "DE", while "DEU" leaves the region empty
    // and the node is still returned.
    if (const Json* region = tierField(value, "region"); region && region->is_string() && isTwoLatinLetters(tierText(*region))) {
        node.region = tierText(*region).toUpper();
    }
    if (const Json* city = tierField(value, "city"); city && city->is_string() && !tierText(*city).trimmed().isEmpty()) {
        node.city = tierText(*city).trimmed();
    }
    return node;
}

// Empty fields are left out, which tryParse() reads back as the same empty values.
Json LockedVipNode::toJson() const {
    Json map = Json::object();
    map["name"] = name.toStdString();
    if (!region.isEmpty()) {
        map["region"] = region.toStdString();
    }
    if (city) {
        map["city"] = city->toStdString();
    }
    return map;
}

// NodeTierInfo

bool NodeTierInfo::operator==(const NodeTierInfo& other) const {
    // With equal sizes, checking membership in one direction is enough to show that both hold the
    // same names.
    const auto sameNames = vipNames.size() == other.vipNames.size() &&
                           std::ranges::all_of(vipNames, [&](const QString& name) { return other.isVip(name); });
    return sameNames && lockedNodes == other.lockedNodes && showLocked == other.showLocked && offer == other.offer &&
           preferVip == other.preferVip;
}

NodeTierInfo NodeTierInfo::parse(const Json& value) {
    try {
        return parseTierBlock(value);
    } catch (...) {
        return {};  // malformed tiers mean no tiers
    }
}

// Writes the shape that parse() reads, so stored tiers go through the same checks when they are
// restored. Fields left out stand for their defaults.
Json NodeTierInfo::toJson() const {
    Json tiers = Json::object();
    for (const QString& name : vipNames) {
        tiers[name.toStdString()] = VIP_TIER;
    }
    Json locked = Json::array();
    for (const LockedVipNode& node : lockedNodes) {
        locked.push_back(node.toJson());
    }
    Json lines = {{"show_locked", showLocked}};
    if (offer) {
        lines["offer"] = offer->toStdString();
    }
    if (preferVip) {
        lines["prefer_vip"] = true;
    }
    return {{"node_tiers_v", TIER_FORMAT_VERSION}, {"node_tiers", tiers}, {"locked_nodes", locked}, {"vip_lines", lines}};
}

bool NodeTierInfo::lockedVisible() const {
    // A missing offer compares unequal to the text, so without an offer nothing locked is shown.
    return showLocked && !lockedNodes.empty() && offer == QLatin1String(MEMBERSHIP_OFFER);
}

// NodeTierStore

NodeTierStore::NodeTierStore(PreferencesSource preferences, QObject* parent)
    : QObject(parent), _preferences(std::move(preferences)) {}

std::optional<QString> NodeTierStore::currentScope() const {
    return _scopeSource ? _scopeSource() : std::nullopt;
}

NodeTierInfo NodeTierStore::info() const {
    const std::optional<QString> scope = currentScope();
    // Testing `scope` first keeps two absent scopes from counting as a match. After a change of
    // account the old tiers are hidden at once, even before clear() is called.
    return scope && scope == _scope ? _info : NodeTierInfo{};
}

// The new generation makes waiting writes and a waiting restore give up. Memory is set before the
// signal, so listeners that call info() see the new tiers.
void NodeTierStore::accept(QString scope, NodeTierInfo info) {
    ++_generation;
    _info = std::move(info);
    _scope = std::move(scope);
    detached(persist(_generation));
    emit changed();
}

void NodeTierStore::clear() {
    // Counts even when nothing is held, so a restore still waiting cannot bring tiers back after a
    // clear. The stored copy is removed too, but the signal is sent only if something was held.
    ++_generation;
    const bool held = _scope.has_value();
    _info = {};
    _scope.reset();
    detached(persist(_generation));
    if (held) {
        emit changed();
    }
}

QCoro::Task<void> NodeTierStore::persist(quint64 generation) {
    QPointer<NodeTierStore> self(this);
    try {
        Preferences* preferences = co_await _preferences();
        // The store may have been destroyed during the wait, so `self` is tested before any member
        // is read. If two accepts make generations 1 and 2 while the preferences are opening, the
        // first write sees 2 and stops.
        if (!self || generation != _generation) {
            co_return;  // newer tiers write themselves
        }
        const QString key = QString::fromLatin1(PREFERENCE_KEY);
        if (!_scope) {
            preferences->remove(key);
        } else {
            const Json stored = {{"scope", _scope->toStdString()}, {"info", _info.toJson()}};
            preferences->setString(key, QString::fromStdString(stored.dump()));
        }
    } catch (...) {
        // the tiers in memory stay; the next accept writes again
    }
}

QCoro::Task<void> NodeTierStore::restore() {
    if (!_restore) {
        // Set before the run starts, so a call made during it joins the same run. Later calls wait
        // for that one result and do not read the preferences again.
        _restore = SharedResult<void>{};
        detached(runRestore(*_restore));
    }
    // A local copy keeps the wait independent of the member, should the store go away meanwhile.
    const SharedResult<void> done = *_restore;
    co_await done.ready();
}

QCoro::Task<void> NodeTierStore::runRestore(SharedResult<void> done) {
    try {
        co_await restoreBody();
    } catch (...) {
        // unreadable or malformed: nothing restored, nothing changed
    }
    // Reached after a failure as well, otherwise callers of restore() would wait forever. `done`
    // is a parameter held by the coroutine, so this needs no member of the store.
    done.complete();
}

QCoro::Task<void> NodeTierStore::restoreBody() {
    QPointer<NodeTierStore> self(this);
    // Taken before the wait, so that an accept or clear during it can be noticed afterwards.
    const quint64 generation = _generation;
    const QString key = QString::fromLatin1(PREFERENCE_KEY);
    Preferences* preferences = co_await _preferences();
    if (!self) {
        co_return;
    }
    const std::optional<QString> text = preferences->getString(key);
    if (!text) {
        co_return;
    }
    const Json stored = decodeJSONText(*text);
    // Read after the wait, because the account may have changed in the meantime. With no scope the
    // stored text is left alone, since its owner cannot be checked.
    const std::optional<QString> scope = currentScope();
    if (generation != _generation || !scope) {
        co_return;  // tiers accepted or cleared meanwhile, or nobody signed in to own them
    }
    const Json* owner = stored.is_object() ? tierField(stored, "scope") : nullptr;
    if (owner && owner->is_string() && tierText(*owner) == *scope) {
        _info = NodeTierInfo::parse(stored.value("info", Json()));
        _scope = scope;
        emit changed();
    } else {
        // Also reached when the stored value is not an object or has no text scope, so unusable
        // data is removed too.
        preferences->remove(key);  // another account's tiers
    }
}
