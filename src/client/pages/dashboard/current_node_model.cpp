/*
 * Decides which card the dashboard's node slot shows, names the node in use and measures its
 * latency on request. CurrentNodeModel::refresh reads the cells, picks the card with cardOf,
 * resolves the names with nameNode and passes the tested name to the button it owns. Latencies
 * read during naming are watched, so a new one runs refresh again. A latency test is a detached
 * coroutine that can outlive its button and therefore checks for it before writing back.
 */
#include "pages/dashboard/current_node_model.h"

#include <algorithm>
#include <utility>

#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/clock.h"
#include "common/string_extension.h"
#include "config/constants.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"
#include "selection/node_tiers.h"

namespace current_node {

// Loading is tested before failure, so a fetch under way hides a failure flag that is still set:
// with no groups and both flags true the card is loading. Once groups exist neither flag matters.
Card cardOf(const Inputs& in) {
    if (in.guestProvisioning) {
        return Card::provisioning;
    }
    if (in.showProvisionResult) {
        return Card::provisionResult;
    }
    if (in.groupsEmpty && in.bootstrapFetching) {
        return Card::loading;
    }
    if (in.groupsEmpty && in.bootstrapFailed) {
        return Card::failed;
    }
    return in.groupsEmpty ? Card::empty : Card::node;
}

std::optional<QString> lowestDelayNode(const Group& group, const std::vector<Group>& allGroups, const DelayOf& delayOf) {
    const OrderedSet<QString> logical = logicalNodeGroupNames(allGroups);
    std::optional<QString> best;
    qint64 bestDelay = 0;
    for (const Proxy& member : group.all) {
        if (!isUserSelectableProxy(member, logical) || member.type == QLatin1String("URLTest")) {
            continue;
        }
        // Asked only for members that can win, which also limits what refresh ends up watching.
        const std::optional<qint64> delay = delayOf(member.name);
        // Zero and negative values must go, or they would win as the smallest. Delays of 0, 120,
        // 80 and 80 select the third member.
        if (!delay || *delay < 1) {
            continue;
        }
        // Strictly smaller only: a tie keeps the earlier member.
        if (!best || *delay < bestDelay) {
            best = member.name;
            bestDelay = *delay;
        }
    }
    return best;
}

// Works in three steps: find the main group, find the name chosen in it, then see whether that
// name is an automatic group and resolve it to a real node. Without groups all fields stay empty.
Naming nameNode(const std::vector<Group>& current, const std::vector<Group>& live, const SelectedMap& selected,
                const DelayOf& delayOf, const QString& autoSelect) {
    if (current.empty()) {
        return {};
    }
    // The first Selector other than the global group counts as the main one; if there is none, the
    // first group of any type does.
    const Group* main = &current.front();
    for (const Group& group : current) {
        if (group.type == GroupType::Selector && group.name != QLatin1String(GLOBAL_GROUP)) {
            main = &group;
            break;
        }
    }
    // A recorded selection wins over the core's `now`, which only fills in when the map has no
    // entry. With neither, the name stays empty and the card asks for a choice.
    QString name;
    if (const auto found = selected.find(main->name); found != selected.end()) {
        name = found->second;
    } else if (const Group* liveMain = GroupsExt::getGroup(live, main->name); liveMain && liveMain->now) {
        name = *liveMain->now;
    }
    const auto isMember = [main](const QString& n) {
        return std::any_of(main->all.begin(), main->all.end(), [&n](const Proxy& p) { return p.name == n; });
    };
    // The choice is automatic only if the name belongs to a URLTest group that is also a member of
    // the main group.
    for (const Group& group : current) {
        if (group.type != GroupType::URLTest || group.name != name || !isMember(group.name)) {
            continue;
        }
        QString inUse;
        if (const Group* liveAuto = GroupsExt::getGroup(live, group.name); liveAuto && liveAuto->now) {
            inUse = *liveAuto->now;
        }
        // Until the core reports a node for the automatic group, the member with the lowest known
        // latency takes its place.
        if (inUse.isEmpty()) {
            inUse = lowestDelayNode(group, live, delayOf).value_or(QString());
        }
        // With the label "Auto" and node "A" in use, the card shows "Auto · A" and tests "A". With
        // no node known it shows "Auto" and tests the group's own name.
        return Naming{
            .shown = inUse.isEmpty() ? autoSelect : autoSelect + QStringLiteral(" · ") + inUse,
            .tested = inUse.isEmpty() ? group.name : inUse,
            .automatic = true,
            .autoNode = inUse,
        };
    }
    return Naming{.shown = name, .tested = name};
}

Tone toneOf(qint64 ms) {
    // Tested first, because -1 would otherwise pass as below 200 and turn green.
    if (ms <= 0 || ms >= 500) {
        return Tone::red;
    }
    return ms < 200 ? Tone::green : Tone::orange;
}

}  // namespace current_node

DelayTestButtonModel::DelayTestButtonModel(const AppLocalizations& texts, Clock& clock, GetDelay getDelay,
                                           QString testUrl, QObject* parent)
    : QObject(parent), _texts(texts), _clock(clock), _getDelay(std::move(getDelay)), _testUrl(std::move(testUrl)) {
    connect(&_texts, &AppLocalizations::textsChanged, this, &DelayTestButtonModel::changed);
}

// A running test holds its own share of the flag, so it can still read it after this object is
// gone.
DelayTestButtonModel::~DelayTestButtonModel() { *_alive = false; }

void DelayTestButtonModel::setNode(const QString& node) {
    // Every refresh of the card calls this, so without the early return any unrelated change would
    // wipe the result.
    if (node == _node) {
        return;
    }
    _node = node;
    _result.reset();
    emit changed();
}

QString DelayTestButtonModel::resultText() const {
    if (!_result) {
        return {};
    }
    return *_result > 0 ? QString::number(*_result) + QStringLiteral("ms") : _texts.timeoutLabel();
}

QString DelayTestButtonModel::tone() const {
    if (!_result) {
        return {};
    }
    switch (current_node::toneOf(*_result)) {
    case current_node::Tone::green:
        return QStringLiteral("green");
    case current_node::Tone::orange:
        return QStringLiteral("orange");
    case current_node::Tone::red:
        break;
    }
    return QStringLiteral("red");
}

void DelayTestButtonModel::test() {
    if (_testing || !_getDelay) {
        return;
    }
    // Set before the coroutine starts, so a second tap is turned away at once.
    _testing = true;
    _result.reset();
    emit changed();
    detached(run(this, _getDelay, _clock, _testUrl, _node, _alive));
}

// Static, with its state passed by value into the coroutine frame, so nothing is read through
// `this` after the wait. The clock is a reference and must outlive the test.
QCoro::Task<void> DelayTestButtonModel::run(QPointer<DelayTestButtonModel> self, GetDelay getDelay, Clock& clock,
                                            QString testUrl, QString node, std::shared_ptr<bool> alive) {
    qint64 result = -1;
    try {
        // After LIMIT a default Delay takes the reply's place; a reply without a value becomes -1,
        // which shows as a timeout.
        const Delay reply = co_await withTimeout(clock, getDelay(testUrl, node), LIMIT, [] { return Delay{}; });
        result = reply.value.value_or(-1);
    } catch (...) {
        // A failed test reads as a timeout; nothing is logged.
        result = -1;
    }
    // The button may have been destroyed during the wait, so this has to precede any use of self.
    if (!*alive || !self) {
        co_return;
    }
    // Cleared whatever node was tested, or the button would stay busy. If A is tested, the card
    // moves to B and 150 arrives, testing ends and B still has no result.
    self->_testing = false;
    // A test of a node the card no longer names leaves the new node's result alone.
    if (self->_node == node) {
        self->_result = result;
    }
    emit self->changed();
}

CurrentNodeModel::CurrentNodeModel(Services services, QObject* parent)
    : QObject(parent),
      _s(std::move(services)),
      _delayButton(new DelayTestButtonModel(_s.texts, _s.clock, _s.getDelay, _s.defaultTestUrl, this)) {
    if (_s.makeRefresher) {
        _refresher = _s.makeRefresher(this);
    }
    const auto again = [this] { refresh(); };
    _watches.push_back(_s.cells.watch(currentGroupsStateProvider, again));
    _watches.push_back(_s.cells.watch(groupsProvider, again));
    _watches.push_back(_s.cells.watch(selectedMapProvider, again));
    _watches.push_back(_s.cells.watch(bootstrapFetchingProvider, again));
    _watches.push_back(_s.cells.watch(bootstrapFailedProvider, again));
    _watches.push_back(_s.cells.watch(guestProvisionOutcomeProvider, again));
    // Listens instead of only refreshing, because the end of a set-up matters as an event and not
    // just as a value.
    _watches.push_back(_s.cells.listen(guestProvisioningProvider,
                                       [this](const bool& /*previous*/, const bool& next) { provisioningChanged(next); }));
    _tiersChanged = connect(&_s.tiers, &NodeTierStore::changed, this, again);
    // "Auto select" is part of the shown name, built in the language of the moment.
    connect(&_s.texts, &AppLocalizations::textsChanged, this, again);
    // Read before the first refresh, so a set-up already running at construction also shows its
    // result when it ends.
    _provisioning = _s.cells.read(guestProvisioningProvider);
    refresh();
}

// Defined here because the header only forward-declares Timer, and destroying a unique_ptr needs
// the complete type.
CurrentNodeModel::~CurrentNodeModel() = default;

void CurrentNodeModel::provisioningChanged(bool provisioning) {
    // Only the change from true to false counts as an end; a repeated false starts no result card.
    const bool ended = _provisioning && !provisioning;
    _provisioning = provisioning;
    if (ended) {
        _showResult = true;
        // A second end replaces the timer and its 3200 ms. A new set-up in that time shows at
        // once, since cardOf ranks provisioning above the result.
        _resultTimer = _s.clock.singleShot(RESULT_SHOWN, [this] {
            _showResult = false;
            refresh();
        });
    }
    refresh();
}

QString CurrentNodeModel::card() const {
    using current_node::Card;
    switch (_card) {
    case Card::provisioning:
        return QStringLiteral("provisioning");
    case Card::provisionResult:
        return QStringLiteral("provisionResult");
    case Card::loading:
        return QStringLiteral("loading");
    case Card::failed:
        return QStringLiteral("failed");
    case Card::empty:
        return QStringLiteral("empty");
    case Card::node:
        break;
    }
    return QStringLiteral("node");
}

int CurrentNodeModel::provisionPhase() const {
    if (_card != current_node::Card::provisionResult) {
        return 0;
    }
    // Only an explicit false means slow; an outcome that is still unknown counts as ready, like
    // true.
    return _outcome == std::optional<bool>(false) ? 1 : 2;
}

QString CurrentNodeModel::nodeText() const { return hasNode() ? StringExtension::shownName(_naming.shown) : _s.texts.tapToSelectNode(); }

void CurrentNodeModel::open() {
    if (_card == current_node::Card::node && _s.openNodeSelection) {
        _s.openNodeSelection();
    }
}

void CurrentNodeModel::refresh() {
    const std::vector<Group> current = _s.cells.read(currentGroupsStateProvider).value;
    _outcome = _s.cells.read(guestProvisionOutcomeProvider);
    _card = current_node::cardOf(current_node::Inputs{
        .guestProvisioning = _provisioning,
        .showProvisionResult = _showResult,
        .groupsEmpty = current.empty(),
        .bootstrapFetching = _s.cells.read(bootstrapFetchingProvider),
        .bootstrapFailed = _s.cells.read(bootstrapFailedProvider),
    });
    // The latencies read below are watched anew, each once.
    std::vector<Subscription> delayWatches;
    QStringList watched;
    // Each latency is watched as it is read, once per node however often it is asked for. When the
    // core names the automatic node, or the choice is not automatic, no search runs and the list
    // stays empty.
    const auto delayOf = [this, &delayWatches, &watched](const QString& node) {
        const auto provider = getDelayProvider(DelayQuery{node, std::nullopt});
        if (!watched.contains(node)) {
            watched << node;
            delayWatches.push_back(_s.cells.watch(provider, [this] { refresh(); }));
        }
        return _s.cells.read(provider);
    };
    _naming = current_node::nameNode(current, _s.cells.read(groupsProvider), _s.cells.read(selectedMapProvider), delayOf,
                                     _s.texts.autoSelect());
    // The old watches are dropped only now, after the new ones exist, so a latency read in both
    // rounds is never left unwatched.
    _delayWatches = std::move(delayWatches);
    _vip = hasNode() && _s.tiers.info().isVip(_naming.tested);
    // Updated before changed is emitted, so bindings that read the card and its button together
    // find the same node.
    _delayButton->setNode(_naming.tested);
    emit changed();
}
