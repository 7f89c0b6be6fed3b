/*
 * Loads the account's devices from the gateway into a list model and signs single devices out
 * after a confirmation. A load turns the gateway's JSON into rows through device_rules, replaces
 * the list and then signals the new state; a sign-out that got an answer ends with another load.
 * Both run as detached coroutines, so after an await they check a guarded pointer and shown()
 * before touching the page. The generation counter settles which of several overlapping loads may
 * write.
 */
#include "pages/device_management/device_management_view_model.h"

#include <QtCore/QPointer>

#include "common/async/detached.h"
#include "common/dialog_service.h"
#include "common/log_sink.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"

namespace {

constexpr auto ROUTE_NAME = "deviceManagement";
constexpr auto TAG = "DeviceManagement: ";
constexpr std::chrono::milliseconds TOAST_DURATION{2000};

}  // namespace

const QUrl DeviceManagementViewModel::PAGE{QStringLiteral("qrc:/Vemra/Pages/DeviceManagement/DeviceManagementView.qml")};

// The list is flat: a valid parent is a row, and rows have no children.
int DeviceListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    // Rejects stale or foreign indexes, which keeps the row lookup below within range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const DeviceRow& row = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case CurrentRole:
        return row.current;
    case SeenRole:
        return row.seenLine;
    case IpRole:
        return row.ipLine;
    case GeoRole:
        return row.geoLine;
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {{TitleRole, "title"}, {CurrentRole, "current"}, {SeenRole, "seen"}, {IpRole, "ip"}, {GeoRole, "geo"}};
}

void DeviceListModel::reset(QList<DeviceRow> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// `_language` is worked out from the stored locale, so `_s` must stay declared before it.
DeviceManagementViewModel::DeviceManagementViewModel(Services services, QObject* parent)
    : PageViewModel(parent), _s(std::move(services)), _language(device_rules::languageOf(_s.locale)), _devices(this) {}

// Counts the rows now in the list, so stateChanged has to follow a list reset for the shown number
// to be right.
QString DeviceManagementViewModel::countText() const { return device_rules::countText(_devices.rowCount(), _language); }

void DeviceManagementViewModel::load() {
    if (shown()) {
        detached(doLoad());
    }
}

QCoro::Task<void> DeviceManagementViewModel::doLoad() {
    const QPointer<DeviceManagementViewModel> self(this);
    // If load 1 is still waiting when a retry starts load 2, the counter stands at 2; the answer
    // to load 1 then finds 1 != 2 and is dropped.
    const quint64 generation = ++_generation;
    _loading = true;
    _failed = false;
    emit stateChanged();
    std::optional<QList<Json>> devices;
    QString failure;
    try {
        auto listing = _s.gateway.usageApi().listDevices();
        devices = co_await std::move(listing);
    } catch (...) {
        failure = gwFailureText(std::current_exception());
    }
    // `self` is tested first because the members may be gone. A superseded load also leaves
    // `_loading` set, since the newer one will clear it.
    if (!self || !self->shown() || self->_generation != generation) {
        co_return;
    }
    // On a failure the rows of the last successful load stay in the list; only the flag changes.
    if (!devices) {
        _s.log.log(QString::fromLatin1(TAG) + QStringLiteral("load failed: ") + failure, LogLevel::warning);
        _failed = true;
    } else {
        // readDeviceRows() takes one JSON array, so the separate device values are moved into one;
        // being an array, it always yields a list.
        Json list = Json::array();
        for (Json& device : *devices) {
            list.push_back(std::move(device));
        }
        _devices.reset(device_rules::readDeviceRows(list, _language).value_or(QList<DeviceRow>()));
    }
    _loading = false;
    emit stateChanged();
}

void DeviceManagementViewModel::revoke(int index) {
    if (!shown() || index < 0 || index >= _devices.rowCount()) {
        return;
    }
    // A copy, because a reload may replace the rows while the confirmation is open.
    const DeviceRow device = _devices.rows().at(index);
    if (device.installId.isEmpty()) {
        return;
    }
    detached(doRevoke(device));
}

QCoro::Task<void> DeviceManagementViewModel::doRevoke(DeviceRow device) {
    const QPointer<DeviceManagementViewModel> self(this);
    // References to the services are taken before the first await, so logging a failure afterwards
    // does not go through the page model.
    DialogService& dialogs = _s.dialogs;
    GatewayClient& gateway = _s.gateway;
    LogSink& log = _s.log;
    std::optional<bool> confirmed;
    try {
        auto asking = dialogs.showMessage(MessageDialogRequest{
            .title = text("dialogTitle"),
            .message = device_rules::confirmText(device, _language),
            .cancelText = text("cancel"),
            .confirmText = text("signOut"),
            .confirmStyle = MessageDialogRequest::ConfirmStyle::filled,
        });
        confirmed = co_await std::move(asking);
    } catch (...) {
        log.log(QString::fromLatin1(TAG) + QStringLiteral("confirmation failed: ") + gwFailureText(std::current_exception()),
                LogLevel::warning);
        co_return;
    }
    // Dismissing the dialog leaves the optional empty and ends here just like a cancel.
    if (confirmed != true || !self || !self->shown()) {
        co_return;
    }
    // Stays empty when the call raises, which keeps that case apart from an answer of false.
    std::optional<bool> revoked;
    try {
        auto revoking = gateway.usageApi().revokeDevice(device.installId);
        revoked = co_await std::move(revoking);
    } catch (...) {
        log.log(QString::fromLatin1(TAG) + QStringLiteral("sign-out failed: ") + gwFailureText(std::current_exception()),
                LogLevel::warning);
    }
    if (!self || !self->shown()) {
        co_return;
    }
    dialogs.showToast(ToastRequest{.text = self->text(revoked == true ? "signedOut" : "signOutFailed"), .duration = TOAST_DURATION});
    // Tests for an answer, not for true: false shows the failure toast but still reloads the list,
    // while an exception shows the toast only.
    if (revoked) {
        co_await self->doLoad();
    }
}

QCoro::Task<void> openDeviceManagement(DeviceManagementViewModel::Services services) {
    // The services are copied, not moved, because `services.dialogs` is still needed for the push.
    auto model = std::make_unique<DeviceManagementViewModel>(services);
    model->load();
    try {
        co_await pushPageModel(services.dialogs,
                               PageRequest{.content = DeviceManagementViewModel::PAGE, .name = QString::fromLatin1(ROUTE_NAME)},
                               std::move(model));
    } catch (const NoNavigatorError&) {
        // No navigator: nothing to show the page on.
    }
}
