#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

#include "common/synced_list_model.h"
#include "enum/view_enums.h"
#include "models/view_state.h"
#include "providers/cell.h"

class AppLocalizations;
class ProviderContainer;

// The page of `items` that shows `label`: the first item carrying it. When none does (a page
// without a place on the rail, such as proxies) the page that showed stays, kept inside the list.
int homePageIndex(const std::vector<NavigationItem>& items, PageLabel label, int shownIndex);

// What a back request at the frame does: the current page's own navigator pops when it can;
// otherwise the controller's back-or-exit decides (it also honours the back-block flag).
enum class HomeBack {
    popPage,     // a route pushed inside the page closes
    backOrExit,  // the controller hides the window, exits, or does nothing while blocked
};
HomeBack homeBackDecision(bool pageCanPop);

// The frame's pages, one row per rail item, keyed by page label: an item added or removed (the
// logs page with its setting) inserts or removes its row alone, so the other kept pages live on.
class HomePageList : public SyncedListModel<NavigationItem> {
    Q_OBJECT

public:
    enum Role {
        // The page label's name ("dashboard").
        LabelRole = Qt::UserRole + 1,
        // The key of the page it builds ("page.dashboard").
        BuilderRole,
        // Whether the page lives on while another shows.
        KeepRole,
    };
    Q_ENUM(Role)

    explicit HomePageList(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

// The frame of the signed-in client: which pages it holds (one per rail item, in order, with the
// key of the page each builds and whether it is kept while another shows) and which one shows.
// The page follows the current page label; nothing else moves it. One per root state.
class HomeFrameModel : public QObject {
    Q_OBJECT
    // The rows of HomePageList: label, builder, keep.
    Q_PROPERTY(QAbstractItemModel* pages READ pages CONSTANT)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    // Page label's name → its shown name, for pages that show only their name.
    Q_PROPERTY(QVariantMap labelTexts READ labelTexts NOTIFY labelTextsChanged)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        // SystemControllerExt::handleBackOrExit.
        std::function<QCoro::Task<void>()> backOrExit;
    };

    explicit HomeFrameModel(Services services, QObject* parent = nullptr);
    ~HomeFrameModel() override;

    HomePageList* pages() { return &_pages; }
    int currentIndex() const { return _index; }
    QVariantMap labelTexts() const;

    // A back request at the frame; true when the current page's navigator is to pop.
    Q_INVOKABLE bool requestBack(bool pageCanPop);

signals:
    void currentIndexChanged();
    void labelTextsChanged();

private:
    void followLabel();
    void followItems();
    void moveTo(int index);

    Services _s;
    std::vector<NavigationItem> _items;
    HomePageList _pages;
    PageLabel _label = PageLabel::dashboard;
    int _index = 0;
    std::vector<Subscription> _watches;
};
