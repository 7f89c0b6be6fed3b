/*
 * Turns two state cells, the displayed groups and the tab controller's names with the current
 * group, into the lists, indices and signals that the page binds to. The follow methods read the
 * cells and emit just what differs. A changed list of names also picks a tab anew through
 * updateController. Control returns the other way through tabChanged and chooseGroup, which hand
 * the group of the open tab to updateCurrentGroupName. Work that outlasts a call runs in detached
 * coroutines, each holding a share of _alive and testing it before touching the model after a
 * wait.
 */
#include "pages/proxies/proxies_tab_model.h"

#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

#include <algorithm>
#include <utility>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/enum_names.h"
#include "common/string_extension.h"
#include "pages/proxies/list_layout.h"
#include "pages/proxies/proxy_card_model.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/view_state_cells.h"
#include "theme/measure.h"

namespace {

const QUrl GROUP_SHEET{QStringLiteral("qrc:/Vemra/Pages/Proxies/ProxyGroupSheet.qml")};

// The space a group page keeps above its first row.
constexpr double GRID_TOP_PADDING = 16;

// Carries both the raw name, which chooseGroup and the scroll methods look up, and the shown
// title, which may differ from it and must not be used as a key. A group without a test URL gets
// an empty string, which ProxyCardModel::setTestUrl turns back into no URL.
QVariantMap groupEntry(const Group& group) {
    QVariantList proxies;
    proxies.reserve(static_cast<qsizetype>(group.all.size()));
    for (const Proxy& p : group.all) {
        proxies.push_back(QVariantMap{{QStringLiteral("name"), p.name}, {QStringLiteral("type"), p.type}});
    }
    return {{QStringLiteral("name"), group.name},
            {QStringLiteral("title"), StringExtension::shownName(group.name)},
            {QStringLiteral("type"), enumNameText(group.type)},
            {QStringLiteral("testUrl"), group.testUrl.value_or(QString())},
            {QStringLiteral("proxies"), proxies}};
}

}  // namespace

QStringList ProxiesTabModel::groupTitles() const {
    QStringList titles;
    titles.reserve(_names.size());
    for (const QString& name : _names) {
        titles << StringExtension::shownName(name);
    }
    return titles;
}

// The groups are read before the controller state because followController can reach tabChanged,
// which looks the tab up in _state.groups. When no afterFrame is set, that coroutine runs straight
// through within this constructor, so an empty _state would make it drop the update.
ProxiesTabModel::ProxiesTabModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    _watchGroups = _s.cells.watch(proxiesTabStateProvider, [this] { followGroups(); });
    _watchController = _s.cells.watch(proxiesTabControllerStateProvider, [this] { followController(); });
    // A deleted profile's scroll positions go with it.
    _watchProfiles = _s.cells.listen(profilesProvider, [this](const std::vector<Profile>& previous, const std::vector<Profile>& next) {
        for (const Profile& gone : previous) {
            if (std::ranges::none_of(next, [&gone](const Profile& p) { return p.id == gone.id; })) {
                // An empty group name leaves just the part of the key that all groups of the
                // profile share. The separator after the id keeps profiles apart: the prefix for 5
                // starts "5_", so keys of profile 15 or 51 do not match.
                _s.scrollPositions.removeIf([prefix = storageKey(gone.id, QString())](QHash<QString, double>::iterator entry) { return entry.key().startsWith(prefix); });
            }
        }
    });
    followGroups();
    followController();
}

// The flag is shared, not a plain member, so a coroutine that resumes after the model is gone can
// still read it and stop.
ProxiesTabModel::~ProxiesTabModel() { *_alive = false; }

QString ProxiesTabModel::storageKey(std::optional<qint64> profileId, const QString& group) {
    const QString id = profileId ? QString::number(*profileId) : QStringLiteral("null");
    return id + QStringLiteral("_proxiesTabList_") + group;
}

QString ProxiesTabModel::cardType() const { return enumNameText(_state.proxyCardType); }

double ProxiesTabModel::rowHeight() const {
    const std::shared_ptr<Measure> measure = _s.measure ? _s.measure() : nullptr;
    return measure ? proxy_card::getItemHeight(_state.proxyCardType, *measure) : 0;
}

// Compares the new state with the kept one and rebuilds the QML list when the groups, card type or
// columns differ. Both signals go out after _columns and _groups are filled, so a handler sees the
// two in step.
void ProxiesTabModel::followGroups() {
    ProxiesTabState next = _s.cells.read(proxiesTabStateProvider);
    // The open group alone changes no page.
    const bool same = _groupsRead && next.groups == _state.groups && next.proxyCardType == _state.proxyCardType &&
                      next.columns == _state.columns;
    // Stored even when nothing visible changed, so _state holds the newest value; `same` therefore
    // has to be worked out before the move. _groupsRead makes the first read count as a change
    // even if it equals the default state.
    _state = std::move(next);
    _groupsRead = true;
    if (same) {
        return;
    }
    // At least one column: a stored 0 or a negative number becomes 1.
    _columns = static_cast<int>(std::max<qint64>(_state.columns, 1));
    _groups.clear();
    for (const Group& g : _state.groups) {
        _groups.push_back(groupEntry(g));
    }
    emit groupsChanged();
    emit measureChanged();
}

// Handles the current group and the names apart. When just the group changes, currentGroupName is
// signalled but the open tab stays where it is; the tab is chosen anew only when the names differ
// or on the first read.
void ProxiesTabModel::followController() {
    auto next = _s.cells.read(proxiesTabControllerStateProvider);
    const bool first = !_controllerState.has_value();
    const bool sameNames = !first && _controllerState->a == next.a;
    _controllerState = next;
    if (_currentGroupName != next.b) {
        _currentGroupName = next.b;
        emit currentGroupNameChanged();
    }
    // A change of the current group alone never rebuilds the tabs.
    if (sameNames) {
        return;
    }
    _names = QStringList(next.a.begin(), next.a.end());
    emit tabsChanged();
    // Stays empty when there is no current group or it is not among the names. With names A, B, C
    // and current group B the position is 1.
    std::optional<qsizetype> position;
    if (next.b) {
        const auto found = std::ranges::find(next.a, *next.b);
        if (found != next.a.end()) {
            position = found - next.a.begin();
        }
    }
    updateController(static_cast<qsizetype>(next.a.size()), position);
}

// Selects the tab for a new list of names, falling back to the first when no position is given,
// and to -1 when there are no tabs. It calls tabChanged even if the index stays the same, since
// another group may now sit at that index and has to become the current one.
void ProxiesTabModel::updateController(qsizetype tabs, std::optional<qsizetype> position) {
    ++_builds;
    const int index = tabs == 0 ? -1 : static_cast<int>(position.value_or(0));
    if (index != _currentIndex) {
        _currentIndex = index;
        emit currentIndexChanged();
    }
    if (tabs > 0) {
        tabChanged(index);
    }
}

// Makes the group of a tab current once the frame has passed. A given position is fixed at the
// call; without one, the open tab is read after the wait, so several quick selectTab calls all end
// on the last tab. The range check covers groups that shrank meanwhile.
void ProxiesTabModel::tabChanged(std::optional<qsizetype> position) {
    // Captures nothing and takes all it needs as parameters: those are copied into the coroutine's
    // frame, whereas captures would die with this local lambda at the first suspension.
    auto run = [](ProxiesTabModel* self, std::shared_ptr<bool> alive, std::optional<qsizetype> position) -> QCoro::Task<void> {
        if (self->_s.afterFrame) {
            co_await self->_s.afterFrame();
        }
        if (!*alive) {
            co_return;
        }
        const qsizetype at = position.value_or(self->_currentIndex);
        if (at >= 0 && at < static_cast<qsizetype>(self->_state.groups.size()) && self->_s.updateCurrentGroupName) {
            self->_s.updateCurrentGroupName(self->_state.groups[static_cast<std::size_t>(at)].name);
        }
    };
    detached(run(this, _alive, position));
}

void ProxiesTabModel::selectTab(int index) {
    // Ignores calls while there are no tabs or for an index past the names.
    if (_currentIndex < 0 || index < 0 || index >= _names.size()) {
        return;
    }
    if (index != _currentIndex) {
        _currentIndex = index;
        emit currentIndexChanged();
    }
    tabChanged(std::nullopt);
}

// Unlike selectTab, this passes the group on at once, without waiting for a frame, and does so
// even when its tab is already open.
int ProxiesTabModel::chooseGroup(const QString& name) {
    const auto index = static_cast<int>(_names.indexOf(name));
    if (index < 0) {
        return -1;
    }
    if (index != _currentIndex) {
        _currentIndex = index;
        emit currentIndexChanged();
    }
    if (_s.updateCurrentGroupName) {
        _s.updateCurrentGroupName(name);
    }
    return index;
}

qsizetype ProxiesTabModel::displayedIndex(const QString& group) const {
    const auto found = std::ranges::find(_state.groups, group, &Group::name);
    return found == _state.groups.end() ? -1 : found - _state.groups.begin();
}

double ProxiesTabModel::scrollPosition(const QString& group) const {
    return _s.scrollPositions.value(storageKey(_s.cells.read(currentProfileIdProvider), group), 0);
}

void ProxiesTabModel::storeScrollPosition(const QString& group, double y) {
    _s.scrollPositions.insert(storageKey(_s.cells.read(currentProfileIdProvider), group), y);
}

// Finds the selected proxy's place in the group, turns it into a row offset and adds the top
// padding, capped at the end of the page. An offset of 200 gives 216 if maxScroll is 1000, but 150
// if it is 150. An unknown group or proxy goes on as position -1.
double ProxiesTabModel::scrollToSelectedTarget(const QString& group, double maxScroll) const {
    if (maxScroll <= 0) {
        return -1;
    }
    qsizetype position = -1;
    const qsizetype index = displayedIndex(group);
    if (index >= 0 && _s.selectedProxyName) {
        if (const std::optional<QString> selected = _s.selectedProxyName(group)) {
            const auto& all = _state.groups[static_cast<std::size_t>(index)].all;
            const auto found = std::ranges::find(all, *selected, &Proxy::name);
            position = found == all.end() ? -1 : found - all.begin();
        }
    }
    const double offset = proxies_list::scrollToSelectedOffset(position, _columns, rowHeight());
    return std::min(offset + GRID_TOP_PADDING, maxScroll);
}

// A second call during a test returns at once, so one test runs at a time. The flag is cleared on
// both success and failure, since otherwise the button's test would stay blocked; an exception is
// then passed on to detached.
void ProxiesTabModel::testCurrentGroup() {
    if (_testing) {
        return;
    }
    _testing = true;
    emit testingChanged();
    auto run = [](ProxiesTabModel* self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        try {
            co_await self->delayTestCurrentGroup();
        } catch (...) {
            if (*alive) {
                self->_testing = false;
                emit self->testingChanged();
            }
            throw;
        }
        if (*alive) {
            self->_testing = false;
            emit self->testingChanged();
        }
    };
    detached(run(this, _alive));
}

QCoro::Task<void> ProxiesTabModel::delayTestCurrentGroup() {
    std::vector<Proxy> proxies;
    std::optional<QString> testUrl;
    if (_currentGroupName) {
        if (const qsizetype index = displayedIndex(*_currentGroupName); index >= 0) {
            // The proxies and URL are copied because followGroups may replace _state while the
            // test is awaited, which would leave a reference into it dangling.
            const Group& g = _state.groups[static_cast<std::size_t>(index)];
            proxies = g.all;
            testUrl = g.testUrl;
        }
    }
    if (_s.testGroup) {
        co_await _s.testGroup(std::move(proxies), std::move(testUrl));
    }
}

void ProxiesTabModel::openGroupSheet() {
    if (_s.dialogs) {
        detached(_s.dialogs->showSheet(
            SheetRequest{GROUP_SHEET, {{QStringLiteral("tabModel"), QVariant::fromValue(this)}}, QStringLiteral("proxyGroup")}));
    }
}
