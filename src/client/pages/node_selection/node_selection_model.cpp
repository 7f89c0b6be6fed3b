/*
 * Builds the node page's content from the groups, selection, settings, membership and tier data,
 * and passes the user's taps on to the services. Nearly all of it goes through refresh, which
 * reads the sources afresh, works out the filters, ranks the nodes and hands finished rows to the
 * list model. That model finds the smallest update the view needs, so a new ranking moves rows
 * where it can. Taps write through the services, and the page follows when the watched cells
 * change. The latency test and the intro claim are coroutines that may outlive the page and check
 * for it before touching it.
 */
#include "pages/node_selection/node_selection_model.h"

#include <QtCore/QLocale>
#include <QtCore/QSet>

#include <algorithm>
#include <utility>

#include "common/async/detached.h"
#include "common/string_extension.h"
#include "config/constants.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"
#include "selection/node_regions.h"
#include "selection/node_tiers.h"

namespace {

// Short success messages of the page, on green.
constexpr int SPEED_TEST_DONE_MS = 1000;

QString kindName(node_selection::RowKind kind) {
    using K = node_selection::RowKind;
    switch (kind) {
    case K::automatic:
        return QStringLiteral("automatic");
    case K::sectionLabel:
        return QStringLiteral("sectionLabel");
    case K::intro:
        return QStringLiteral("intro");
    case K::node:
        return QStringLiteral("node");
    case K::locked:
        return QStringLiteral("locked");
    case K::upsell:
        return QStringLiteral("upsell");
    case K::legend:
        return QStringLiteral("legend");
    // The gap leaves the switch and shares the final return, which also covers a value outside the
    // enumerators.
    case K::gap:
        break;
    }
    return QStringLiteral("gap");
}

// A row's identity across rankings.
QString keyOf(const node_selection::Row& row) { return kindName(row.kind) + QLatin1Char('\n') + row.name + QLatin1Char('\n') + row.title; }

}  // namespace

// ---- rows -------------------------------------------------------------------------------------

int NodeRowsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant NodeRowsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const node_selection::Row& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case kindRole:
        return kindName(row.kind);
    case nameRole:
        return row.name;
    case titleRole:
        // Node titles, types and the "via" node come from the subscription.
        return StringExtension::shownName(row.title);
    case subtitleRole:
        return StringExtension::shownName(row.subtitle);
    case trailingRole:
        return StringExtension::shownName(row.trailing);
    case firstInCardRole:
        return row.firstInCard;
    case lastInCardRole:
        return row.lastInCard;
    case dashedRole:
        return row.dashed;
    case selectedRole:
        return row.selected;
    case pinnedRole:
        return row.pinned;
    case dimmedRole:
        return row.dimmed;
    case vipRole:
        return row.vip;
    case blockedRole:
        return row.blocked;
    case usableRole:
        return row.usable;
    case latencyTextRole:
        return row.latency.text;
    case latencyToneRole:
        return row.latency.tone;
    case cardIndexRole:
    case cardRowsRole: {
        // The card's rows run from a first-in-card row to a last-in-card one.
        if (row.kind == node_selection::RowKind::sectionLabel || row.kind == node_selection::RowKind::intro ||
            row.kind == node_selection::RowKind::upsell || row.kind == node_selection::RowKind::gap) {
            // These kinds stand between cards, so both roles answer 0 for them.
            return 0;
        }
        // Walks up to the card's first row and then down to its last. For a card in rows 3 to 6,
        // row 5 finds first 3 and last 6, which gives card index 2 and 4 card rows. The list's
        // ends stop both walks if a mark is absent.
        std::size_t first = static_cast<std::size_t>(index.row());
        while (first > 0 && !_rows[first].firstInCard) {
            --first;
        }
        std::size_t last = static_cast<std::size_t>(index.row());
        while (last + 1 < _rows.size() && !_rows[last].lastInCard) {
            ++last;
        }
        return role == cardIndexRole ? static_cast<int>(static_cast<std::size_t>(index.row()) - first)
                                     : static_cast<int>(last - first + 1);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> NodeRowsModel::roleNames() const {
    return {{kindRole, "kind"},
            {nameRole, "name"},
            {titleRole, "title"},
            {subtitleRole, "subtitle"},
            {trailingRole, "trailing"},
            {firstInCardRole, "firstInCard"},
            {lastInCardRole, "lastInCard"},
            {dashedRole, "dashed"},
            {selectedRole, "selected"},
            {pinnedRole, "pinned"},
            {dimmedRole, "dimmed"},
            {vipRole, "vip"},
            {blockedRole, "blocked"},
            {usableRole, "usable"},
            {latencyTextRole, "latencyText"},
            {latencyToneRole, "latencyTone"},
            {cardIndexRole, "cardIndex"},
            {cardRowsRole, "cardRows"}};
}

// Takes the new rows in one of three ways: equal rows are ignored, a different set of rows resets
// the model, and the same set in another order becomes moves plus a data change. Moves keep the
// view's delegates and scroll position, which a reset would drop.
void NodeRowsModel::replace(std::vector<node_selection::Row> rows) {
    if (rows == _rows) {
        return;
    }
    QStringList before;
    QStringList after;
    for (const auto& row : _rows) {
        before << keyOf(row);
    }
    for (const auto& row : rows) {
        after << keyOf(row);
    }
    // Sorted copies show whether both lists hold the same keys. The unsorted ones are still needed
    // for the order of the moves.
    QStringList sortedBefore = before;
    QStringList sortedAfter = after;
    sortedBefore.sort();
    sortedAfter.sort();
    // A key that occurs twice would make the search for a row's old place ambiguous, so duplicates
    // take the reset too. Testing the new keys is enough, because the old ones are equal to them
    // when this part is reached.
    if (sortedBefore != sortedAfter || QSet<QString>(after.begin(), after.end()).size() != after.size()) {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
        return;
    }
    // The same rows in another order: move each into place, then tell what changed in place.
    for (int i = 0; i < static_cast<int>(after.size()); ++i) {
        // Places before i are settled, so the search starts at i and finds the key there or
        // further down. From A, B, C to C, A, B, the first round finds C at 2 and moves it to 0; A
        // and B then stand right and need no move.
        const int from = static_cast<int>(before.indexOf(after[i], i));
        if (from != i) {
            // A row moves up here, never down, so Qt's destination row is simply i, with no extra
            // step for the row's own removal.
            beginMoveRows({}, from, from, {}, i);
            // The key list has to make the same move as the rows, or the next search would give a
            // wrong source row.
            before.move(from, i);
            auto moved = _rows[static_cast<std::size_t>(from)];
            _rows.erase(_rows.begin() + from);
            _rows.insert(_rows.begin() + i, std::move(moved));
            endMoveRows();
        }
    }
    // Each position now holds the right key, so assigning the new rows changes contents such as
    // latency or selection but neither the count nor the order.
    _rows = std::move(rows);
    if (!_rows.empty()) {
        emit dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1));
    }
}

// ---- page -------------------------------------------------------------------------------------

NodeSelectionModel::NodeSelectionModel(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)), _rows(new NodeRowsModel(this)) {
    if (_s.makeRefresher) {
        _refresher = _s.makeRefresher(this);
    }
    // All sources lead to the same full rebuild, so no source needs an update path of its own.
    const auto again = [this] { refresh(); };
    _watches.push_back(_s.cells.watch(currentGroupsStateProvider, again));
    _watches.push_back(_s.cells.watch(groupsProvider, again));
    _watches.push_back(_s.cells.watch(selectedMapProvider, again));
    _watches.push_back(_s.cells.watch(sortNumProvider, again));
    _watches.push_back(_s.cells.watch(appSettingProvider, again));
    connect(&_s.tiers, &NodeTierStore::changed, this, again);
    // Filter names, section titles and row texts are built here in the language of the moment.
    connect(&_s.texts, &AppLocalizations::textsChanged, this, again);
    _watches.push_back(_s.cells.watch(currentProfileProvider, again));
    // The first build runs once the watches stand, so the page has rows before QML binds to the
    // model.
    refresh();
}

// A running latency test shares this flag and can read it after the model has gone.
NodeSelectionModel::~NodeSelectionModel() { *_alive = false; }

QVariantList NodeSelectionModel::filters() const {
    QVariantList out;
    for (const auto& item : _items) {
        // The mark follows the key that is shown, which can differ from the one the user chose
        // when the current items no longer offer it.
        out << QVariantMap{{QStringLiteral("key"), item.key},
                           {QStringLiteral("label"), item.label},
                           {QStringLiteral("count"), item.count},
                           {QStringLiteral("vip"), item.vip},
                           {QStringLiteral("chosen"), item.key == _shownKey}};
    }
    return out;
}

void NodeSelectionModel::refresh() {
    // Two group lists are read: this one decides which nodes the page lists, and the live one
    // tells what each group currently uses.
    const std::vector<Group> current = _s.cells.read(currentGroupsStateProvider).value;
    const std::vector<Group> live = _s.cells.read(groupsProvider);
    const SelectedMap selected = _s.cells.read(selectedMapProvider);
    _pinned = _s.cells.read(appSettingProvider).lockedNode;
    // Without a membership source the status counts as unknown, which is not the same as free when
    // the intro is considered.
    const MembershipStatus status = _s.membership ? _s.membership() : MembershipStatus::unknown;
    const NodeTierInfo tiers = _s.tiers.info();
    const std::optional<Profile> profile = _s.cells.read(currentProfileProvider);
    // The time needs both a profile and a clock; lacking either, the text stays empty.
    const std::optional<QString> updated =
        profile && _s.now ? node_selection::updatedAtTime(profile->lastUpdateDate, _s.now()) : std::nullopt;
    _updatedAt = updated ? _s.texts.nodeListUpdatedAt(*updated) : QString();

    const std::vector<Proxy> nodes = node_selection::pageNodes(current);
    QStringList listed;
    for (const Proxy& p : nodes) {
        listed << p.name;
    }
    const VipLinesView vip = resolveVipLines(listed, tiers, status);
    maybeShowIntro(vip, status);
    const QLocale locale(_s.texts.locale());
    _items = node_selection::filterItems(nodes, vip,
                                         node_selection::FilterLabels{
                                             .all = _s.texts.nodeFilterAll(),
                                             .vip = _s.texts.vipFilter(),
                                             .other = _s.texts.other(),
                                             .regionName = [&locale](const QString& key) { return nodeRegionName(key, locale); },
                                         });
    // The user's choice is left untouched and resolved again against the new items at each build.
    _shownKey = node_selection::shownKey(_items, _chosenKey);

    // The main group's own nodes, logical names from it alone.
    const Group* main = node_selection::mainGroup(current);
    // An empty name records that there is no main group; taps then do nothing, and a pin is stored
    // without switching the proxy.
    _mainGroup = main ? main->name : QString();
    std::vector<Proxy> automatic;
    std::vector<Proxy> plain;
    QString selectedNode;
    if (main) {
        const OrderedSet<QString> logical = logicalNodeGroupNames({*main});
        for (const Proxy& member : main->all) {
            if (!isUserSelectableProxy(member, logical)) {
                // URLTest members go to the automatic rows and skip filtering and ranking, which
                // the plain nodes go through below.
                continue;
            }
            (member.type == QLatin1String("URLTest") ? automatic : plain).push_back(member);
        }
        // The stored choice wins over what the core reports. With "A" stored and "B" running, "A"
        // is marked as selected; "B" would be marked if nothing were stored for this group, and
        // with neither the name stays empty.
        if (const auto found = selected.find(main->name); found != selected.end()) {
            selectedNode = found->second;
        } else if (const Group* liveMain = GroupsExt::getGroup(live, main->name); liveMain && liveMain->now) {
            selectedNode = *liveMain->now;
        }
    }
    // The new watches are gathered beside the old ones, which are released when the member is
    // replaced after the ranking. A node ranked in both builds is thus watched throughout, and a
    // node that left the list stops causing rebuilds.
    std::vector<Subscription> delayWatches;
    const auto delayOf = [this, &delayWatches](const QString& node) {
        const auto provider = getDelayProvider(DelayQuery{node, std::nullopt});
        delayWatches.push_back(_s.cells.watch(provider, [this] { refresh(); }));
        return _s.cells.read(provider);
    };
    // The filter applies before the ranking, so nodes outside the shown filter are neither ranked
    // nor watched for latency.
    const std::vector<Proxy> filtered = node_selection::filterProxies(plain, _shownKey, vip);
    const QList<Proxy> rankedList = rankNodeListForDisplay<Proxy>(
        QList<Proxy>(filtered.begin(), filtered.end()), [](const Proxy& p) { return p.name; }, _s.freshRecord, delayOf,
        _s.weightOf, _s.isAvoided, _pinned);
    _delayWatches = std::move(delayWatches);

    const auto freshRecord = _s.freshRecord;
    const QLocale rowLocale = locale;
    const QString lockedHint = _s.texts.vipLockedHint();
    // Several of these callbacks refer to locals of this method, so listRows must be done with
    // them when it returns; they must not be stored in the rows.
    node_selection::ListInputs in{
        .filterKey = _shownKey,
        .automatic = automatic,
        .ranked = std::vector<Proxy>(rankedList.begin(), rankedList.end()),
        .vip = vip,
        .selected = selectedNode,
        .pinned = _pinned,
        .blocked =
            [freshRecord](const QString& n) {
                // A node counts as blocked when a fresh record says it did not pass. With no
                // record, or no source of records, it is not blocked.
                const auto record = freshRecord ? freshRecord(n) : std::nullopt;
                return record && !record->pass;
            },
        .excluded = [&tiers, status](const QString& n) { return vipExcludedFromAutomation(tiers, status, n); },
        .typeOf = [&live](const Proxy& p) { return nodeSubtitleType(p, live); },
        .autoNowOf =
            [&live](const QString& candidate) {
                // Looks up the node an automatic group is using right now; an unknown group or one
                // without a current node gives an empty name.
                const Group* group = GroupsExt::getGroup(live, candidate);
                return group && group->now ? *group->now : QString();
            },
        .lockedSubtitle =
            [&rowLocale, &lockedHint](const LockedVipNode& n) {
                QStringList parts;
                // The city is preferred to the region, and the hint comes last: "city · hint", or
                // "region · hint" without a city. With neither, the hint stands alone and has no
                // separator.
                if (n.city) {
                    parts << nodeCityName(*n.city, rowLocale);
                } else if (!n.region.isEmpty()) {
                    parts << nodeRegionName(n.region, rowLocale);
                }
                parts << lockedHint;
                return parts.join(QStringLiteral(" · "));
            },
        // The ranking above already watches every listed node's latency.
        .delayOf = [this](const QString& node) { return _s.cells.read(getDelayProvider(DelayQuery{node, std::nullopt})); },
        .showIntro = _showIntro,
    };
    // Replacing the rows comes before the signal below, so handlers find the filters, the update
    // time and the rows from the same build.
    _rows->replace(node_selection::listRows(
        in, node_selection::ListTexts{
                .autoSelect = _s.texts.autoSelect(),
                .autoSelectDesc = _s.texts.autoSelectDesc(),
                .autoPausedPinned = _s.texts.autoPausedPinned(),
                .autoVia = [this](const QString& node) { return _s.texts.autoVia(node); },
                .vipRowBenefit = _s.texts.vipRowBenefit(),
                .vipSectionTitle = _s.texts.vipSectionTitle(),
                .vipSectionTitleLocked = _s.texts.vipSectionTitleLocked(),
                .standardSectionTitle = _s.texts.standardSectionTitle(),
                .vipUnlockCta = _s.texts.vipUnlockCta(),
                .blockedLegend = _s.texts.blockedLegend(),
                .vipIntroUnlocked = _s.texts.vipIntroUnlocked(),
                .timeout = _s.texts.timeoutLabel(),
            }));
    emit changed();
}

// Starts the claim for the VIP intro at most once per model. Builds without VIP names, with a free
// membership or without a scope leave the attempt open, so a later refresh can still make it.
void NodeSelectionModel::maybeShowIntro(const VipLinesView& vip, MembershipStatus status) {
    if (_introAttempted || vip.vipNames.empty() || status == MembershipStatus::free) {
        return;
    }
    const std::optional<QString> scope = _s.scope ? _s.scope() : std::nullopt;
    if (!scope) {
        return;  // tried again on the next build
    }
    // Set before the claim starts, because a claim that finishes at once calls refresh from inside
    // the running one, and that inner build must not claim again.
    _introAttempted = true;
    detached(claimIntro(this, _s.introGate, *scope));
}

// Asks the gate whether this scope is the first to claim, and shows the intro if so. The page may
// close during the wait, so the model is reached through self; the gate is held by reference and
// has to outlast the claim.
QCoro::Task<void> NodeSelectionModel::claimIntro(QPointer<NodeSelectionModel> self, VipIntroGate& gate, QString scope) {
    const bool first = co_await gate.claim(std::move(scope));
    if (first && self) {
        self->_showIntro = true;
        self->refresh();
    }
}

void NodeSelectionModel::chooseFilter(const QString& key) {
    _chosenKey = key;
    refresh();
}

// Switches the main group to the tapped row. With "A" pinned, tapping "B" first removes the pin
// and then switches, while tapping "A" keeps it.
void NodeSelectionModel::tapRow(const QString& name) {
    if (_mainGroup.isEmpty()) {
        return;
    }
    // The pin goes before the switch, so the new choice is not made while another node is still
    // locked.
    if (!_pinned.isEmpty() && _pinned != name) {
        _s.clearLockedNode();
    }
    _s.changeProxy(_mainGroup, name);
}

void NodeSelectionModel::pin(const QString& name) {
    _s.setLockedNode(name);
    // The lock is already stored at this point, so a missing main group costs the switch but not
    // the pin.
    if (!_mainGroup.isEmpty()) {
        _s.changeProxy(_mainGroup, name);
    }
    _s.notify(_s.texts.pinnedReceipt(), 0);
}

void NodeSelectionModel::unpin() {
    // Removes the lock alone; the node in use stays selected, as no proxy change is asked for.
    _s.clearLockedNode();
    _s.notify(_s.texts.unpinnedReceipt(), 0);
}

void NodeSelectionModel::openStore() { _s.openStore(); }

void NodeSelectionModel::closeIntro() {
    // The attempt mark stays set, so the intro does not come back in this model.
    _showIntro = false;
    refresh();
}

// Collects the nodes for the latency test from all selector groups except the global one, so it
// ignores the page's filter and can reach beyond the main group. Logical names are likewise taken
// from all current groups here.
std::vector<Proxy> NodeSelectionModel::selectableProxies() const {
    const std::vector<Group> current = _s.cells.read(currentGroupsStateProvider).value;
    const OrderedSet<QString> logical = logicalNodeGroupNames(current);
    std::vector<Proxy> out;
    QSet<QString> seen;
    for (const Group& group : current) {
        if (group.type != GroupType::Selector || group.name == QLatin1String(GLOBAL_GROUP)) {
            continue;
        }
        for (const Proxy& member : group.all) {
            // URLTest entries are left out, and a node that sits in several groups is taken once,
            // at its first place, so it is tested once.
            if (member.type == QLatin1String("URLTest") || !isUserSelectableProxy(member, logical) || seen.contains(member.name)) {
                continue;
            }
            seen.insert(member.name);
            out.push_back(member);
        }
    }
    return out;
}

void NodeSelectionModel::testAll() {
    // A second tap during a test is ignored until the running one has cleared the flag.
    if (_testing) {
        return;
    }
    // Set and announced before the coroutine starts, because a test that ends without waiting
    // clears the flag within the call below.
    _testing = true;
    emit changed();
    // The run gets its own copy of the services and its node list, so it can finish after the page
    // has closed.
    detached(runTestAll(this, _s, selectableProxies(), _alive));
}

QCoro::Task<void> NodeSelectionModel::runTestAll(QPointer<NodeSelectionModel> self, Services services,
                                                 std::vector<Proxy> nodes, std::shared_ptr<bool> alive) {
    // The names are taken first, since the node list is moved into the delay test and the recheck
    // still needs them.
    QStringList names;
    for (const Proxy& p : nodes) {
        names << p.name;
    }
    bool ok = true;
    // A failure ends here: the flag clears, one warning, nothing shown.
    try {
        // The recheck waits for the delay test to end, and is skipped if that test throws.
        co_await services.delayTest(std::move(nodes));
        co_await services.recheckBlocked(names);
    } catch (const std::exception& e) {
        ok = false;
        if (services.warn) {
            services.warn(QStringLiteral("node page test all failed: ") + QString::fromUtf8(e.what()));
        }
    } catch (...) {
        ok = false;
        if (services.warn) {
            services.warn(QStringLiteral("node page test all failed"));
        }
    }
    // With the page closed the results stay where the services put them, and neither a message nor
    // a signal follows.
    if (!*alive || !self) {
        co_return;
    }
    if (ok) {
        services.notify(services.texts.speedTestDone(), SPEED_TEST_DONE_MS);
    }
    // Reached after success and failure alike; were the flag left set, testAll would refuse
    // further runs on this page.
    self->_testing = false;
    emit self->changed();
}
