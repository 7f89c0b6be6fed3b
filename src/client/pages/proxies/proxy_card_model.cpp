/*
 * Works out what a proxy card shows and what a tap on it does. The free functions in proxy_card
 * hold the rules and touch no state, and ProxyCardHost lends the cards its services and text
 * heights. In ProxyCardModel a changed input leads to rebind, which subscribes to the cells for
 * the new inputs and then calls refresh; a changed cell calls refresh alone. Taps go out through
 * the host's callbacks, and the card's marks move only when the cells change in turn.
 */
#include "pages/proxies/proxy_card_model.h"

#include "common/enum_names.h"
#include "common/string_extension.h"
#include "l10n/app_localizations.h"
#include "providers/container.h"
#include "providers/state/core_state_cells.h"
#include "theme/measure.h"

// The missing value is ruled out first, as the later tests dereference it. Then 0 means running,
// -1 gives a red "Timeout", 599 a green "599 ms" and 600 an amber "600 ms", the limit itself
// counting as slow.
proxy_card::DelayLine proxy_card::delayLine(const std::optional<qint64>& value) {
    if (!value) {
        return {DelayForm::none, {}, {}};
    }
    if (*value == 0) {
        return {DelayForm::running, {}, {}};
    }
    if (*value < 0) {
        return {DelayForm::value, QStringLiteral("Timeout"), QStringLiteral("red")};
    }
    return {DelayForm::value, QStringLiteral("%1 ms").arg(*value),
            *value >= SLOW_DELAY_MS ? QStringLiteral("amber") : QStringLiteral("green")};
}

// A Selector group takes the tapped proxy, even if it is already chosen. In URLTest and Fallback
// groups a tap toggles: with A stored, tapping A yields the empty text and tapping B yields B.
// With nothing stored the comparison is false, so the tap pins the proxy.
proxy_card::TapDecision proxy_card::tapDecision(GroupType groupType, const std::optional<QString>& storedChoice,
                                                const QString& proxyName) {
    switch (groupType) {
    case GroupType::Selector:
        return {true, proxyName};
    case GroupType::URLTest:
    case GroupType::Fallback:
        // Tapping the pinned proxy again hands the group back to its own choice.
        return {true, storedChoice == proxyName ? QString() : proxyName};
    case GroupType::LoadBalance:
    case GroupType::Relay:
        break;
    }
    return {false, {}};
}

// With body-medium 20, body-small 16 and label-small 16, shrink is 40 + 16 + 16 + 8 + 4 = 84,
// expand 84 + 16 + 6 = 106 and min 84 - 20 = 64. The numbers have to match the card's layout, and
// ProxiesTabModel uses the same result as its row height for scrolling.
double proxy_card::getItemHeight(ProxyCardType type, Measure& measure) {
    const double shrink = measure.bodyMediumHeight() * 2 + 16 + measure.bodySmallHeight() + 8 + 4;
    switch (type) {
    case ProxyCardType::expand:
        return shrink + measure.labelSmallHeight() + 6;
    case ProxyCardType::shrink:
        return shrink;
    case ProxyCardType::min:
        return shrink - measure.bodyMediumHeight();
    }
    return shrink;
}

ProxyCardHost::ProxyCardHost(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

// Gives 0 while there is no measure; an unknown card type is measured as expand.
double ProxyCardHost::itemHeight(const QString& cardType) const {
    const std::shared_ptr<Measure> measure = _s.measure ? _s.measure() : nullptr;
    if (!measure) {
        return 0;
    }
    const auto type = enumFromName<ProxyCardType>(cardType.toStdString());
    return proxy_card::getItemHeight(type.value_or(ProxyCardType::expand), *measure);
}

double ProxyCardHost::lineHeight(const QString& style) const {
    const std::shared_ptr<Measure> measure = _s.measure ? _s.measure() : nullptr;
    if (!measure) {
        return 0;
    }
    if (style == u"bodySmall") {
        return measure->bodySmallHeight();
    }
    if (style == u"labelSmall") {
        return measure->labelSmallHeight();
    }
    // Any other style name, not just "bodyMedium", ends here.
    return measure->bodyMediumHeight();
}

ProxyCardModel::ProxyCardModel(QObject* parent) : QObject(parent) {}

QString ProxyCardModel::groupType() const { return enumNameText(_groupType); }

QString ProxyCardModel::shownProxyName() const { return StringExtension::shownName(_proxy.name); }

QString ProxyCardModel::shownProxyType() const { return StringExtension::shownName(_proxy.type); }

QString ProxyCardModel::description() const { return StringExtension::shownName(_description); }

void ProxyCardModel::setHost(ProxyCardHost* host) {
    if (_host != host) {
        _host = host;
        rebind();
    }
}

void ProxyCardModel::setGroupName(const QString& name) {
    if (_groupName != name) {
        _groupName = name;
        rebind();
    }
}

// Compares the parsed types, not the texts, so an unknown name counts as Selector and causes no
// rebind if the group already is one.
void ProxyCardModel::setGroupType(const QString& type) {
    const GroupType next = enumFromName<GroupType>(type.toStdString()).value_or(GroupType::Selector);
    if (_groupType != next) {
        _groupType = next;
        rebind();
    }
}

void ProxyCardModel::setProxyName(const QString& name) {
    if (_proxy.name != name) {
        _proxy.name = name;
        rebind();
    }
}

void ProxyCardModel::setProxyType(const QString& type) {
    if (_proxy.type != type) {
        _proxy.type = type;
        rebind();
    }
}

// The empty text becomes nullopt before the comparison, so setting it on a card without a URL
// changes nothing. The URL is part of the delay query, so a different one makes the card follow
// another delay cell.
void ProxyCardModel::setTestUrl(const QString& url) {
    const std::optional<QString> next = url.isEmpty() ? std::nullopt : std::optional<QString>(url);
    if (_testUrl != next) {
        _testUrl = next;
        rebind();
    }
}

QString ProxyCardModel::delayForm() const {
    switch (_delay.form) {
    case proxy_card::DelayForm::running:
        return QStringLiteral("running");
    case proxy_card::DelayForm::value:
        return QStringLiteral("value");
    case proxy_card::DelayForm::none:
        break;
    }
    return QStringLiteral("none");
}

// The old subscriptions are dropped first, or cells of the former group or proxy would go on
// triggering refreshes. The cells are keyed by the inputs, so each setter has to store its new
// value before calling this. The closing refresh brings in the new cells' values without waiting
// for one of them to change.
void ProxyCardModel::rebind() {
    _watches.clear();
    if (_host) {
        ProviderContainer& cells = _host->services().cells;
        const auto again = [this] { refresh(); };
        _watches.push_back(cells.watch(getSelectedProxyNameProvider(_groupName), again));
        _watches.push_back(cells.watch(getProxyNameProvider(_groupName), again));
        _watches.push_back(cells.watch(getDelayProvider(DelayQuery{_proxy.name, _testUrl}), again));
        _watches.push_back(cells.watch(getProxyDescProvider(_proxy), again));
    }
    emit inputsChanged();
    refresh();
}

// Reads everything into locals and compares before storing, so several differences give one signal
// and an update without effect gives none. Without a host the locals keep their defaults, which
// clears what an earlier host supplied.
void ProxyCardModel::refresh() {
    QString description;
    proxy_card::DelayLine delay;
    bool selected = false;
    std::optional<QString> stored;
    if (_host) {
        ProviderContainer& cells = _host->services().cells;
        description = cells.read(getProxyDescProvider(_proxy));
        delay = proxy_card::delayLine(cells.read(getDelayProvider(DelayQuery{_proxy.name, _testUrl})));
        // The selected mark and the stored choice come from different cells: the first tells which
        // proxy is in use, the second feeds the pinned mark.
        selected = cells.read(getSelectedProxyNameProvider(_groupName)) == _proxy.name;
        stored = cells.read(getProxyNameProvider(_groupName));
    }
    if (description == _description && delay == _delay && selected == _selected && stored == _storedChoice) {
        return;
    }
    _description = description;
    _delay = delay;
    _selected = selected;
    _storedChoice = stored;
    emit changed();
}

void ProxyCardModel::tap() {
    if (!_host) {
        return;
    }
    ProxyCardHost::Services& s = _host->services();
    // Read now: a tap right after another must see the choice that one stored.
    const proxy_card::TapDecision decision =
        proxy_card::tapDecision(_groupType, s.cells.read(getProxyNameProvider(_groupName)), _proxy.name);
    if (!decision.selectable) {
        s.showNotifier(s.texts.notSelectedTip());
        return;
    }
    // Both calls get the same choice, including the empty text that releases a pinned group: one
    // records it, the other has the core follow.
    s.storeChoice(_groupName, decision.choice);
    s.changeProxy(_groupName, decision.choice);
}

// Passes on the card's own test URL, or nullopt if it has none; without a host nothing happens.
void ProxyCardModel::test() {
    if (_host) {
        _host->services().testProxy(_proxy, _testUrl);
    }
}
