#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "enum/core_enums.h"
#include "enum/setting_enums.h"
#include "models/group.h"
#include "providers/cell.h"

class AppLocalizations;
class Measure;
class ProviderContainer;

namespace proxy_card {

// The amber of a slow delay, fixed whatever the theme.
inline constexpr QRgb SLOW_DELAY_COLOR = 0xFFC57F0A;
// From this many milliseconds a delay is slow.
inline constexpr qint64 SLOW_DELAY_MS = 600;

// What the delay line shows: the running ring (0), a measured or failed value, or the bolt
// button (no value).
enum class DelayForm { running, value, none };
struct DelayLine {
    DelayForm form = DelayForm::none;
    QString text;       // "599 ms", "Timeout"; empty unless a value shows
    QString colorRole;  // "green", "amber", "red"; empty unless a value shows
    bool operator==(const DelayLine&) const = default;
};
DelayLine delayLine(const std::optional<qint64>& value);

// What a tap on a card does: store `choice` for the group (the empty text releases an automatic
// group), or, for groups nobody picks in, nothing but the notice.
struct TapDecision {
    bool selectable = false;
    QString choice;
    bool operator==(const TapDecision&) const = default;
};
TapDecision tapDecision(GroupType groupType, const std::optional<QString>& storedChoice, const QString& proxyName);

// The height of a card of `type`: two body-medium lines, 16, one body-small line, 8 and 4 for
// shrink; expand adds a label-small line and 6; min takes a body-medium line away.
double getItemHeight(ProxyCardType type, Measure& measure);

}  // namespace proxy_card

// What every proxy card of a window shares: the state cells, the selection operations, the
// latency test of one proxy (not awaited), the notice, the texts and the text measure of the
// current theme. One per root state, on the event loop.
class ProxyCardHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // The amber of a slow delay's text.
    Q_PROPERTY(QColor slowDelayColor READ slowDelayColor CONSTANT)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        // Stores the group's choice in the current profile's selected map.
        std::function<void(const QString& group, const QString& proxy)> storeChoice;
        // Asks the core to switch the group, debounced under one tag.
        std::function<void(const QString& group, const QString& proxy)> changeProxy;
        std::function<void(const Proxy& proxy, const std::optional<QString>& testUrl)> testProxy;
        std::function<void(const QString& text)> showNotifier;
        std::function<std::shared_ptr<Measure>()> measure;
    };

    explicit ProxyCardHost(Services services, QObject* parent = nullptr);

    // The height a card of `cardType` ("expand", "shrink", "min") is laid out in.
    Q_INVOKABLE double itemHeight(const QString& cardType) const;
    // The height of one line of "bodyMedium", "bodySmall" or "labelSmall" text in the current
    // theme; 0 before the first theme build.
    Q_INVOKABLE double lineHeight(const QString& style) const;

    static QColor slowDelayColor() { return QColor::fromRgba(proxy_card::SLOW_DELAY_COLOR); }
    Services& services() { return _s; }

private:
    Services _s;
};

// One proxy card's state over the cells: name, description, type, delay line, the selected and
// pinned marks, and its two actions. Set the host and the inputs from QML; it follows the cells
// of the inputs in force.
class ProxyCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ProxyCardHost* host READ host WRITE setHost NOTIFY inputsChanged)
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY inputsChanged)
    Q_PROPERTY(QString groupType READ groupType WRITE setGroupType NOTIFY inputsChanged)
    Q_PROPERTY(QString proxyName READ proxyName WRITE setProxyName NOTIFY inputsChanged)
    Q_PROPERTY(QString proxyType READ proxyType WRITE setProxyType NOTIFY inputsChanged)
    Q_PROPERTY(QString testUrl READ testUrl WRITE setTestUrl NOTIFY inputsChanged)
    // The name and the type as shown (they come from the subscription).
    Q_PROPERTY(QString shownProxyName READ shownProxyName NOTIFY inputsChanged)
    Q_PROPERTY(QString shownProxyType READ shownProxyType NOTIFY inputsChanged)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString delayForm READ delayForm NOTIFY changed)
    Q_PROPERTY(QString delayText READ delayText NOTIFY changed)
    Q_PROPERTY(QString delayColorRole READ delayColorRole NOTIFY changed)
    Q_PROPERTY(bool selected READ selected NOTIFY changed)
    Q_PROPERTY(bool computed READ computed NOTIFY inputsChanged)
    Q_PROPERTY(bool pinned READ pinned NOTIFY changed)

public:
    explicit ProxyCardModel(QObject* parent = nullptr);

    ProxyCardHost* host() const { return _host; }
    QString groupName() const { return _groupName; }
    QString groupType() const;
    QString proxyName() const { return _proxy.name; }
    QString proxyType() const { return _proxy.type; }
    QString testUrl() const { return _testUrl.value_or(QString()); }
    void setHost(ProxyCardHost* host);
    void setGroupName(const QString& name);
    void setGroupType(const QString& type);
    void setProxyName(const QString& name);
    void setProxyType(const QString& type);
    // The empty text is no test URL of the card's own.
    void setTestUrl(const QString& url);

    QString shownProxyName() const;
    QString shownProxyType() const;
    QString description() const;
    QString delayForm() const;
    QString delayText() const { return _delay.text; }
    QString delayColorRole() const { return _delay.colorRole; }
    bool selected() const { return _selected; }
    bool computed() const { return GroupTypeExtension::isComputedSelected(_groupType); }
    bool pinned() const { return computed() && _storedChoice && *_storedChoice == _proxy.name; }

    // The selection of this proxy in its group, or the notice for groups nobody picks in.
    Q_INVOKABLE void tap();
    // Tests this proxy's latency; does not wait for it.
    Q_INVOKABLE void test();

signals:
    void inputsChanged();
    void changed();

private:
    void rebind();
    void refresh();

    ProxyCardHost* _host = nullptr;
    QString _groupName;
    GroupType _groupType = GroupType::Selector;
    Proxy _proxy;
    std::optional<QString> _testUrl;

    QString _description;
    proxy_card::DelayLine _delay;
    bool _selected = false;
    std::optional<QString> _storedChoice;
    std::vector<Subscription> _watches;
};
