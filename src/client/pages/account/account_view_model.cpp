/*
 * Supplies the account page, its traffic-reset section and the traffic detail page with texts and
 * states, and runs their actions. The account page reads the shared user-info cell: a refresh
 * writes the cell, the watch on it hands the new ratio to the reset section, and the getters
 * compute their texts afresh from it. The detail page keeps its own usage map, read through the
 * gateway. Loads and actions are detached coroutines, so a model can be destroyed while one waits;
 * code that resumes must check its QPointer before touching members, or work from pointers and
 * references taken beforehand. AccountScreens creates the two page models as children of their
 * pages.
 */
#include "pages/account/account_view_model.h"

#include <QtQml/QQmlEngine>

#include <exception>

#include "account/panel_api.h"
#include "common/async/detached.h"
#include "common/clock.h"
#include "common/dialog_service.h"
#include "common/failure_text.h"
#include "common/log_sink.h"
#include "gateway/gateway_client.h"
#include "l10n/app_localizations.h"
#include "pages/account/account_rules.h"
#include "providers/app_cells.h"
#include "providers/auth.h"
#include "providers/container.h"
#include "providers/global_state.h"

using namespace account_rules;

namespace {

// From this many days left or fewer the days show in the error colour.
constexpr qint64 DAYS_WARNING = 7;
// The back end's refusal of a reset request from a free account.
constexpr qint64 RESET_FREE_TIER_CODE = 4105;

// There is no default case, so a compiler that checks enum switches can point out a new ResetView
// value. `hidden` leaves the switch and shares the final return.
QString viewName(ResetView view) {
    switch (view) {
        case ResetView::button:
            return QStringLiteral("button");
        case ResetView::pending:
            return QStringLiteral("pending");
        case ResetView::approved:
            return QStringLiteral("approved");
        case ResetView::rejected:
            return QStringLiteral("rejected");
        case ResetView::hidden:
            break;
    }
    return QStringLiteral("hidden");
}

// Clears the panel and gateway session, then the two cells; it holds the cells, not a page.
QCoro::Task<void> tearDownSession(SSPanelApi* panel, AuthToken* token, ValueCell<std::optional<Json>>* userInfo) {
    // Done first: if it throws, both cells keep their values and the failure reaches the caller.
    // The parameters are plain pointers copied into the coroutine, so nothing here depends on the
    // page that started it.
    co_await panel->clearToken();
    token->setValue(std::nullopt);
    userInfo->setValue(std::nullopt);
}

}  // namespace

// ---- the traffic-reset section --------------------------------------------------------------

TrafficResetSectionModel::TrafficResetSectionModel(const AccountServices& services, QObject* parent)
    : QObject(parent), _s(services) {
    // rejectDetail() contains translated text, so a language change must announce new values.
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &TrafficResetSectionModel::changed);
}

QString TrafficResetSectionModel::view() const { return viewName(resetView(_ratio, _status)); }

// Without a status there is nothing to explain, so the text is empty.
QString TrafficResetSectionModel::rejectDetail() const { return _status ? _rejectDetail(*_status, _s.texts) : QString(); }

bool TrafficResetSectionModel::_eligible() const { return _ratio >= RESET_ELIGIBLE; }

void TrafficResetSectionModel::setRatio(double ratio) {
    // True for any changed ratio, not just the first one set; an equal ratio sends no signal.
    const bool first = _ratio != ratio;
    _ratio = ratio;
    if (first) {
        emit changed();
    }
    // Runs even when the ratio is unchanged, so a status that came back empty is asked for again
    // on the next call. Once a status is held, a new ratio does not reload it.
    if (!_status) {
        _loadStatus();
    }
}

void TrafficResetSectionModel::_loadStatus() {
    // Below the eligible ratio resetView hides the section whatever the status says, so no request
    // is made. The loading flag keeps calls through here from starting a second read.
    if (!_eligible() || _loading) {
        return;
    }
    detached(loadStatus());
}

QCoro::Task<void> TrafficResetSectionModel::loadStatus() {
    // The page may be closed during the wait and destroy this object; the QPointer then turns null
    // and no member may be touched.
    QPointer<TrafficResetSectionModel> self(this);
    _loading = true;
    std::optional<Json> status = co_await _s.gateway.usageApi().trafficResetStatus();
    if (!self) {
        co_return;
    }
    // The reply replaces the held status even when it is none, which hides the section.
    _status = std::move(status);
    _loading = false;
    emit changed();
}

void TrafficResetSectionModel::submit() {
    if (_submitting) {
        return;
    }
    // Taken now, because the wrapper below may write its warning after this model has gone.
    LogSink& log = _s.log;
    // The lambda captures nothing on purpose: parameters are kept in the coroutine's own frame,
    // while captures would live in the temporary lambda object, which is gone once this statement
    // ends.
    detached([](QCoro::Task<void> step, LogSink* sink) -> QCoro::Task<void> {
        try {
            co_await std::move(step);
        } catch (const std::exception& e) {
            sink->warning(QStringLiteral("traffic reset request failed: ") + failureText(e));
        }
    }(_submit(), &log));
}

QCoro::Task<void> TrafficResetSectionModel::_submit() {
    QPointer<TrafficResetSectionModel> self(this);
    // The texts and the global state are bound before the first wait, for use in the steps that
    // follow it.
    const AppLocalizations& texts = _s.texts;
    GlobalState& global = _s.global;
    const std::optional<bool> answer =
        co_await global.showMessage(texts.trafficResetConfirm(), MessageOptions{.title = texts.trafficResetRequest()});
    // The answer can be yes, no or none when dismissed. Comparing with true sends both of the
    // latter away; testing the optional alone would let an explicit no through.
    if (!self || answer != true) {
        co_return;
    }
    // Set after the confirmation, so a cancelled question leaves the section as it was.
    _submitting = true;
    emit changed();
    const std::optional<GwResult> reply = co_await _s.gateway.usageApi().trafficResetRequest();
    if (!self) {
        co_return;
    }
    _submitting = false;
    if (reply && reply->code == 0) {
        global.showNotifier(texts.trafficResetSubmitted());
        // Stored locally, so the pending box can show without asking the back end for the status
        // again.
        _status = acceptedResetStatus();
    } else if (reply && reply->code == RESET_FREE_TIER_CODE) {
        global.showNotifier(texts.trafficResetFreeTier());
        // This status has no box, so the section hides for a free account instead of offering the
        // button again.
        _status = freeTierResetStatus();
    } else {
        global.showNotifier(texts.trafficResetFailed());
        // Announces that the submission has ended while the old status is still held. The status
        // is then read again, since a failed or missing reply does not tell what the back end
        // recorded, and loadStatus() sends its own signal.
        emit changed();
        _loadStatus();
        co_return;
    }
    emit changed();
}

// ---- the account page -----------------------------------------------------------------------

AccountViewModel::AccountViewModel(const AccountServices& services, QObject* parent)
    : QObject(parent), _s(services), _reset(services, this) {
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &AccountViewModel::changed);
    // The page redraws on every change of the cell, and the reset section takes the new ratio.
    _userInfoWatch = _s.cells.watch(userInfoProvider, [this] {
        _reset.setRatio(ratio());
        emit changed();
    });
    // User info already in the cell gives the section its ratio at once, without waiting for the
    // refresh started next.
    _reset.setRatio(ratio());
    detached(_refreshUserInfo());
    // The guest flag is the gateway's answer now; "Log out" shows until it is read.
    _guest = _s.gateway.isGuestSession();
}

AccountViewModel::~AccountViewModel() = default;

std::optional<Json> AccountViewModel::userInfo() const {
    std::optional<Json> info = _s.cells.read(userInfoProvider);
    // A value that is no map counts as no user info, so the getters can look up keys in what they
    // get. They keep the returned copy in a local, because at() hands out references into it.
    if (info && !info->is_object()) {
        return std::nullopt;
    }
    return info;
}

// Expiry moments are compared in whole seconds, while the clock gives milliseconds.
qint64 AccountViewModel::nowSecs() const { return _s.clock.nowMs() / 1000; }

// Once user info is held, a refresh leaves the old figures on screen instead of replacing them
// with a spinner.
bool AccountViewModel::spinnerOnly() const { return _loading && !userInfo(); }

bool AccountViewModel::loadFailed() const {
    if (_loading || !_failed) {
        return false;
    }
    // A quota read before (or by the client's own fetch since) is still the account's.
    const std::optional<Json> info = userInfo();
    // One of the four keys is enough to hide the failure, even with a null value; the test is for
    // presence, not for a usable number.
    return !info || !(info->contains("u") || info->contains("d") || info->contains("transfer_enable") || info->contains("expired_at"));
}

QString AccountViewModel::email() const {
    const std::optional<Json> info = userInfo();
    // For the temporary empty value at() returns its static null, not a reference into the
    // temporary, so the reference stays valid on the next line.
    const Json& email = info ? at(*info, "email") : at(Json(), "email");
    return email.is_string() ? QString::fromStdString(email.get<std::string>()) : _s.texts.unknown();
}

QString AccountViewModel::planText() const {
    // A name found in the plan list wins. Without one, a missing or null "plan_id" means no plan,
    // and an id whose name is unknown gives the general subscribed text.
    if (_planName) {
        return *_planName;
    }
    const std::optional<Json> info = userInfo();
    if (!info || at(*info, "plan_id").is_null()) {
        return _s.texts.noPlan();
    }
    return _s.texts.subscribed();
}

QString AccountViewModel::expiresText() const {
    const std::optional<Json> info = userInfo();
    // A null or missing expiry means no time limit; a value that is present but unreadable gives
    // the unknown text instead.
    if (!info || at(*info, "expired_at").is_null()) {
        return _s.texts.unlimited();
    }
    return _formatTimestamp(at(*info, "expired_at"), _s.texts.unknown());
}

QString AccountViewModel::daysText() const {
    const std::optional<Json> info = userInfo();
    if (!info || at(*info, "expired_at").is_null()) {
        return _s.texts.unlimited();
    }
    const Json& expiry = at(*info, "expired_at");
    // Checked before counting, because _remainingDays gives 0 both for a past moment and for less
    // than an hour left; the first must read as expired, the second as 0 days.
    if (_isExpired(expiry, nowSecs())) {
        return _s.texts.expired();
    }
    return QString::number(_remainingDays(expiry, nowSecs())) + _s.texts.daysUnit();
}

bool AccountViewModel::daysWarning() const {
    const std::optional<Json> info = userInfo();
    // This has to come first: a null expiry would parse as 0, count as 0 days left and warn on an
    // account without a time limit.
    if (!info || at(*info, "expired_at").is_null()) {
        return false;
    }
    const Json& expiry = at(*info, "expired_at");
    // 168 whole hours left make 7 days and warn; 169 hours round up to 8 and do not.
    return _isExpired(expiry, nowSecs()) || _remainingDays(expiry, nowSecs()) <= DAYS_WARNING;
}

namespace {
// Missing user info and missing or unreadable values both read as 0, so the figures below need no
// checks of their own.
qint64 infoNumber(const std::optional<Json>& info, const char* key) { return info ? _parseIntSafe(at(*info, key)) : 0; }
}  // namespace

QString AccountViewModel::usageHeader() const {
    const std::optional<Json> info = userInfo();
    // With "u" at 1 GB, "d" at 512 MB and "transfer_enable" at 10 GB this reads "1.50 GB / 10.00
    // GB".
    return _formatBytes(usedBytes(infoNumber(info, "u"), infoNumber(info, "d"))) + QStringLiteral(" / ") +
           _formatBytes(infoNumber(info, "transfer_enable"));
}

double AccountViewModel::ratio() const {
    const std::optional<Json> info = userInfo();
    // Without an allowance the ratio is 0, so the badge shows "0.0%", the warning colour stays off
    // and the reset section is not eligible.
    return usageRatio(usedBytes(infoNumber(info, "u"), infoNumber(info, "d")), infoNumber(info, "transfer_enable"));
}

QString AccountViewModel::badgeText() const { return percentText(ratio()); }

bool AccountViewModel::high() const { return ratio() >= HIGH_USAGE; }

QString AccountViewModel::uploadText() const { return _formatBytes(infoNumber(userInfo(), "u")); }

QString AccountViewModel::downloadText() const { return _formatBytes(infoNumber(userInfo(), "d")); }

QString AccountViewModel::signInLabel() const { return _s.texts.loginButton() + QStringLiteral(" / ") + _s.texts.registerAction(); }

void AccountViewModel::refresh() {
    // A read already under way is enough, so a further call does nothing.
    if (!_loading) {
        detached(_refreshUserInfo());
    }
}

void AccountViewModel::refreshRow() {
    // Unlike refresh(), this starts a read even while one runs. The notice appears without waiting
    // for the result.
    detached(_refreshUserInfo());
    _s.global.showNotifier(_s.texts.refreshingUserInfo());
}

QCoro::Task<void> AccountViewModel::_refreshUserInfo() {
    // Leaves before the loading flag is set, so a signed-out page shows no spinner and keeps its
    // state.
    if (!_s.panel.isLoggedIn()) {
        co_return;
    }
    QPointer<AccountViewModel> self(this);
    const AccountServices& s = _s;
    _loading = true;
    emit changed();
    try {
        const Json info = co_await s.panel.getUserInfo();
        if (!self) {
            co_return;
        }
        const Json& data = at(info, "data");
        if (data.is_object()) {
            // Writing the cell sets off the constructor's watch, so the new figures can show while
            // the plan name is still being read.
            s.cells.notifier(userInfoProvider).setValue(data);
            if (data.contains("plan_id")) {
                // The contains() test above is required: operator[] on a constant map must not be
                // used with a missing key.
                const Json planId = data["plan_id"];
                // Has its own try so that a failed plan read costs just the name: it is logged,
                // the old name stays and the user info still counts as loaded.
                try {
                    const Json plans = co_await s.panel.getPlans();
                    if (!self) {
                        co_return;
                    }
                    const PlanLookup found = planNameOf(plans, planId, s.texts.locale());
                    // A reply without a list leaves the name alone. A list without this plan
                    // clears it, and planText() falls back to its general texts.
                    if (found.list) {
                        _planName = found.name;
                    }
                } catch (const std::exception& e) {
                    s.log.warning(s.texts.planInfoError() + QStringLiteral(": ") + failureText(e));
                    if (!self) {
                        co_return;
                    }
                }
            } else {
                // Without a "plan_id" an earlier name no longer applies.
                _planName.reset();
            }
        }
        // Without its quota line the map would read as a plan without limits.
        const Json& quotaFailed = at(info, "quota_failed");
        // Reassigned after each successful read, so a good reply clears an earlier failure.
        // Anything but the boolean true counts as no failure.
        _failed = quotaFailed.is_boolean() && quotaFailed.get<bool>();
    } catch (const std::exception& e) {
        s.log.warning(s.texts.userInfoError() + QStringLiteral(": ") + failureText(e));
        if (!self) {
            co_return;
        }
        // loadFailed() still hides this while the cell holds quota keys from an earlier read.
        _failed = true;
    }
    _loading = false;
    // Repeated although the watch does the same, because the cell may not have been written; the
    // call also gives a missing reset status another chance to load.
    _reset.setRatio(ratio());
    emit changed();
}

// Binds the panel and the two cells, not this model, so the returned action can run after the page
// is destroyed. Callers must fetch it before their first wait, while the model surely exists.
std::function<QCoro::Task<void>()> AccountViewModel::_sessionTearDown() {
    SSPanelApi* panel = &_s.panel;
    AuthToken* token = &_s.cells.notifier(authTokenProvider);
    ValueCell<std::optional<Json>>* info = &_s.cells.notifier(userInfoProvider);
    return [panel, token, info] { return tearDownSession(panel, token, info); };
}

void AccountViewModel::runCaught(QCoro::Task<void> step, QString what) {
    // Nobody awaits a detached task, so failures end here as a warning. The task, log pointer and
    // name are parameters, not captures, so they live in the coroutine frame for as long as it
    // runs.
    detached([](QCoro::Task<void> task, LogSink* log, QString name) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            log->warning(name + QStringLiteral(" failed: ") + failureText(e));
        } catch (...) {
            log->warning(name + QStringLiteral(" failed"));
        }
    }(std::move(step), &_s.log, std::move(what)));
}

void AccountViewModel::logout() { runCaught(_logout(), QStringLiteral("log out")); }

QCoro::Task<void> AccountViewModel::_logout() {
    // Fetched before the question is shown: once the answer arrives the page may be gone and its
    // members must not be read.
    const std::function<QCoro::Task<void>()> tearDown = _sessionTearDown();
    const std::optional<bool> answer =
        co_await _s.global.showMessage(_s.texts.logoutConfirm(), MessageOptions{.title = _s.texts.logout()});
    if (answer == true) {
        co_await tearDown();
    }
}

void AccountViewModel::loginOrRegister() { runCaught(_loginOrRegister(), QStringLiteral("sign in or register")); }

QCoro::Task<void> AccountViewModel::_loginOrRegister() {
    const std::function<QCoro::Task<void>()> tearDown = _sessionTearDown();
    // Clears the session without a question, unlike _logout().
    co_await tearDown();
}

void AccountViewModel::deleteAccount() { runCaught(_deleteAccount(), QStringLiteral("account deletion")); }

QCoro::Task<void> AccountViewModel::_deleteAccount() {
    const AccountServices& s = _s;
    // Both actions hold the cells, so they work after the page has gone.
    const std::function<QCoro::Task<void>()> tearDown = _sessionTearDown();
    AccountDeletionDeps deps = AccountDeletionDeps::live({.global = s.global, .gateway = s.gateway, .dialogs = s.dialogs}, tearDown);
    // The same tear-down serves twice: for clearing the session after a successful deletion and as
    // the sign-in action offered to a guest. The label and services are evaluated before the flow
    // starts, so no member is read after a wait.
    co_await runAccountDeletion(s.deletionGate, std::move(deps), s.texts, s.log, tearDown, signInLabel());
}

void AccountViewModel::toStore() {
    // The callback is optional, and calling an empty std::function would throw.
    if (_s.toStore) {
        _s.toStore();
    }
}

// ---- the traffic detail page ----------------------------------------------------------------

TrafficDetailModel::TrafficDetailModel(const AccountServices& services, QObject* parent) : QObject(parent), _s(services) {
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &TrafficDetailModel::changed);
    // The first read starts with the model, so the page need not ask for it.
    load();
}

void TrafficDetailModel::load() { detached(_load()); }

QCoro::Task<void> TrafficDetailModel::_load() {
    QPointer<TrafficDetailModel> self(this);
    const AccountServices& s = _s;
    _loading = true;
    // Cleared at the start, so a retry after a failure shows as loading and not as the old error.
    _error = false;
    emit changed();
    std::optional<Json> usage;
    try {
        usage = co_await s.gateway.usageApi().usage();
    } catch (const std::exception& e) {
        s.log.warning(s.texts.trafficLoadFailed() + QStringLiteral(": ") + failureText(e));
    }
    // Placed after the catch so that it covers both a reply and a failure before members are
    // written.
    if (!self) {
        co_return;
    }
    // A thrown failure, an empty reply and a value that is no map all end as none, which sets the
    // error. A failed reload therefore drops the earlier figures.
    _usage = usage && usage->is_object() ? usage : std::nullopt;
    _error = !_usage;
    _loading = false;
    emit changed();
}

QString TrafficDetailModel::state() const {
    // During a reload with usage still held this is skipped, so the old figures stay visible until
    // the reply arrives.
    if (_loading && !_usage) {
        return QStringLiteral("loading");
    }
    if (_error) {
        return QStringLiteral("error");
    }
    return trafficFigures(_usage.value_or(Json::object())).empty() ? QStringLiteral("empty") : QStringLiteral("figures");
}

namespace {
// Missing usage reads as an empty map: every figure is 0 and, with a total of 0, it counts as
// unlimited.
TrafficFigures figuresOf(const std::optional<Json>& usage) { return trafficFigures(usage.value_or(Json::object())); }
}  // namespace

bool TrafficDetailModel::unlimited() const { return figuresOf(_usage).unlimited(); }

double TrafficDetailModel::ratio() const {
    const TrafficFigures f = figuresOf(_usage);
    // An unlimited plan gives 0 here, so high() stays false however much was used.
    return usageRatio(f.used, f.total);
}

bool TrafficDetailModel::high() const { return ratio() >= HIGH_USAGE; }

QString TrafficDetailModel::header() const {
    const TrafficFigures f = figuresOf(_usage);
    return _formatBytes(f.used, ByteScale::toPetabytes) + QStringLiteral(" / ") +
           (f.unlimited() ? _s.texts.unlimited() : _formatBytes(f.total, ByteScale::toPetabytes));
}

// The ratio of an unlimited plan is 0, and "0.0%" would mislead, so the infinity sign takes its
// place.
QString TrafficDetailModel::badgeText() const { return unlimited() ? QStringLiteral("\u221E") : percentText(ratio()); }

QString TrafficDetailModel::usedText() const { return _formatBytes(figuresOf(_usage).used, ByteScale::toPetabytes); }

QString TrafficDetailModel::remainingText() const {
    const TrafficFigures f = figuresOf(_usage);
    return f.unlimited() ? _s.texts.unlimited() : _formatBytes(f.remaining, ByteScale::toPetabytes);
}

QString TrafficDetailModel::uploadText() const { return _formatBytes(figuresOf(_usage).upload, ByteScale::toPetabytes); }

QString TrafficDetailModel::downloadText() const { return _formatBytes(figuresOf(_usage).download, ByteScale::toPetabytes); }

QString TrafficDetailModel::expiresText() const {
    // The value is shown as text cut to its date, not read as seconds as on the account page. A
    // missing expiry gives the unknown text here, not the unlimited one.
    return _formatDateTime(_usage ? at(*_usage, "expired_at") : Json(), true, _s.texts.unknown());
}

QString TrafficDetailModel::updatedText() const {
    // Keeps the time of day as well, since the date alone would not tell two reads on one day
    // apart.
    return _s.texts.trafficUpdatedAt(_formatDateTime(_usage ? at(*_usage, "updated_at") : Json(), false, _s.texts.unknown()));
}

// ---- the factory ----------------------------------------------------------------------------

AccountScreens::AccountScreens(AccountServices services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

AccountScreens::~AccountScreens() = default;

QObject* AccountScreens::accountPage(QObject* page) {
    // The page is the parent and deletes the model with itself, so it must be a real object.
    auto* model = new AccountViewModel(_s, page);
    // Stated explicitly so that the QML engine's garbage collector does not delete the model while
    // the page still uses it.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

QObject* AccountScreens::trafficDetail(QObject* page) {
    auto* model = new TrafficDetailModel(_s, page);
    // Ownership works as for the account page: the parent frees the model, not the QML engine.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}
