#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/record_collections.h"
#include "models/group_views.h"
#include "pages/proxies/list_layout.h"
#include "providers/cell.h"

class Measure;
class ProviderContainer;

// The proxies list's state over the list state cell: the computed layout of every displayed
// group, the window of items that intersect the viewport (this model's rows, each at its
// computed y), the pinned header, and the fold and scroll decisions. QML draws the rows in a
// Flickable of `contentHeight` and reports its scroll position and height.
class ProxiesListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY layoutChanged)
    Q_PROPERTY(double headerHeight READ headerHeight NOTIFY layoutChanged)
    Q_PROPERTY(int columns READ columns NOTIFY layoutChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY layoutChanged)
    Q_PROPERTY(int pinnedIndex READ pinnedIndex NOTIFY pinnedChanged)
    Q_PROPERTY(double pinnedPush READ pinnedPush NOTIFY pinnedChanged)
    Q_PROPERTY(QString pinnedGroup READ pinnedGroup NOTIFY pinnedChanged)
    // The pinned group's header: {type, testUrl, subtitle, icon, expanded}.
    Q_PROPERTY(QVariantMap pinnedHeader READ pinnedHeader NOTIFY pinnedChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        YRole,
        ExtentRole,
        GroupNameRole,
        GroupTypeRole,
        TestUrlRole,
        ExpandedRole,
        ProxiesRole,
        SubtitleRole,
        IconRole,
        // The group's name as shown.
        GroupTitleRole
    };
    Q_ENUM(Role)

    struct Services {
        ProviderContainer& cells;
        std::function<std::shared_ptr<Measure>()> measure;
        // Stores the current profile's unfold set.
        std::function<void(OrderedSet<QString>)> storeUnfoldSet;
        std::function<std::optional<QString>(const QString& group)> selectedProxyName;
        // The latency test of a group's proxies, awaited.
        std::function<QCoro::Task<void>(std::vector<Proxy> proxies, std::optional<QString> testUrl)> testGroup;
    };

    explicit ProxiesListModel(Services services, QObject* parent = nullptr);
    ~ProxiesListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    double contentHeight() const { return _layout.total; }
    double headerHeight() const { return _headerHeight; }
    int columns() const { return _columns; }
    bool empty() const { return _state.groups.empty(); }
    int pinnedIndex() const { return static_cast<int>(_pinned.index); }
    double pinnedPush() const { return _pinned.push; }
    QString pinnedGroup() const;
    QVariantMap pinnedHeader() const;
    const proxies_list::Layout& layout() const { return _layout; }

    // Lays the list out anew with the current text measure (the text scale moved).
    Q_INVOKABLE void remeasure() { rebuild(); }
    // The view's scroll position (from the first item), its height and how far it can scroll.
    Q_INVOKABLE void setViewport(double scroll, double height, double maxScroll);
    // Folds or unfolds `group`; the scroll target that brings its header into view, or -1.
    Q_INVOKABLE double toggleFold(const QString& group);
    // The scroll target of `group`'s selected proxy, within the scroll extent.
    Q_INVOKABLE double scrollToSelectedTarget(const QString& group) const;
    Q_INVOKABLE bool isExpanded(const QString& group) const;
    // {type, testUrl, subtitle, icon} of a displayed group's header.
    Q_INVOKABLE QVariantMap headerInfo(const QString& group) const;
    // Tests the group's proxies; nothing while a test of the group runs.
    Q_INVOKABLE void testGroup(const QString& group);
    bool isTesting(const QString& group) const { return _testing.contains(group); }

signals:
    void layoutChanged();
    void pinnedChanged();

private:
    void rebuild();
    void updateWindow();
    void updatePinned();
    qsizetype groupIndex(const QString& group) const;

    Services _s;
    ProxiesListState _state;
    proxies_list::Layout _layout;
    double _headerHeight = 0;
    double _rowHeight = 0;
    int _columns = 1;
    double _scroll = 0;
    double _viewport = 0;
    double _maxScroll = 0;
    proxies_list::Range _window;
    proxies_list::Pinned _pinned;
    Subscription _watch;
    QSet<QString> _testing;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
