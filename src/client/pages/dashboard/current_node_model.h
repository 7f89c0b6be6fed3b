#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/delay.h"
#include "models/group.h"
#include "models/group_views.h"
#include "providers/cell.h"

class AppLocalizations;
class Clock;
class NodeTierStore;
class ProviderContainer;
class Timer;

// The current-node card's decisions, pure.
namespace current_node {

// What slot 1 shows, first matching state wins.
enum class Card {
    provisioning,     // a guest line is being set up
    provisionResult,  // the set-up just ended: its outcome for a while
    loading,          // no groups while the first subscription loads
    failed,           // no groups after that load failed
    empty,            // no groups otherwise (no subscription, direct mode)
    node,             // the node in use
};

struct Inputs {
    bool guestProvisioning = false;
    bool showProvisionResult = false;
    bool groupsEmpty = true;
    bool bootstrapFetching = false;
    bool bootstrapFailed = false;
};

Card cardOf(const Inputs& in);

// A node's latency; none when unknown.
using DelayOf = std::function<std::optional<qint64>(const QString& node)>;

// The member of `group` with the lowest positive latency, skipping what a user cannot pick and
// automatic groups; a tie keeps the earlier member. `allGroups` gives the logical node names.
std::optional<QString> lowestDelayNode(const Group& group, const std::vector<Group>& allGroups, const DelayOf& delayOf);

// The node the card names: the shown text ("" when none), the name tested and looked up among
// the VIP lines, and the node in use under the automatic choice (empty when not automatic).
struct Naming {
    QString shown;
    QString tested;
    bool automatic = false;
    QString autoNode;
    bool operator==(const Naming&) const = default;
};

// `current`: the groups of the routing mode; `live`: the core's groups with their `now`.
// `autoSelect` is the automatic choice's label.
Naming nameNode(const std::vector<Group>& current, const std::vector<Group>& live, const SelectedMap& selected,
                const DelayOf& delayOf, const QString& autoSelect);

// A latency result as the button shows it: positive → "<n>ms" in green to 199, orange to 499,
// red from 500; 0 or below → the timeout text in red.
enum class Tone { green, orange, red };
Tone toneOf(qint64 ms);

}  // namespace current_node

// The latency button of the current node: one test at a time with the built-in 204 address,
// at most eight seconds, the result kept until the node changes. One per card.
class DelayTestButtonModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString node READ node WRITE setNode NOTIFY changed)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    // "199ms" or the timeout text; empty without a result.
    Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
    // "green", "orange" or "red"; empty without a result.
    Q_PROPERTY(QString tone READ tone NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds LIMIT{8000};
    using GetDelay = std::function<QCoro::Task<Delay>(QString testUrl, QString node)>;

    DelayTestButtonModel(const AppLocalizations& texts, Clock& clock, GetDelay getDelay, QString testUrl,
                         QObject* parent = nullptr);
    ~DelayTestButtonModel() override;

    QString node() const { return _node; }
    // A new node clears the result.
    void setNode(const QString& node);
    bool testing() const { return _testing; }
    bool hasResult() const { return _result.has_value(); }
    std::optional<qint64> result() const { return _result; }
    QString resultText() const;
    QString tone() const;

    // Ignored while a test runs.
    Q_INVOKABLE void test();

signals:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<DelayTestButtonModel> self, GetDelay getDelay, Clock& clock, QString testUrl,
                                 QString node, std::shared_ptr<bool> alive);

    const AppLocalizations& _texts;
    Clock& _clock;
    GetDelay _getDelay;
    QString _testUrl;
    QString _node;
    bool _testing = false;
    std::optional<qint64> _result;
    // Tells a test still running that the button is gone: the clock's timer outlives it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Slot 1 of the dashboard: which card shows (set-up, its result for 3200 ms, loading, failure,
// no nodes, or the node in use) and, for the node card, its texts, VIP pill and latency button.
// Follows the groups, the selections, the flags, the node tiers and the latencies the
// lowest-delay search reads. One per dashboard page.
class CurrentNodeModel : public QObject {
    Q_OBJECT
    // "provisioning", "provisionResult", "loading", "failed", "empty" or "node".
    Q_PROPERTY(QString card READ card NOTIFY changed)
    // The set-up card's phase: 0 active, 1 slow, 2 ready.
    Q_PROPERTY(int provisionPhase READ provisionPhase NOTIFY changed)
    Q_PROPERTY(bool hasNode READ hasNode NOTIFY changed)
    // The shown text, or "Tap to select a node".
    Q_PROPERTY(QString nodeText READ nodeText NOTIFY changed)
    Q_PROPERTY(QString testedNode READ testedNode NOTIFY changed)
    Q_PROPERTY(bool vip READ vip NOTIFY changed)
    Q_PROPERTY(bool showsDelayButton READ showsDelayButton NOTIFY changed)
    Q_PROPERTY(QObject* delayButton READ delayButton CONSTANT)
    // The refresh button's flow (busy, refresh()); none without one.
    Q_PROPERTY(QObject* refresher READ refresher CONSTANT)

public:
    static constexpr std::chrono::milliseconds RESULT_SHOWN{3200};

    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        Clock& clock;
        NodeTierStore& tiers;
        DelayTestButtonModel::GetDelay getDelay;
        // The built-in 204 address the latency button tests with.
        QString defaultTestUrl;
        // Pushes the node selection page over the whole window; none leaves the tap idle.
        std::function<void()> openNodeSelection;
        // Makes the card's refresh flow, owned by `parent`.
        std::function<QObject*(QObject* parent)> makeRefresher;
    };

    explicit CurrentNodeModel(Services services, QObject* parent = nullptr);
    ~CurrentNodeModel() override;

    current_node::Card cardKind() const { return _card; }
    QString card() const;
    int provisionPhase() const;
    bool hasNode() const { return !_naming.shown.isEmpty(); }
    QString nodeText() const;
    QString testedNode() const { return _naming.tested; }
    bool vip() const { return _vip; }
    bool showsDelayButton() const { return hasNode() && !_naming.tested.isEmpty(); }
    QObject* delayButton() const { return _delayButton; }
    QObject* refresher() const { return _refresher; }

    Q_INVOKABLE void open();

signals:
    void changed();

private:
    void refresh();
    void provisioningChanged(bool provisioning);

    Services _s;
    DelayTestButtonModel* _delayButton;
    QObject* _refresher = nullptr;
    current_node::Card _card = current_node::Card::empty;
    current_node::Naming _naming;
    bool _vip = false;
    bool _provisioning = false;
    bool _showResult = false;
    std::optional<bool> _outcome;
    std::unique_ptr<Timer> _resultTimer;
    std::vector<Subscription> _watches;
    // The latencies the last lowest-delay search read, watched so a new result renames the node.
    std::vector<Subscription> _delayWatches;
    QMetaObject::Connection _tiersChanged;
};
