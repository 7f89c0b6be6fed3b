/*
 * Lays the groups out as one flat list of headers, spacers and card rows, and offers the view just
 * the slice that meets the viewport. A change in the watched state runs rebuild, which recomputes
 * heights, layout, window and pinned header together. Scrolling goes through setViewport, which
 * moves the window and the pinned header over the existing layout. Model rows count from
 * _window.begin, so a row number means nothing without the current window. Folds and latency tests
 * leave through the callbacks in Services, and a fold shows once a rebuild reads the changed
 * state.
 */
#include "pages/proxies/proxies_list_model.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/async/detached.h"
#include "common/enum_names.h"
#include "common/string_extension.h"
#include "pages/proxies/proxy_card_model.h"
#include "providers/container.h"
#include "providers/state/view_state_cells.h"
#include "theme/measure.h"

ProxiesListModel::ProxiesListModel(Services services, QObject* parent) : QAbstractListModel(parent), _s(std::move(services)) {
    // The callback captures this, so the subscription is kept as a member. The direct rebuild
    // below fills the model at construction, before any change is reported.
    _watch = _s.cells.watch(proxiesListStateProvider, [this] { rebuild(); });
    rebuild();
}

// A running group test holds its own copy of this pointer, so the flag outlives the model and
// tells the coroutine not to touch it.
ProxiesListModel::~ProxiesListModel() { *_alive = false; }

void ProxiesListModel::rebuild() {
    _state = _s.cells.read(proxiesListStateProvider);
    // Without a measure both heights are 0; remeasure() lays the list out again once text sizes
    // are known or have changed.
    const std::shared_ptr<Measure> measure = _s.measure ? _s.measure() : nullptr;
    _headerHeight = measure ? proxies_list::listHeaderHeight(measure->titleMediumHeight(), measure->bodyMediumHeight()) : 0;
    _rowHeight = measure ? proxy_card::getItemHeight(_state.proxyCardType, *measure) : 0;
    // At least one column, so a state with 0 columns still puts one card in each row.
    _columns = static_cast<int>(std::max<qint64>(_state.columns, 1));
    std::vector<proxies_list::GroupShape> shapes;
    shapes.reserve(_state.groups.size());
    // Shapes keep the order of _state.groups, because data() uses an item's group number as an
    // index into that vector.
    for (const Group& g : _state.groups) {
        shapes.push_back({static_cast<qsizetype>(g.all.size()), _state.currentUnfoldSet.contains(g.name)});
    }
    beginResetModel();
    _layout = proxies_list::buildLayout(shapes, _columns, _headerHeight, _rowHeight);
    // The window is replaced inside the reset, so no row-by-row signals are needed. Both viewport
    // edges are shifted by LIST_PADDING before they are compared with the items, just as in
    // updateWindow.
    _window = proxies_list::visibleRange(_layout.items, _scroll - proxies_list::LIST_PADDING,
                                         _scroll + _viewport - proxies_list::LIST_PADDING);
    endResetModel();
    emit layoutChanged();
    // The pinned header's texts and fold state may have moved with the state.
    _pinned = proxies_list::pinnedHeader(_layout.headerOffsets, _scroll, _headerHeight);
    emit pinnedChanged();
}

int ProxiesListModel::rowCount(const QModelIndex& parent) const {
    // The row count follows from _window, so _window may change only between a begin and end pair
    // of model calls.
    return parent.isValid() ? 0 : static_cast<int>(_window.end - _window.begin);
}

QVariant ProxiesListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    // Row 3 of a window that begins at 12 is layout item 15.
    const proxies_list::Item& item = _layout.items[static_cast<std::size_t>(_window.begin + index.row())];
    const Group& group = _state.groups[static_cast<std::size_t>(item.group)];
    switch (role) {
    case KindRole:
        return item.kind == proxies_list::ItemKind::header ? QStringLiteral("header")
               : item.kind == proxies_list::ItemKind::row  ? QStringLiteral("row")
                                                           : QStringLiteral("spacer");
    case YRole:
        return item.y;
    case ExtentRole:
        return item.extent;
    case GroupNameRole:
        return group.name;
    case GroupTitleRole:
        return StringExtension::shownName(group.name);
    case GroupTypeRole:
        return enumNameText(group.type);
    case TestUrlRole:
        return group.testUrl.value_or(QString());
    case ExpandedRole:
        return _state.currentUnfoldSet.contains(group.name);
    case ProxiesRole: {
        // [{name, type}] of the row's cards; the QML pads the row with empty cells.
        QVariantList cards;
        if (item.kind == proxies_list::ItemKind::row) {
            // The last row of a group may be short: with 3 columns, 5 proxies and first = 3, the
            // end is min(6, 5) = 5, which gives cards 3 and 4.
            const auto last = std::min<qsizetype>(item.first + _columns, static_cast<qsizetype>(group.all.size()));
            for (qsizetype i = item.first; i < last; ++i) {
                const Proxy& p = group.all[static_cast<std::size_t>(i)];
                cards.push_back(QVariantMap{{QStringLiteral("name"), p.name}, {QStringLiteral("type"), p.type}});
            }
        }
        return cards;
    }
    case IconRole:
        return group.icon;
    case SubtitleRole:
        return headerInfo(group.name).value(QStringLiteral("subtitle"));
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxiesListModel::roleNames() const {
    return {{KindRole, "kind"},           {YRole, "itemY"},         {ExtentRole, "extent"},     {GroupNameRole, "groupName"},
            {GroupTypeRole, "groupType"}, {TestUrlRole, "testUrl"}, {ExpandedRole, "expanded"}, {ProxiesRole, "cards"}, {SubtitleRole, "subtitle"}, {IconRole, "icon"}, {GroupTitleRole, "groupTitle"}};
}

QString ProxiesListModel::pinnedGroup() const {
    // A negative index means no header is pinned, and the name is then empty.
    if (_pinned.index < 0 || _state.groups.empty()) {
        return {};
    }
    // An index beyond the displayed groups counts as the first.
    const auto index = _pinned.index < static_cast<qsizetype>(_state.groups.size()) ? _pinned.index : 0;
    return _state.groups[static_cast<std::size_t>(index)].name;
}

QVariantMap ProxiesListModel::pinnedHeader() const {
    const QString group = pinnedGroup();
    QVariantMap info = headerInfo(group);
    info.insert(QStringLiteral("expanded"), isExpanded(group));
    return info;
}

// All three values are stored before either update, since the window needs both scroll and height.
// _maxScroll is used later, by the scroll targets.
void ProxiesListModel::setViewport(double scroll, double height, double maxScroll) {
    _scroll = scroll;
    _viewport = height;
    _maxScroll = maxScroll;
    updateWindow();
    updatePinned();
}

// Moves the window with the smallest row changes, trimming first and then growing. From [10, 20)
// to [12, 23) it removes rows 0 to 1, leaving [12, 20), and then inserts rows 8 to 10. _window is
// updated within each step because the next step counts its rows from the new begin.
void ProxiesListModel::updateWindow() {
    const proxies_list::Range next = proxies_list::visibleRange(_layout.items, _scroll - proxies_list::LIST_PADDING,
                                                                _scroll + _viewport - proxies_list::LIST_PADDING);
    if (next == _window) {
        return;
    }
    // Rows leave and join at the window's two ends, so live delegates stay as they are.
    const auto remove = [this](qsizetype from, qsizetype to) {
        if (from < to) {
            beginRemoveRows({}, static_cast<int>(from - _window.begin), static_cast<int>(to - _window.begin - 1));
        }
    };
    // Windows that share no item are swapped by a reset. Stepping from [0, 5) to [8, 12) would
    // first move begin to 8, past the old end of 5, and give negative row numbers.
    if (next.begin >= _window.end || next.end <= _window.begin) {
        beginResetModel();
        _window = next;
        endResetModel();
        return;
    }
    if (next.begin > _window.begin) {
        remove(_window.begin, next.begin);
        _window.begin = next.begin;
        endRemoveRows();
    }
    if (next.end < _window.end) {
        // Counted from the begin that the step above may have moved: with the window at [5, 20)
        // and a new end of 15, rows 10 to 14 go.
        remove(next.end, _window.end);
        _window.end = next.end;
        endRemoveRows();
    }
    if (next.begin < _window.begin) {
        beginInsertRows({}, 0, static_cast<int>(_window.begin - next.begin - 1));
        _window.begin = next.begin;
        endInsertRows();
    }
    if (next.end > _window.end) {
        beginInsertRows({}, static_cast<int>(_window.end - _window.begin), static_cast<int>(next.end - _window.begin - 1));
        _window.end = next.end;
        endInsertRows();
    }
}

// Signals only when the pinned header differs, as this runs on each viewport report; rebuild
// signals regardless.
void ProxiesListModel::updatePinned() {
    const proxies_list::Pinned next = proxies_list::pinnedHeader(_layout.headerOffsets, _scroll, _headerHeight);
    if (next != _pinned) {
        _pinned = next;
        emit pinnedChanged();
    }
}

// Finds the first group of that name, or -1 when the group is not displayed. Callers must test the
// result before indexing.
qsizetype ProxiesListModel::groupIndex(const QString& group) const {
    const auto found = std::ranges::find(_state.groups, group, &Group::name);
    return found == _state.groups.end() ? -1 : found - _state.groups.begin();
}

bool ProxiesListModel::isExpanded(const QString& group) const { return _state.currentUnfoldSet.contains(group); }

// Computes the scroll target and hands the changed unfold set to the store. The set is a copy, so
// _state and the layout keep the old fold until a rebuild reads the new one.
double ProxiesListModel::toggleFold(const QString& group) {
    // The header is brought into view by the offsets from before the change.
    const double start = proxies_list::scrollHeaderOffset(_layout.headerOffsets, groupIndex(group), _maxScroll);
    const std::optional<double> target = proxies_list::bringIntoView(_viewport, _scroll, start, _headerHeight, _maxScroll);
    OrderedSet<QString> unfold = _state.currentUnfoldSet;
    if (unfold.contains(group)) {
        unfold.erase(group);
    } else {
        unfold.insert(group);
    }
    if (_s.storeUnfoldSet) {
        _s.storeUnfoldSet(std::move(unfold));
    }
    return target.value_or(-1);
}

double ProxiesListModel::scrollToSelectedTarget(const QString& group) const {
    const qsizetype index = groupIndex(group);
    const double start = proxies_list::scrollHeaderOffset(_layout.headerOffsets, index, _maxScroll);
    // Stays -1 when the group is unknown, nothing is selected or the selected proxy is not in the
    // group. The target is still computed and clamped then.
    qsizetype position = -1;
    if (index >= 0 && _s.selectedProxyName) {
        if (const std::optional<QString> selected = _s.selectedProxyName(group)) {
            const auto& all = _state.groups[static_cast<std::size_t>(index)].all;
            const auto found = std::ranges::find(all, *selected, &Proxy::name);
            position = found == all.end() ? -1 : found - all.begin();
        }
    }
    const double target = start + proxies_list::SPACER + proxies_list::scrollToSelectedOffset(position, _columns, _rowHeight);
    // The upper bound is kept at 0 or more because std::clamp requires it not to be below the
    // lower one.
    return std::clamp(target, 0.0, std::max(_maxScroll, 0.0));
}

QVariantMap ProxiesListModel::headerInfo(const QString& group) const {
    const qsizetype index = groupIndex(group);
    if (index < 0) {
        return {};
    }
    const Group& g = _state.groups[static_cast<std::size_t>(index)];
    QString subtitle = enumNameText(g.type);
    // A name of only whitespace counts as no selection, and the subtitle is then the group type
    // alone.
    const QString selected = _s.selectedProxyName ? _s.selectedProxyName(group).value_or(QString()).trimmed() : QString();
    if (!selected.isEmpty()) {
        subtitle += QStringLiteral(" · ") + StringExtension::shownName(selected);
    }
    return {{QStringLiteral("title"), StringExtension::shownName(g.name)},
            {QStringLiteral("type"), enumNameText(g.type)},
            {QStringLiteral("testUrl"), g.testUrl.value_or(QString())},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("icon"), g.icon}};
}

void ProxiesListModel::testGroup(const QString& group) {
    const qsizetype index = groupIndex(group);
    if (index < 0 || _testing.contains(group) || !_s.testGroup) {
        return;
    }
    // Marked before the test starts: a test that finishes at once removes the name again, and
    // marking afterwards would leave the group blocked.
    _testing.insert(group);
    const Group& g = _state.groups[static_cast<std::size_t>(index)];
    // The lambda captures nothing and takes all it needs as parameters. Those are kept in the
    // coroutine's frame, whereas captures would die with the closure when testGroup returns.
    auto run = [](ProxiesListModel* self, std::shared_ptr<bool> alive, QString name, QCoro::Task<void> test) -> QCoro::Task<void> {
        try {
            co_await std::move(test);
        } catch (...) {
            // The model may have been destroyed during the wait, so self is used only while the
            // flag holds. The name is cleared on failure too, so the group can be tested again,
            // and the exception goes on to the caller.
            if (*alive) {
                self->_testing.remove(name);
            }
            throw;
        }
        if (*alive) {
            self->_testing.remove(name);
        }
    };
    // The proxies are passed by value, so a rebuild during the test does not affect the list being
    // tested.
    detached(run(this, _alive, group, _s.testGroup(g.all, g.testUrl)));
}
