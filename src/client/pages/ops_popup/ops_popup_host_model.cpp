/*
 * Decides when a server popup may appear, shows it as a dialog route and follows its link. A
 * repeating timer drives it: a tick with no blocking reason starts an attempt, which walks the
 * candidates, preloads images where needed and presents the first popup that can be shown. A popup
 * ends through the route stack: dismissing only removes the route, and the card is cleared once
 * the stack reports a change and the route's id is gone. Coroutines check a guarded pointer after
 * their waits, because the host may be destroyed meanwhile.
 */
#include "pages/ops_popup/ops_popup_host_model.h"

#include <QtCore/QEvent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "account/ads_feed.h"
#include "account/store_results.h"
#include "common/async/detached.h"
#include "common/async/with_timeout.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "pages/ops_popup/image_cache.h"
#include "pages/ops_popup/ops_popup_card_model.h"
#include "shell/app_state_manager.h"
#include "widgets/route_stack.h"

namespace {
constexpr auto PREFIX = "[ops-popup] ";
// The plan list may take this long before the store page opens instead.
constexpr std::chrono::seconds PLAN_LOOKUP_LIMIT{8};

// The failure's type as the source spells it ("StorePlansFormatError").
QString failureType(const std::exception_ptr& failure) {
    // Rethrowing is the only standard way to reach the type behind an exception_ptr. The type_info
    // outlives the handler, so the pointer may be used after it; a thrown object that is no
    // std::exception has no name to give. The demangled text is allocated with malloc, hence
    // std::free, and the raw name is used when demangling fails.
    const std::type_info* type = nullptr;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        type = &typeid(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && readable ? readable.get() : type->name());
}

// Lets every event through; a press of a mouse, touch or tablet resets the quiet ticks.
class PressFilter final : public QObject {
public:
    explicit PressFilter(OpsPopupHostModel& host) : _host(host) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            _host.pointerDown();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    OpsPopupHostModel& _host;
};

}  // namespace

// Thrown into the plan lookup's wait when it times out; its name is what the log shows.
class OpsPopupPlanTimeout : public std::runtime_error {
public:
    OpsPopupPlanTimeout() : std::runtime_error("plan lookup timed out") {}
};

// The services are taken by value, so the coroutine keeps its own copy of the callbacks across its
// waits.
QCoro::Task<void> openOpsPopupPlan(OpsPopupPlanServices s, qint64 planId) {
    const QString wanted = QString::number(planId);
    std::optional<Json> found;
    try {
        auto lookup = withTimeout(s.clock, s.getPlans(), PLAN_LOOKUP_LIMIT, []() -> Json { throw OpsPopupPlanTimeout(); });
        const Json plans = co_await std::move(lookup);
        for (const Json& plan : readStorePlans(plans, [&s](const QString& line) { s.log.info(QLatin1String(PREFIX) + line); })) {
            // Ids are compared as text because the list may carry them as strings or numbers:
            // "42", 42 and 42.0 all become "42" and match plan 42. A plan without an id gives an
            // empty text, which matches no number.
            const Json& id = plan.contains("id") ? plan["id"] : Json();
            const QString text = id.is_string() ? QString::fromStdString(id.get<std::string>())
                                 : id.is_number_integer() ? QString::number(id.get<qint64>())
                                 : id.is_number() ? QString::number(id.get<double>())
                                                  : QString();
            if (text == wanted) {
                found = plan;
                break;
            }
        }
    } catch (...) {
        // The failure stops here: `found` stays empty and the store page opens below.
        s.log.info(QLatin1String(PREFIX) + QStringLiteral("plan ") + wanted + QStringLiteral(" lookup failed type=") +
                   failureType(std::current_exception()));
    }
    // The purchase is reached only with a matching plan while the page is still shown; each other
    // outcome ends at the store.
    if (!found || !s.stillShown()) {
        s.openStore();
        co_return;
    }
    auto purchase = s.showPlanPurchase(*found);
    co_await std::move(purchase);
}

OpsPopupHostModel::OpsPopupHostModel(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {
    connect(&_s.feed, &GatewayAdsFeed::changed, this, &OpsPopupHostModel::_feedChanged);
    connect(&_s.lifecycle, &AppLifecycleSource::stateChanged, this, [this](AppLifecycleState state) { _lifecycle = state; });
    _timer = _s.clock.createTimer();
    _timer->setSingleShot(false);
    _timer->setCallback([this] { _tick(); });
    _timer->start(TICK);
}

OpsPopupHostModel::~OpsPopupHostModel() {
    // The timer goes first, so no tick can reach a host that is being taken apart.
    _timer.reset();
    if (_window && _filter) {
        _window->removeEventFilter(_filter.get());
    }
}

QObject* OpsPopupHostModel::cardObject() const { return _card; }

void OpsPopupHostModel::attachNavigator(QObject* routes) {
    if (_routes) {
        disconnect(_routes, nullptr, this, nullptr);
    }
    _routes = qobject_cast<RouteStack*>(routes);
    if (_routes) {
        connect(_routes, &RouteStack::changed, this, &OpsPopupHostModel::_routesChanged);
    }
    // Run at once and not just on the next change: a presented popup whose route is not in the new
    // stack, or that is left with no stack at all, is cleared here.
    _routesChanged();
}

void OpsPopupHostModel::attachItem(QQuickItem* item) {
    if (!item) {
        return;
    }
    // An engine needs the provider once, however many items attach. The engine owns it from then
    // on, so it is made only when it will be handed over.
    if (QQmlEngine* engine = qmlEngine(item); engine && !engine->imageProvider(QLatin1String(ImageCache::PROVIDER_ID))) {
        engine->addImageProvider(QLatin1String(ImageCache::PROVIDER_ID), _s.images.makeProvider());
    }
    attachWindow(item->window());
    // The unique connection keeps a second attach of the same item from doubling the calls.
    connect(item, &QQuickItem::windowChanged, this, &OpsPopupHostModel::attachWindow, Qt::UniqueConnection);
}

void OpsPopupHostModel::attachWindow(QQuickWindow* window) {
    if (_window == window) {
        return;
    }
    if (!_filter) {
        _filter = std::make_unique<PressFilter>(*this);
    }
    if (_window) {
        // The filter sits on one window at a time; left on the old one, presses there would still
        // reset the ticks.
        _window->removeEventFilter(_filter.get());
    }
    _window = window;
    if (_window) {
        _window->installEventFilter(_filter.get());
    }
}

void OpsPopupHostModel::setShown(bool shown) { _shown = shown; }

void OpsPopupHostModel::closeRequested() {
    if (closable()) {
        _dismiss(_routeId);
    }
}

QString OpsPopupHostModel::blockedReason() const {
    return ops_popup_rules::blockedReason(ops_popup_rules::BlockInputs{
        .shown = _shown,
        .signedIn = _s.signedIn(),
        .replyIngested = _s.feed.loaded(),
        .lifecycle = _lifecycle,
        .updateCheckRunning = _s.updateCheckRunning(),
        .connecting = _s.connecting(),
        .hasNavigator = !_routes.isNull(),
        .navigatorCanPop = _routes && _routes->canPop(),
        .ticks = _ticks,
    });
}

void OpsPopupHostModel::_log(const QString& text) const { _s.log.info(QLatin1String(PREFIX) + text); }

void OpsPopupHostModel::_tick() {
    if (!_shown) {
        return;
    }
    // Ticks count while the page is shown, even during an attempt or under a presented popup, but
    // stand still while it is hidden.
    ++_ticks;
    if (_attempting || presented()) {
        return;
    }
    const QString reason = blockedReason();
    // Only a change of reason is logged, so a long wait gives one line rather than one per tick.
    // An empty reason is remembered too, which lets the same reason be logged again when it
    // returns.
    if (reason != _lastReason) {
        _lastReason = reason;
        if (!reason.isEmpty() && reason != QLatin1String("interaction")) {
            _log(QStringLiteral("waiting: ") + reason);
        }
    }
    if (reason.isEmpty()) {
        detached(_attempt());
    }
}

bool OpsPopupHostModel::_closableUsedToday() const { return _s.closableDay.day == opsPopupDay(_s.clock.now()); }

bool OpsPopupHostModel::_feedHolds(const QString& key) const {
    return std::ranges::any_of(_s.feed.popups(), [&key](const OpsPopup& popup) { return popup.ledgerKey() == key; });
}

QCoro::Task<void> OpsPopupHostModel::_attempt() {
    // `_exhausted` holds the reply count of the last walk that found nothing. If that was 3, ticks
    // end here until the count is 4 or a feed change resets it.
    if (_exhausted == _s.feed.replies()) {
        co_return;
    }
    const QPointer<OpsPopupHostModel> self(this);
    // Held through the whole walk, image loads included, so that later ticks do not start a second
    // one beside it.
    _attempting = true;
    try {
        auto walking = _walk();
        co_await std::move(walking);
    } catch (...) {
        if (self) {
            _log(QStringLiteral("attempt failed type=") + failureType(std::current_exception()));
        }
    }
    if (self) {
        _attempting = false;
    }
}

QCoro::Task<void> OpsPopupHostModel::_walk() {
    const QPointer<OpsPopupHostModel> self(this);
    // Read before any wait. If the walk starts at reply 5 and reply 6 arrives during a preload, 5
    // is what gets marked as exhausted, and the next attempt still looks at the new reply.
    const quint64 replies = _s.feed.replies();
    const bool purchase = _s.purchaseAvailable();
    std::optional<Chosen> chosen;
    for (const OpsPopup& popup : ops_popup_rules::candidates(_s.feed.popups(), _closableUsedToday())) {
        const QString key = popup.ledgerKey();
        if (_skip.contains(key)) {
            continue;
        }
        const bool linked = ops_popup_rules::effectiveLink(popup, purchase).kind != OpsPopupLinkKind::none;
        if (!popup.closable && !popup.hasButton() && !linked) {
            continue;  // nothing could close it
        }
        if (!_s.due(popup)) {
            continue;
        }
        if (!_shown) {
            co_return;
        }
        if (!popup.hasImage()) {
            chosen = Chosen{popup, {}, popup.imageRatio};
            break;
        }
        auto preloading = _s.images.preload(QUrl(popup.imageUrl));
        const std::optional<QString> id = co_await std::move(preloading);
        // Leaving here marks nothing as exhausted, so a page that was hidden meanwhile starts a
        // fresh walk when it is shown again.
        if (!self || !_shown) {
            co_return;
        }
        if (id) {
            // An image whose size yields no ratio is handled like one that failed to load.
            if (const auto ratio = ops_popup_rules::measuredRatio(_s.images.image(*id).size())) {
                chosen = Chosen{popup, *id, *ratio};
                break;
            }
        }
        _log(key + QStringLiteral(" image failed"));
        // A title is enough to show the popup as text with its announced ratio. Without one there
        // is nothing left to show, and later walks pass the key over.
        if (!popup.title.isEmpty()) {
            chosen = Chosen{popup, {}, popup.imageRatio};
            break;
        }
        _skip.insert(key);
    }
    if (!chosen) {
        _exhausted = replies;
        co_return;
    }
    const QString key = chosen->popup.ledgerKey();
    // Asked again because a preload can take seconds, in which the user may have pressed something
    // or opened a route. A deferred popup is not marked as exhausted; the next attempt finds its
    // image already in the cache.
    if (const QString reason = blockedReason(); !reason.isEmpty()) {
        _log(key + QStringLiteral(" deferred: ") + reason);
        co_return;
    }
    // The feed may have dropped the popup during the wait.
    if (_feedHolds(key)) {
        _present(*chosen);
    }
}

void OpsPopupHostModel::_present(const Chosen& chosen) {
    if (!_routes) {
        return;
    }
    const OpsPopup& popup = chosen.popup;
    // Worked out once and captured, so a press follows the same link the card was built with even
    // if purchases become available or unavailable later.
    const OpsPopupLink link = ops_popup_rules::effectiveLink(popup, _s.purchaseAvailable());
    _presentedPopup = popup;
    _displayed = false;
    const QString key = popup.ledgerKey();
    _routeId = _routes->push(QLatin1String(ROUTE_NAME));
    // The operations capture this copy and not the member, so a late call from an old card can
    // only remove its own route and not that of a later popup.
    const int routeId = _routeId;
    OpsPopupCardModel::Operations ops{
        .close = [this, routeId] { _dismiss(routeId); },
        .act = [this, popup, link, routeId] { return _follow(popup, link, routeId); },
        .displayed = [this, key] { _markDisplayed(key); },
        .imageError =
            [this, popup, routeId] {
                // With a title the card stays up without its image; only an untitled one is closed
                // and skipped from then on.
                if (!popup.title.isEmpty()) {
                    return;
                }
                _skip.insert(popup.ledgerKey());
                _log(popup.ledgerKey() + QStringLiteral(" image failed on screen; closed silently"));
                _dismiss(routeId);
            },
    };
    _card = new OpsPopupCardModel(_s.clock, popup, chosen.imageId.isEmpty() ? QString() : ImageCache::source(chosen.imageId),
                                  chosen.ratio, link.kind != OpsPopupLinkKind::none, std::move(ops), this);
    // `_clearPresented` deletes the card, so the QML engine must not collect it.
    QQmlEngine::setObjectOwnership(_card, QQmlEngine::CppOwnership);
    _log(QStringLiteral("show ") + key + QStringLiteral(" frequency=") +
         wireNameText(popup.frequency) + QStringLiteral(" closable=") +
         (popup.closable ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" link=") +
         enumNameText(link.kind));
    emit presentedChanged();
}

void OpsPopupHostModel::_dismiss(int routeId) {
    if (_routes && routeId >= 0) {
        _routes->remove(routeId);  // a dialog leaves wherever it stands
    }
}

void OpsPopupHostModel::_routesChanged() {
    if (_routeId < 0) {
        return;
    }
    // The whole stack is searched, not just its top: a popup covered by another route is still
    // presented. Without a stack the loop does not run and the popup counts as gone.
    bool there = false;
    for (int i = 0; _routes && i < _routes->depth(); ++i) {
        there = there || _routes->idAt(i) == _routeId;
    }
    if (!there) {
        _clearPresented();
    }
}

void OpsPopupHostModel::_clearPresented() {
    _routeId = -1;
    _presentedPopup.reset();
    if (_card) {
        // Deferred because the call may come from inside one of the card's own operations: its
        // close removes the route, and the stack's change leads back here.
        _card->deleteLater();
        _card = nullptr;
    }
    emit presentedChanged();
}

void OpsPopupHostModel::_markDisplayed(const QString& key) {
    // Counts once per presentation, and only for the popup now presented; a report that arrives
    // after the card was cleared or replaced is dropped.
    if (_displayed || !_presentedPopup || _presentedPopup->ledgerKey() != key) {
        return;
    }
    _displayed = true;
    // The day's closable popup is used up here and not when the route is pushed, so one that
    // closes before its frame leaves the day free.
    if (_presentedPopup->closable) {
        _s.closableDay.day = opsPopupDay(_s.clock.now());
    }
    _log(QStringLiteral("displayed ") + key);
    _s.record(*_presentedPopup);
}

// The arguments are copies because dismissing resets `_presentedPopup` and drops the card while
// this coroutine is still running.
QCoro::Task<void> OpsPopupHostModel::_follow(OpsPopup popup, OpsPopupLink link, int routeId) {
    const QString key = popup.ledgerKey();
    if (link.kind == OpsPopupLinkKind::none) {
        _log(key + QStringLiteral(" acknowledged"));
        _dismiss(routeId);
        co_return;
    }
    const QString kind = enumNameText(link.kind);
    _log(key + QStringLiteral(" open ") + kind);
    // A closable popup leaves before its link opens; one that is not closable stays up while the
    // action runs.
    if (popup.closable) {
        _dismiss(routeId);
    }
    if (!_shown || !_routes) {
        co_return;
    }
    // Text and actions are copied before the first wait, so the rest can finish without the host;
    // only the log line needs it and is guarded.
    const QString failed = _s.openFailedText();
    const OpsPopupActions actions = _s.actions;
    const QPointer<OpsPopupHostModel> self(this);
    try {
        switch (link.kind) {
        case OpsPopupLinkKind::plan: {
            auto opening = actions.openPlan(link.planId, [self] { return self && self->_shown; });
            co_await std::move(opening);
            break;
        }
        case OpsPopupLinkKind::update: {
            auto checking = actions.checkForUpdates();
            co_await std::move(checking);
            break;
        }
        case OpsPopupLinkKind::store: {
            auto opening = actions.openStore();
            co_await std::move(opening);
            break;
        }
        case OpsPopupLinkKind::web:
            if (!actions.openExternal(link.webUrl)) {
                actions.notify(failed);
            }
            break;
        case OpsPopupLinkKind::none:
            break;
        }
    } catch (...) {
        const QString type = failureType(std::current_exception());
        if (self) {
            _log(key + QStringLiteral(" open ") + kind + QStringLiteral(" failed type=") + type);
        }
        // For a web link a thrown failure and a refused opening both tell the user; failures of
        // the other kinds are only logged.
        if (link.kind == OpsPopupLinkKind::web) {
            actions.notify(failed);
        }
    }
}

void OpsPopupHostModel::_feedChanged() {
    _exhausted.reset();
    // A popup the server has withdrawn is closed even when the user could not close it.
    if (_presentedPopup && !_feedHolds(_presentedPopup->ledgerKey())) {
        _log(_presentedPopup->ledgerKey() + QStringLiteral(" withdrawn by server; closing"));
        _dismiss(_routeId);
    }
}
