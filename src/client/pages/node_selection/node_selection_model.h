#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "account/membership_state.h"
#include "pages/node_selection/node_selection_rules.h"
#include "providers/cell.h"
#include "selection/node_ranking.h"

class AppLocalizations;
class NodeTierStore;
class ProviderContainer;
class VipIntroGate;

// The rows of the node page's list. A new ranking of the same rows moves them, so the view keeps
// its place; other changes reset the list.
class NodeRowsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        kindRole = Qt::UserRole + 1,  // "automatic", "sectionLabel", "intro", "node", "locked", "upsell", "legend", "gap"
        nameRole,                     // the node, or the automatic candidate
        titleRole,                    // plain server text for nodes
        subtitleRole,
        trailingRole,     // "via <node>" on an automatic row
        firstInCardRole,  // the card's first row: no divider on top
        lastInCardRole,   // the card's last row: its bottom corners
        dashedRole,       // the card holds locked rows only
        selectedRole,
        pinnedRole,
        dimmedRole,
        vipRole,
        blockedRole,
        usableRole,     // a long press offers the pin sheet
        latencyTextRole,  // "123ms", "Timeout" or nothing
        latencyToneRole,  // "", "none", "testing", "green", "orange" or "red"
        cardIndexRole,    // the rows above this one in its card
        cardRowsRole,   // the rows of its card; 0 outside a card
    };

    explicit NodeRowsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void replace(std::vector<node_selection::Row> rows);
    const std::vector<node_selection::Row>& rows() const { return _rows; }

private:
    std::vector<node_selection::Row> _rows;
};

// The node selection page: the region filters with their counts, the chosen filter, the rows of
// the main group in their sections, the VIP introduction, test all, and the taps, pins and store
// action. Follows the groups, selections, latencies, the pinned node, the tiers and membership,
// and (through refresh()) the probe records and the scheduler. One per page.
class NodeSelectionModel : public QObject {
    Q_OBJECT
    // [{key, label, count, vip, chosen}] in the rail's order.
    Q_PROPERTY(QVariantList filters READ filters NOTIFY changed)
    // The filter shown: the chosen one while the rail offers it, else "All".
    Q_PROPERTY(QString shownKey READ shownKey NOTIFY changed)
    Q_PROPERTY(QObject* rows READ rows CONSTANT)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(bool showIntro READ showIntro NOTIFY changed)
    // The app bar's refresh flow (busy, refresh()); none without one.
    Q_PROPERTY(QObject* refresher READ refresher CONSTANT)
    // "Node list updated 14:05" from the current profile's update time; empty without one.
    Q_PROPERTY(QString updatedAt READ updatedAt NOTIFY changed)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        NodeTierStore& tiers;
        VipIntroGate& introGate;
        std::function<MembershipStatus()> membership;
        // "vemra:" and the user id of a complete session; none otherwise.
        std::function<std::optional<QString>()> scope;
        FreshRecordOf freshRecord;
        WeightOf weightOf;
        AvoidOf isAvoided;
        // The latency test of the given nodes, then the re-probe of the blocked among them.
        std::function<QCoro::Task<void>(std::vector<Proxy>)> delayTest;
        std::function<QCoro::Task<void>(QStringList)> recheckBlocked;
        // The main group's debounced selection; the pin's clearing and setting.
        std::function<void(const QString& group, const QString& node)> changeProxy;
        std::function<void()> clearLockedNode;
        std::function<void(const QString& node)> setLockedNode;
        // Pops to the first route of the root navigator, then shows the store page.
        std::function<void()> openStore;
        // A floating message on green for `ms`, or a status message when `ms` is 0.
        std::function<void(const QString& text, int ms)> notify;
        // Logs the warning of a failed test-all flow.
        std::function<void(const QString& text)> warn;
        // Makes the page's refresh flow, owned by `parent`.
        std::function<QObject*(QObject* parent)> makeRefresher;
        // The wall clock's time, for the update-time line's "today".
        std::function<WallTime()> now;
    };

    explicit NodeSelectionModel(Services services, QObject* parent = nullptr);
    ~NodeSelectionModel() override;

    QVariantList filters() const;
    QString shownKey() const { return _shownKey; }
    QObject* rows() const { return _rows; }
    bool testing() const { return _testing; }
    bool showIntro() const { return _showIntro; }
    QObject* refresher() const { return _refresher; }
    QString updatedAt() const { return _updatedAt; }
    const std::vector<node_selection::FilterItem>& filterItems() const { return _items; }
    const NodeRowsModel& rowModel() const { return *_rows; }

    Q_INVOKABLE void chooseFilter(const QString& key);
    // A tap on a node row or an automatic row: unpins another pinned node first.
    Q_INVOKABLE void tapRow(const QString& name);
    // The pin sheet's actions.
    Q_INVOKABLE void pin(const QString& name);
    Q_INVOKABLE void unpin();
    Q_INVOKABLE void openStore();
    Q_INVOKABLE void closeIntro();
    // Ignored while a test runs.
    Q_INVOKABLE void testAll();

    // The nodes the page tests: the members of every Selector group but "GLOBAL", each once.
    std::vector<Proxy> selectableProxies() const;

public slots:
    // Builds the filters and rows again: the probe records or the scheduler changed.
    void refresh();

signals:
    void changed();

private:
    static QCoro::Task<void> runTestAll(QPointer<NodeSelectionModel> self, Services services, std::vector<Proxy> nodes,
                                        std::shared_ptr<bool> alive);
    static QCoro::Task<void> claimIntro(QPointer<NodeSelectionModel> self, VipIntroGate& gate, QString scope);
    void maybeShowIntro(const VipLinesView& vip, MembershipStatus status);

    Services _s;
    NodeRowsModel* _rows;
    QObject* _refresher = nullptr;
    std::vector<node_selection::FilterItem> _items;
    QString _chosenKey = QString::fromLatin1(node_selection::ALL);
    QString _shownKey = QString::fromLatin1(node_selection::ALL);
    QString _mainGroup;
    QString _pinned;
    QString _updatedAt;
    bool _testing = false;
    bool _showIntro = false;
    bool _introAttempted = false;
    std::vector<Subscription> _watches;
    std::vector<Subscription> _delayWatches;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
