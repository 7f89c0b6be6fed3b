/*
 * Keeps the home frame's page rows and shown index in step with two cells, the current page label
 * and the navigation items. The constructor reads both and then subscribes; later changes arrive
 * in followLabel or followItems, which both finish in moveTo. Back requests take a separate path:
 * the page pops its own route, or the backOrExit task is started.
 */
#include "pages/home/home_frame_model.h"

#include "common/async/detached.h"
#include "common/enum_names.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/state/view_state_cells.h"

int homePageIndex(const std::vector<NavigationItem>& items, PageLabel label, int shownIndex) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].label == label) {
            return int(i);
        }
    }
    // An empty list is answered here because std::clamp is undefined when its upper bound, -1,
    // lies below its lower bound, 0. With 3 items, a shownIndex of 5 becomes 2 below.
    if (items.empty()) {
        return 0;
    }
    return std::clamp(shownIndex, 0, int(items.size()) - 1);
}

HomeBack homeBackDecision(bool pageCanPop) { return pageCanPop ? HomeBack::popPage : HomeBack::backOrExit; }

HomePageList::HomePageList(QObject* parent)
    : SyncedListModel([](const NavigationItem& item) { return enumNameText(item.label); }, parent) {}

QVariant HomePageList::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const NavigationItem& item = rowAt(index);
    switch (role) {
    case LabelRole:
        return enumNameText(item.label);
    case BuilderRole:
        return item.builder;
    case KeepRole:
        return item.keep;
    default:
        return {};
    }
}

QHash<int, QByteArray> HomePageList::roleNames() const { return {{LabelRole, "label"}, {BuilderRole, "builder"}, {KeepRole, "keep"}}; }

HomeFrameModel::HomeFrameModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    _items = _s.cells.read(currentNavigationItemsStateProvider).value;
    _label = _s.cells.read(currentPageLabelProvider);
    // A label without an item starts the frame on the first page.
    _index = homePageIndex(_items, _label, 0);
    _pages.setRows(_items);
    // The callbacks capture `this`. _watches is the last member declared, so the subscriptions are
    // destroyed before the items and rows that the callbacks use.
    _watches.push_back(_s.cells.watch(currentPageLabelProvider, [this] { followLabel(); }));
    _watches.push_back(_s.cells.watch(currentNavigationItemsStateProvider, [this] { followItems(); }));
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &HomeFrameModel::labelTextsChanged);
}

HomeFrameModel::~HomeFrameModel() = default;

QVariantMap HomeFrameModel::labelTexts() const {
    QVariantMap texts;
    for (const NavigationItem& item : _items) {
        const QString key = enumNameText(item.label);
        texts.insert(key, _s.texts.lookup(key));
    }
    return texts;
}

bool HomeFrameModel::requestBack(bool pageCanPop) {
    if (homeBackDecision(pageCanPop) == HomeBack::popPage) {
        return true;
    }
    // The controller's task is started without waiting for its end; false only tells the page not
    // to pop.
    detached(_s.backOrExit());
    return false;
}

void HomeFrameModel::followLabel() {
    const PageLabel label = _s.cells.read(currentPageLabelProvider);
    if (label == _label) {
        return;
    }
    _label = label;
    moveTo(homePageIndex(_items, _label, _index));
}

void HomeFrameModel::followItems() {
    std::vector<NavigationItem> items = _s.cells.read(currentNavigationItemsStateProvider).value;
    if (items == _items) {
        return;
    }
    // Compared before _items is replaced. If the label's item stood at 3 and an item ahead of it
    // is removed, the search below finds it at 2 and moveTo signals the change.
    const bool resized = items.size() != _items.size();
    _items = std::move(items);
    // The rows go in before the index moves, so an index signalled below already has its row.
    _pages.setRows(_items);
    emit labelTextsChanged();
    // A page added or removed (the logs page with its setting) puts the page back on the label.
    moveTo(resized ? homePageIndex(_items, _label, _index) : std::min(_index, std::max(0, int(_items.size()) - 1)));
}

void HomeFrameModel::moveTo(int index) {
    // Both followers may ask for the page already showing; stopping here keeps that from
    // signalling a change.
    if (index == _index) {
        return;
    }
    _index = index;
    emit currentIndexChanged();
}
