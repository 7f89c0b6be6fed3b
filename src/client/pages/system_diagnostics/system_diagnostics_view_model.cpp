/*
 * Runs the diagnostics page: it probes the network, the gateway, the endpoint pool, the session,
 * the proxy core and the clock, and feeds each reading through diagnostics_rules into the row of
 * its key. doRunAll is the one path that fills the rows; fixes and reconnects do their repair
 * first and then await it. The running flag keeps runs from overlapping, and it is set and cleared
 * only there. Each coroutine holds a QPointer to the model and tests it after a suspension,
 * because the page may close while a call is pending.
 */
#include "pages/system_diagnostics/system_diagnostics_view_model.h"

#include <QtCore/QPointer>

#include <string>

#include "common/async/detached.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_healing.h"

namespace {

constexpr auto ROUTE_NAME = "systemDiagnostics";
constexpr auto CONTROL_TYPE = "control";

// Builds one row per entry of ROW_KEYS, "net" taking the title text "title.net". The empty last
// member is a default outcome, so rows start as checking with no detail and no fix. The joined
// string is a temporary that lives until the end of the full expression, long enough for tr() to
// read it.
std::vector<DiagnosticsRow> initialRows(copy_table::CopyLanguage language) {
    std::vector<DiagnosticsRow> rows;
    for (const char* key : diagnostics_rules::ROW_KEYS) {
        rows.push_back({QString::fromLatin1(key), diagnostics_rules::tr(("title." + std::string(key)).c_str(), language), {}});
    }
    return rows;
}

std::optional<EndpointUsage> controlUsage(GatewayClient& gateway) {
    // Held in a local so that the iterator points into a map that stays alive until the record has
    // been copied into the result.
    const QMap<QString, EndpointUsage> usage = gateway.pool().usage();
    const auto found = usage.constFind(QString::fromLatin1(CONTROL_TYPE));
    if (found == usage.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

// A page that cannot be shown (no navigator) leaves nothing behind.
QCoro::Task<void> showPage(DialogService& dialogs, std::unique_ptr<SystemDiagnosticsViewModel> model) {
    try {
        co_await pushPageModel(dialogs, PageRequest{.content = SystemDiagnosticsViewModel::PAGE, .name = QString::fromLatin1(ROUTE_NAME)},
                               std::move(model));
    } catch (const NoNavigatorError&) {
    }
}

}  // namespace

const QUrl SystemDiagnosticsViewModel::PAGE{QStringLiteral("qrc:/Vemra/Pages/SystemDiagnostics/SystemDiagnosticsView.qml")};

DiagnosticsRowsModel::DiagnosticsRowsModel(std::vector<DiagnosticsRow> rows, QObject* parent)
    : QAbstractListModel(parent), _rows(std::move(rows)) {}

// A flat list: a valid parent is one of the rows, and rows have no children.
int DiagnosticsRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant DiagnosticsRowsModel::data(const QModelIndex& index, int role) const {
    // Refuses invalid, out-of-range and child indexes and those of another model, so the at()
    // below always finds its row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const DiagnosticsRow& row = _rows.at(std::size_t(index.row()));
    switch (role) {
    case KeyRole:
        return row.key;
    // Views that ask only for the standard display role get the title.
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case StateRole:
        return int(row.outcome.state);
    case DetailRole:
        return row.outcome.detail;
    case FixLabelRole:
        return row.outcome.fix == DiagnosticsFix::none ? QString() : row.outcome.fixLabel;
    case IconRole:
        return diagnostics_rules::stateIcon(row.outcome.state);
    case ColorRole:
        return diagnostics_rules::stateColor(row.outcome.state);
    default:
        return {};
    }
}

// These names are what a QML delegate binds to, and the colour is exposed as "colorRole". The map
// replaces the base class's, so the display role has no name here.
QHash<int, QByteArray> DiagnosticsRowsModel::roleNames() const {
    return {{KeyRole, "key"},       {TitleRole, "title"}, {StateRole, "state"}, {DetailRole, "detail"},
            {FixLabelRole, "fixLabel"}, {IconRole, "icon"},   {ColorRole, "colorRole"}};
}

void DiagnosticsRowsModel::set(const QString& key, DiagnosticsOutcome outcome) {
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i].key == key) {
            _rows[i].outcome = std::move(outcome);
            const QModelIndex changed = index(int(i));
            // No role list is given, which tells views that all roles may have changed; state,
            // detail, fix label, icon and colour all derive from the outcome. The outcome is
            // stored first, because views may read it back during the signal.
            emit dataChanged(changed, changed);
            return;
        }
    }
}

void DiagnosticsRowsModel::resetAll() {
    for (DiagnosticsRow& row : _rows) {
        // Keys and titles stay; the default outcome also removes the fix, so a row offers none
        // until its check has run again.
        row.outcome = {};
    }
    // An empty list would otherwise announce a range that ends at row -1.
    if (!_rows.empty()) {
        emit dataChanged(index(0), index(int(_rows.size()) - 1));
    }
}

// The initialisers depend on member order: the language is derived from the stored services, and
// the rows need the language for their titles. Reordering these fields in the class would read
// them before they are set.
SystemDiagnosticsViewModel::SystemDiagnosticsViewModel(Services services, QObject* parent)
    : PageViewModel(parent),
      _s(std::move(services)),
      _language(diagnostics_rules::languageOf(_s.locale)),
      _rows(initialRows(_language), this) {}

QString SystemDiagnosticsViewModel::title() const { return _s.title; }

QString SystemDiagnosticsViewModel::recheckText() const { return diagnostics_rules::tr("recheck", _language); }

QString SystemDiagnosticsViewModel::reconnectText() const { return _s.reconnectLabel; }

void SystemDiagnosticsViewModel::setRunning(bool running) {
    if (_running != running) {
        // Changed before the signal, so that a handler reading running() sees the new value.
        _running = running;
        emit runningChanged();
    }
}

void SystemDiagnosticsViewModel::runAll() {
    if (_running || !alive()) {
        return;
    }
    detached(doRunAll());
}

QCoro::Task<void> SystemDiagnosticsViewModel::doRunAll() {
    // Repeated from runAll because doFix and doReconnect await this coroutine directly, and
    // another run may have started while their repair was pending.
    if (_running || !alive()) {
        co_return;
    }
    const QPointer<SystemDiagnosticsViewModel> self(this);
    // The null test has to come first: alive() may be called only on a model that still exists.
    const auto gone = [&self] { return !self || !self->alive(); };
    // What the checks use outlives the page; the page's own state is touched only while shown.
    GatewayClient& gateway = _s.gateway;
    const copy_table::CopyLanguage language = _language;
    const QString reconnectLabel = reconnectText();
    setRunning(true);
    _rows.resetAll();

    bool online = false;
    // A probe that throws counts as offline, and the run goes on: a failed check never stops the
    // later ones.
    try {
        auto probing = _s.probeInternet();
        online = co_await std::move(probing);
    } catch (...) {
        online = false;
    }
    if (gone()) {
        co_return;
    }
    _rows.set(QStringLiteral("net"), diagnostics_rules::netOutcome(online, language));

    bool reached = false;
    try {
        auto asking = gateway.checkVersion();
        co_await std::move(asking);
        // Set only once the await has returned without throwing, so a finished call of whatever
        // reply counts as reached.
        reached = true;
    } catch (...) {
        reached = false;
    }
    if (gone()) {
        co_return;
    }
    _rows.set(QStringLiteral("gw"), diagnostics_rules::gatewayOutcome(reached, controlUsage(gateway), reconnectLabel, language));

    // From here to the login row nothing suspends, so the gone() test above still covers these
    // writes.
    _rows.set(QStringLiteral("cf"), diagnostics_rules::cloudflareOutcome(gateway.pool().cfPrefIps().size(),
                                                                         gateway.pool().cfPrefStale(), language));
    _rows.set(QStringLiteral("table"), diagnostics_rules::tableOutcome(gateway.pool().listVersion(), language));
    // Read once, so that the login row and the choice to fetch the subscription agree even if the
    // session changes during the fetch.
    const bool signedIn = gateway.hasSession();
    _rows.set(QStringLiteral("login"),
              diagnostics_rules::loginOutcome(signedIn ? std::optional<qint64>(gateway.uid()) : std::nullopt, language));

    // Signed out, no request is made and the row is set to not applicable. Signed in, an exception
    // and an unusable reply lead to the same failure with the reconnect fix.
    if (signedIn) {
        bool fetched = false;
        try {
            auto fetching = gateway.fetchSubscription();
            const GatewaySubscription subscription = co_await std::move(fetching);
            fetched = diagnostics_rules::subscriptionUsable(subscription.yaml, subscription.fromFallback);
        } catch (...) {
            fetched = false;
        }
        if (gone()) {
            co_return;
        }
        _rows.set(QStringLiteral("sub"), diagnostics_rules::subscriptionOutcome(true, fetched, reconnectLabel, language));
    } else {
        _rows.set(QStringLiteral("sub"), diagnostics_rules::subscriptionOutcome(false, false, reconnectLabel, language));
    }

    // The status callback is optional; without one the core counts as disconnected.
    _rows.set(QStringLiteral("core"), diagnostics_rules::coreOutcome(_s.coreStatus ? _s.coreStatus() : CoreStatus::disconnected, language));
    _rows.set(QStringLiteral("clock"), diagnostics_rules::clockOutcome(gateway.clockOffsetMs(), language));
    // Cleared only after the last row is set: until then fix(), reconnect() and runAll() return at
    // once.
    setRunning(false);
}

void SystemDiagnosticsViewModel::fix(int index) {
    // The index comes from the view, so both ends are checked; the negative test has to precede
    // the cast, which would turn -1 into a huge unsigned value.
    if (_running || !alive() || index < 0 || std::size_t(index) >= _rows.rows().size()) {
        return;
    }
    // Copied out of the row, since the run that follows the repair resets all outcomes.
    const DiagnosticsFix fix = _rows.rows().at(std::size_t(index)).outcome.fix;
    if (fix != DiagnosticsFix::none) {
        detached(doFix(fix));
    }
}

QCoro::Task<void> SystemDiagnosticsViewModel::doFix(DiagnosticsFix fix) {
    const QPointer<SystemDiagnosticsViewModel> self(this);
    GatewayClient& gateway = _s.gateway;
    try {
        switch (fix) {
        case DiagnosticsFix::reconnect: {
            // The repair's own result is dropped; the run below measures the gateway afresh.
            auto repairing = _s.repairConnection();
            co_await std::move(repairing);
            break;
        }
        case DiagnosticsFix::optimize: {
            auto optimizing = gateway.pool().optimizeCloudflare();
            co_await std::move(optimizing);
            break;
        }
        case DiagnosticsFix::refresh: {
            auto refreshing = gateway.healing().refreshEndpoints();
            co_await std::move(refreshing);
            break;
        }
        case DiagnosticsFix::none:
            break;
        }
    } catch (...) {
        // A failed fix shows in the checks that follow.
    }
    // The repair may have outlasted the page. The services may be used through this model again
    // only after this test.
    if (!self || !self->alive()) {
        co_return;
    }
    co_await doRunAll();
}

void SystemDiagnosticsViewModel::reconnect() {
    if (_running || !alive()) {
        return;
    }
    detached(doReconnect());
}

QCoro::Task<void> SystemDiagnosticsViewModel::doReconnect() {
    const QPointer<SystemDiagnosticsViewModel> self(this);
    bool recovered = false;
    try {
        auto repairing = _s.runReconnectWithProgress(this);
        // A repair that returns false and one that throws end the same way: the "still failing"
        // text and a red toast.
        recovered = co_await std::move(repairing);
    } catch (...) {
        recovered = false;
    }
    if (!self || !self->alive()) {
        co_return;
    }
    // Optional, and shown before the checks start, so the user learns the repair's result without
    // waiting for a full run.
    if (_s.showRepairToast) {
        _s.showRepairToast(this, recovered ? _s.restoredText : _s.stillFailingText, recovered);
    }
    co_await doRunAll();
}

// The coroutine takes ownership of the model, but holds the dialog service only by reference, so
// the service has to outlive it.
void openSystemDiagnostics(DialogService& dialogs, SystemDiagnosticsViewModel::Services services) {
    detached(showPage(dialogs, std::make_unique<SystemDiagnosticsViewModel>(std::move(services))));
}
