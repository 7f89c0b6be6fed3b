#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <qcoro/qcorotask.h>

#include "pages/device_management/device_rules.h"
#include "widgets/page_view_model.h"

class DialogService;
class GatewayClient;
class LogSink;

// The devices of the last successful load, in the order received.
class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TitleRole = Qt::UserRole + 1,  // the card's title
        CurrentRole,                   // the device that asks: phone icon and badge
        SeenRole,                      // platform and last seen, as sent
        IpRole,                        // "IP: …"
        GeoRole,                       // "Location: …"
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<DeviceRow>& rows() const { return _rows; }
    void reset(QList<DeviceRow> rows);

private:
    QList<DeviceRow> _rows;
};

// The device management page: the devices signed in to the account, the current one marked,
// and a confirmed sign-out of any of them. Only the latest load started sets the list and the
// loading flag; once the page has gone, nothing more is set or shown. Every failure stays here:
// a load that raises shows "Failed to load", a sign-out that raises "Failed" without a reload.
class DeviceManagementViewModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY stateChanged)
    Q_PROPERTY(QObject* devices READ devicesObject CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QString failedText READ failedText CONSTANT)
    Q_PROPERTY(QString retryText READ retryText CONSTANT)
    Q_PROPERTY(QString badgeText READ badgeText CONSTANT)
    Q_PROPERTY(QString signOutText READ signOutText CONSTANT)

public:
    static const QUrl PAGE;

    struct Services {
        GatewayClient& gateway;
        DialogService& dialogs;
        LogSink& log;
        // The current message locale name: the page's language.
        QString locale;
    };

    explicit DeviceManagementViewModel(Services services, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    QString countText() const;
    DeviceListModel& devices() { return _devices; }
    QObject* devicesObject() { return &_devices; }
    QString title() const { return text("title"); }
    QString emptyText() const { return text("empty"); }
    QString failedText() const { return text("failed"); }
    QString retryText() const { return text("retry"); }
    QString badgeText() const { return text("badge"); }
    QString signOutText() const { return text("signOut"); }

    // Starts a load; a later one supersedes it.
    Q_INVOKABLE void load();
    // The confirmed sign-out of the device at `index`; nothing for one without an install id.
    Q_INVOKABLE void revoke(int index);

    QCoro::Task<void> doLoad();
    QCoro::Task<void> doRevoke(DeviceRow device);

signals:
    void stateChanged();

private:
    QString text(const char* key) const { return device_rules::tr(key, _language); }

    Services _s;
    copy_table::CopyLanguage _language;
    DeviceListModel _devices;
    bool _loading = true;
    bool _failed = false;
    // Raised by every load; a load sets nothing once another has started.
    quint64 _generation = 0;
};

// Pushes the page on the root navigator and starts its first load; ends when the page closes.
QCoro::Task<void> openDeviceManagement(DeviceManagementViewModel::Services services);
