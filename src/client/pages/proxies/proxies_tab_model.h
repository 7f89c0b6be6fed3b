#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "models/group_views.h"
#include "models/vm.h"
#include "providers/cell.h"

class DialogService;
class Measure;
class ProviderContainer;

// The proxies page's tab view state over the tab cells: one tab per displayed group, the open
// tab kept in step with the current profile's group, each group page's scroll position kept per
// profile and group, and the current group's latency test. QML draws the tab bar and the grids.
class ProxiesTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // The displayed groups' names, one per tab; changes only when the names do.
    Q_PROPERTY(QStringList groupNames READ groupNames NOTIFY tabsChanged)
    // The same names as shown, in the same order.
    Q_PROPERTY(QStringList groupTitles READ groupTitles NOTIFY tabsChanged)
    // The open tab; -1 while there are no tabs.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    // The current profile's group, as the group sheet marks it.
    Q_PROPERTY(QString currentGroupName READ currentGroupName NOTIFY currentGroupNameChanged)
    // The displayed groups: [{name, type, testUrl, proxies: [{name, type}]}].
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(int columns READ columns NOTIFY groupsChanged)
    Q_PROPERTY(QString cardType READ cardType NOTIFY groupsChanged)
    Q_PROPERTY(double rowHeight READ rowHeight NOTIFY measureChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)

public:
    struct Services {
        ProviderContainer& cells;
        std::function<std::shared_ptr<Measure>()> measure;
        // Waits for the window's next frame (or its fallback).
        std::function<QCoro::Task<void>()> afterFrame;
        // Makes `group` the current profile's group.
        std::function<void(const QString& group)> updateCurrentGroupName;
        std::function<std::optional<QString>(const QString& group)> selectedProxyName;
        // The latency test of a group's proxies, awaited.
        std::function<QCoro::Task<void>(std::vector<Proxy> proxies, std::optional<QString> testUrl)> testGroup;
        // The group pages' scroll positions by storageKey, kept for the life of the process.
        QHash<QString, double>& scrollPositions;
        // Where the group sheet opens; none opens nothing.
        DialogService* dialogs = nullptr;
    };

    explicit ProxiesTabModel(Services services, QObject* parent = nullptr);
    ~ProxiesTabModel() override;

    // "<profile id>_proxiesTabList_<group>", "null" standing for the id without a profile.
    static QString storageKey(std::optional<qint64> profileId, const QString& group);

    QStringList groupNames() const { return _names; }
    QStringList groupTitles() const;
    int currentIndex() const { return _currentIndex; }
    QString currentGroupName() const { return _currentGroupName.value_or(QString()); }
    QVariantList groups() const { return _groups; }
    int columns() const { return _columns; }
    QString cardType() const;
    double rowHeight() const;
    bool testing() const { return _testing; }
    // How often the tabs were made anew.
    int tabBuilds() const { return _builds; }

    // The card height anew with the current text measure (the text scale moved).
    Q_INVOKABLE void remeasure() { emit measureChanged(); }
    // The open tab moved (a tap or a swipe): after the frame its group becomes current.
    Q_INVOKABLE void selectTab(int index);
    // A group chosen in the group sheet: its tab opens and it becomes current; its index, or -1
    // when it is not displayed (nothing changes).
    Q_INVOKABLE int chooseGroup(const QString& name);
    // A group page's kept scroll position (0 when none) and its store.
    Q_INVOKABLE double scrollPosition(const QString& group) const;
    Q_INVOKABLE void storeScrollPosition(const QString& group, double y);
    // Where a group page scrolls to show its selected proxy, within `maxScroll`; -1 when the
    // page cannot scroll.
    Q_INVOKABLE double scrollToSelectedTarget(const QString& group, double maxScroll) const;
    // The floating button's test of the current group; `testing` holds while it runs.
    Q_INVOKABLE void testCurrentGroup();
    // Opens the group sheet.
    Q_INVOKABLE void openGroupSheet();
    // Tests the proxies of the current group's page (none when it is not displayed).
    QCoro::Task<void> delayTestCurrentGroup();

signals:
    void tabsChanged();
    void currentIndexChanged();
    void currentGroupNameChanged();
    void groupsChanged();
    void measureChanged();
    void testingChanged();

private:
    void followController();
    void followGroups();
    void updateController(qsizetype tabs, std::optional<qsizetype> position);
    void tabChanged(std::optional<qsizetype> position);
    qsizetype displayedIndex(const QString& group) const;

    Services _s;
    std::optional<VM2<std::vector<QString>, std::optional<QString>>> _controllerState;
    QStringList _names;
    int _currentIndex = -1;
    std::optional<QString> _currentGroupName;
    ProxiesTabState _state;
    QVariantList _groups;
    int _columns = 2;
    int _builds = 0;
    bool _groupsRead = false;
    bool _testing = false;
    Subscription _watchController;
    Subscription _watchGroups;
    Subscription _watchProfiles;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
