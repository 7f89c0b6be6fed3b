/*
 * Turns the connect flow, the core status, the start flags and the account state into one status
 * line, and the flow's steps into rows for the details dialog. A change of a watched input runs
 * ConnectionStatusModel::refresh, which reads all inputs afresh, lets the pure lineOf choose the
 * line and emits changed once. The steps model listens to the flow itself and patches its own copy
 * of the rows. User actions go the other way: openDetails hands this object to the dialog, while
 * repair and recheck call into the flow and log the exceptions they catch.
 */
#include "pages/dashboard/connection_status_model.h"

#include <QtCore/QUrl>

#include <exception>

#include "account/account_usability_guard.h"
#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/enum_names.h"
#include "common/log_sink.h"
#include "common/utils_ext.h"
#include "l10n/app_localizations.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "selection/probe_confirm.h"

namespace {

constexpr auto STATUS_TAG = "ConnectionStatus";
// The details' content is wider than a plain dialog's.
constexpr double DETAILS_WIDTH = 400;
// Between a step's reason and its detail.
constexpr auto STATUS_SUB_SEPARATOR = " \u00B7 ";

}  // namespace

// Stands before tintName because a specialization has to be declared before the first use that
// would instantiate the primary template. The strings reach QML through the tint property, so
// renaming one changes what bindings must compare with.
template <>
struct EnumInfo<connection_status::Tint> {
    static constexpr std::string_view typeName = "Tint";
    static constexpr EnumEntry<connection_status::Tint> entries[] = {
        {connection_status::Tint::blue, "blue"},   {connection_status::Tint::error, "error"},
        {connection_status::Tint::muted, "muted"}, {connection_status::Tint::amber, "amber"},
        {connection_status::Tint::green, "green"},
    };
};

namespace connection_status {

QString tintName(Tint tint) { return enumNameText(tint); }

// The checks run from highest to lowest priority and the first match returns, so their order is
// the rule itself. With isStart false, an account label present and startTx true, the result is
// row 2 with the label, not row 3 with "connecting".
Line lineOf(const AppLocalizations& texts, const LineInputs& in) {
    const bool coreConnected = in.coreStatus == CoreStatus::connected;
    const ConnectFlowPhase phase = in.flow.phase;
    const bool checking = phase == ConnectFlowPhase::checking;
    // An account problem is named only while nothing runs: once started, or during a checking
    // round, the label is dropped so that the connection's own progress shows.
    const std::optional<QString> accountLabel =
        in.isStart || checking ? std::nullopt : accountUnusableStatusLabel(texts, in.idleAccount);
    const HomeLineOverride override = homeLineOverride(coreConnected, in.lineHint, phase, in.isStart);
    // The tone follows its own rule and is stored whichever row is picked, so the time's colour
    // can differ from the pill's tint. Only row 9 depends on it.
    const bool toneConnected =
        homeStatusTone(coreConnected, in.lineHint, in.honest, phase, in.isStart) == HomeStatusTone::connected;

    // Set before any row is picked, since all rows share these two values. An account label blocks
    // the tap even when steps exist, and this holds in row 1 too, where the label itself is not
    // shown.
    Line line{.toneConnected = toneConnected, .tappable = !in.flow.steps.empty() && !accountLabel};
    // Completes the captured line and returns a copy of it; the row number records which rule
    // matched, even where two rows show the same text.
    const auto pick = [&line](int row, QString text, Tint tint) {
        line.row = row;
        line.text = std::move(text);
        line.tint = tint;
        return line;
    };
    // Ranks above the account label, so an idle account's problem stays hidden while a guest line
    // is being set up.
    if (in.guestProvisioning && !in.isStart) {
        return pick(1, texts.settingUpLine(), Tint::blue);
    }
    if (accountLabel) {
        line.accountLabel = true;
        return pick(2, *accountLabel, Tint::error);
    }
    if (!in.isStart) {
        // While the disc spins for a start the line says so too, never "Not connected".
        if (in.startTx || in.coreStatus == CoreStatus::connecting) {
            return pick(3, texts.connecting(), Tint::blue);
        }
        return pick(3, texts.notConnected(), Tint::muted);
    }
    // From here on isStart is true. A node switch is named as such before the running step gets
    // its chance in row 6.
    if (checking && in.flow.switching) {
        return pick(4, texts.connSwitchingNode(), Tint::blue);
    }
    // Comes before the checking row, so an override hides the step in progress. Text and tint
    // equal those of row 7; only the row number tells the two apart.
    if (override != HomeLineOverride::none) {
        return pick(5, texts.connPhaseDegraded(), Tint::amber);
    }
    // Names the step in progress; when no step is marked running, the plain connecting text stands
    // in.
    if (checking) {
        const ConnectStepState* running = in.flow.running();
        return pick(6, running ? connectStepLabel(texts, running->id) : texts.connecting(), Tint::blue);
    }
    if (phase == ConnectFlowPhase::degraded) {
        return pick(7, texts.connPhaseDegraded(), Tint::amber);
    }
    if (phase == ConnectFlowPhase::failed) {
        return pick(8, texts.connPhaseFailed(), Tint::error);
    }
    if (toneConnected) {
        return pick(9, texts.connected(), Tint::green);
    }
    // Catches a started tunnel that no phase above claims and whose tone is not connected: it
    // reads as connecting, never as connected.
    return pick(10, texts.connecting(), Tint::blue);
}

QString connectStepLabel(const AppLocalizations& texts, ConnectStepId id) {
    switch (id) {
    case ConnectStepId::core:
        return texts.connStepCore();
    case ConnectStepId::adapterAuth:
        return texts.connStepAuth();
    case ConnectStepId::adapterUp:
        return texts.connStepAdapter();
    case ConnectStepId::proxyApply:
        return texts.connStepProxy();
    case ConnectStepId::nodeReach:
        return texts.connStepNode();
    case ConnectStepId::dataFlow:
        return texts.connStepData();
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new step is added without a label.
    return {};
}

std::optional<QString> stepSubText(const AppLocalizations& texts, const ConnectStepState& step) {
    std::optional<QString> reason;
    if (step.reason) {
        switch (*step.reason) {
        case ConnectFailReason::helperNotRunning:
            reason = texts.connFailHelper();
            break;
        case ConnectFailReason::adapterMissing:
            reason = texts.connFailAdapterMissing();
            break;
        case ConnectFailReason::proxyNotApplied:
            reason = texts.connFailProxyTaken();
            break;
        case ConnectFailReason::nodeUnreachable:
            reason = texts.connFailNode();
            break;
        case ConnectFailReason::dataFrozen:
            reason = texts.connFailDataFrozen();
            break;
        case ConnectFailReason::tunRouteBroken:
            reason = texts.connFailTunRoute();
            break;
        case ConnectFailReason::dataInconclusive:
            reason = texts.connDataInconclusive();
            break;
        }
    }
    // A reason "A" with the detail "B" gives "A · B". The separator is a narrow literal with a
    // non-ASCII character, so it is decoded as UTF-8; Latin-1 would turn its bytes into two
    // characters.
    if (reason && step.detail) {
        return *reason + QString::fromUtf8(STATUS_SUB_SEPARATOR) + *step.detail;
    }
    return reason ? reason : step.detail;
}

QString repairLabel(const AppLocalizations& texts, ConnectRepair repair) {
    switch (repair) {
    case ConnectRepair::reconnect:
        return texts.connRepairReconnect();
    case ConnectRepair::reauthorize:
        return texts.connRepairReauthorize();
    case ConnectRepair::switchNode:
        return texts.selectNode();
    case ConnectRepair::reapplyProxy:
        return texts.connRepairFixProxy();
    }
    return {};
}

}  // namespace connection_status


// Copies the steps instead of reading the flow live, so refresh can compare old with new and the
// row count changes only inside a model reset. The flow and the texts are held by reference and
// must outlive the model.
ConnectFlowStepsModel::ConnectFlowStepsModel(const ConnectFlow& flow, const AppLocalizations& texts, QObject* parent)
    : QAbstractListModel(parent), _flow(flow), _texts(texts), _steps(flow.state().steps) {
    connect(&flow, &ConnectFlow::stateChanged, this, &ConnectFlowStepsModel::refresh);
}

int ConnectFlowStepsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_steps.size());
}

QVariant ConnectFlowStepsModel::data(const QModelIndex& index, int role) const {
    // Checked in debug builds only; the row then indexes the copied steps without a further bounds
    // check.
    Q_ASSERT(checkIndex(index, QAbstractItemModel::CheckIndexOption::IndexIsValid));
    const ConnectStepState& step = _steps[size_t(index.row())];
    switch (role) {
    case LabelRole:
        return connection_status::connectStepLabel(_texts, step.id);
    case StatusRole:
        return enumNameText(step.status);
    case SubTextRole:
        return connection_status::stepSubText(_texts, step).value_or(QString());
    case SubTintRole:
        return step.status == ConnectStepStatus::fail   ? QStringLiteral("error")
               : step.status == ConnectStepStatus::warn ? QStringLiteral("amber")
                                                        : QStringLiteral("muted");
    case RepairRole:
        return step.repair ? connection_status::repairLabel(_texts, *step.repair) : QString();
    case ClosesDetailsRole:
        // An empty optional compares unequal to any value, so a step without a repair gives false.
        return step.repair == ConnectRepair::switchNode;
    case IsLastRole:
        return size_t(index.row()) + 1 == _steps.size();
    default:
        return {};
    }
}

QHash<int, QByteArray> ConnectFlowStepsModel::roleNames() const {
    return {{LabelRole, "label"},         {StatusRole, "status"},
            {SubTextRole, "subText"},     {SubTintRole, "subTint"},
            {RepairRole, "repairLabel"},  {ClosesDetailsRole, "closesDetails"},
            {IsLastRole, "isLast"}};
}

void ConnectFlowStepsModel::refresh() {
    const std::vector<ConnectStepState>& next = _flow.state().steps;
    // The sizes are compared first because this form of std::equal reads as many elements from the
    // second range as the first one has.
    const bool sameRows = next.size() == _steps.size() &&
                          std::equal(next.begin(), next.end(), _steps.begin(),
                                     [](const ConnectStepState& a, const ConnectStepState& b) { return a.id == b.id; });
    // Another set or order of steps is a new round and resets the view. If the ids match and only
    // the third step goes from running to ok, just row 2 is announced and the other delegates stay
    // untouched.
    if (!sameRows) {
        beginResetModel();
        _steps = next;
        endResetModel();
        return;
    }
    for (size_t row = 0; row < next.size(); ++row) {
        if (next[row] != _steps[row]) {
            // Stored before the signal, since views call data() while handling it.
            _steps[row] = next[row];
            emit dataChanged(index(int(row)), index(int(row)));
        }
    }
}

const QUrl ConnectionStatusModel::DETAILS_DIALOG{QStringLiteral("qrc:/Vemra/Pages/Dashboard/ConnectFlowDetails.qml")};

// The steps model is built in the initializer list and so connects to the flow before this object
// does: its rows are already current when changed goes out for the same flow change.
ConnectionStatusModel::ConnectionStatusModel(const DashboardElementServices& services, QObject* parent)
    : QObject(parent), _s(services), _steps(services.flow, services.texts) {
    ProviderContainer& cells = _s.cells;
    _watches.push_back(cells.watch(runTimeProvider, [this] { refresh(); }));
    _watches.push_back(cells.watch(coreStatusProvider, [this] { refresh(); }));
    _watches.push_back(cells.watch(isStartProvider, [this] { refresh(); }));
    _watches.push_back(cells.watch(startTransactionProvider, [this] { refresh(); }));
    _watches.push_back(cells.watch(guestProvisioningProvider, [this] { refresh(); }));
    connect(&_s.flow, &ConnectFlow::stateChanged, this, &ConnectionStatusModel::refresh);
    connect(&_s.account, &AccountUsabilityGuard::changed, this, &ConnectionStatusModel::refresh);
    connect(&_s.probeConfirm, &ProbeConfirm::revisionChanged, this, &ConnectionStatusModel::refresh);
    connect(&_s.texts, &AppLocalizations::textsChanged, this, &ConnectionStatusModel::refresh);
    // The notifier has to be kept, because destroying it removes the callback.
    _hintWatch = _s.global.lineHint.addNotifier([this] { refresh(); });
    // Fills the line and the time before the first binding reads them.
    refresh();
}

QString ConnectionStatusModel::tip() const { return _line.accountLabel ? _s.texts.acctStatusTapForDetails() : QString(); }

void ConnectionStatusModel::refresh() {
    ProviderContainer& cells = _s.cells;
    const connection_status::LineInputs in{
        .guestProvisioning = cells.read(guestProvisioningProvider),
        .isStart = cells.read(isStartProvider),
        .startTx = cells.read(startTransactionProvider),
        .coreStatus = cells.read(coreStatusProvider),
        .lineHint = _s.global.lineHint.value(),
        .honest = probeConfirmHonestStatus(_s.probeConfirm),
        .flow = _s.flow.state(),
        .idleAccount = _s.account.idleState(),
    };
    _line = connection_status::lineOf(_s.texts, in);
    _time = UtilsExt::getTimeText(cells.read(runTimeProvider));
    // Emitted even when line and time are the same as before: hasSteps and autoRepaired read the
    // flow directly, and this signal is all their bindings have.
    emit changed();
}

void ConnectionStatusModel::openDetails() {
    if (!_line.tappable || !_s.global.hasNavigator()) {
        return;
    }
    // The dialog's task is not awaited. The cast to QObject* gives the QVariant a pointer type
    // that QML accepts as an object.
    detached(_s.global.showCommonDialog(CommonDialogRequest{
        .content = DETAILS_DIALOG,
        .properties = {{QStringLiteral("status"), QVariant::fromValue(static_cast<QObject*>(this))}},
        .contentWidth = DETAILS_WIDTH,
    }));
}

// The row is looked up in the flow's current steps, not in the model's copy, and checked again
// because the round may have changed since the button was drawn. Row 5 of a round that now has
// five steps does nothing.
void ConnectionStatusModel::repair(int row) {
    const std::vector<ConnectStepState>& steps = _s.flow.state().steps;
    if (row < 0 || size_t(row) >= steps.size() || !steps[size_t(row)].repair || _s.flow.manager() == nullptr) {
        return;
    }
    // Copied out first, since the repair may change the very steps that the reference points into.
    const ConnectRepair chosen = *steps[size_t(row)].repair;
    try {
        _s.flow.repair(chosen);
    } catch (const std::exception& error) {
        _s.log.warning(QStringLiteral("[%1] repair failed: %2").arg(QLatin1String(STATUS_TAG), QString::fromUtf8(error.what())));
    }
    // Placed after the catch, so the node selection opens even when the repair itself threw.
    if (chosen == ConnectRepair::switchNode && _s.openNodeSelection) {
        _s.openNodeSelection();
    }
}

// Writes no state here; whatever the re-check changes in the flow reaches the line through
// stateChanged.
void ConnectionStatusModel::recheck() {
    try {
        _s.flow.recheck();
    } catch (const std::exception& error) {
        _s.log.warning(QStringLiteral("[%1] re-check failed: %2").arg(QLatin1String(STATUS_TAG), QString::fromUtf8(error.what())));
    }
}
