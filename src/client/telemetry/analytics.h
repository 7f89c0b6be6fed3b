#pragma once

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"

// One event as the analytics client took it.
struct TrackedEvent {
    QString name;
    Json properties;  // an object; empty when the event has none

    bool operator==(const TrackedEvent&) const = default;
};

// The product-analytics client as the rest of the client calls it. This form keeps the tracked
// events in memory in the order they came and delivers nothing; the reporting subsystem replaces
// it with the persisted queues and their delivery. Before init it is disabled: track drops events.
//
// One per process, owned by the AppContext; on the event loop. The methods are virtual so that
// tests can stand in a failing client.
class Analytics {
public:
    using LogFunction = std::function<void(const QString& line)>;

    // The retention events the boot records, each at most once per process here.
    static constexpr auto FIRST_OPEN = "client_first_open_v1";
    static constexpr auto DAILY_ACTIVE = "client_active_daily_v2";
    static constexpr auto NEW_INSTALL_DIRECT = "windows_new_install_direct_v2";
    // The daily marks of the heartbeat, each at most once per business day.
    static constexpr auto VPN_ACTIVE_DAILY = "vpn_active_daily_v1";
    static constexpr auto TRAFFIC_DAILY_DIRECT = "windows_traffic_daily_direct_v2";
    // Most retention events one heartbeat carries.
    static constexpr std::size_t MAX_GATEWAY_EVENTS = 64;

    virtual ~Analytics() = default;

    // Enables tracking for this version; analytics lines go to `log`.
    virtual QCoro::Task<void> init(QString appVersion, LogFunction log);
    virtual QCoro::Task<void> trackFirstOpen();
    virtual QCoro::Task<void> trackWindowsNewInstallDirect();
    virtual QCoro::Task<void> trackDailyActive();
    // Queues an event; dropped before init. Never fails.
    virtual void track(const QString& name, Json properties = Json::object());
    // Whether today's proxy traffic was already marked: never here.
    virtual bool trafficMarkedToday() const { return false; }

    // The business day of `time`: its calendar date at UTC+8, "yyyy-MM-dd".
    static QString businessDayFor(WallTime time);
    // The daily marks for the business day `day`; a second call for the same day does nothing.
    virtual QCoro::Task<void> trackVpnActiveDaily(QString day);
    virtual QCoro::Task<void> trackWindowsTrafficDailyDirect(QString day);
    // Whether the traffic mark of `day` was recorded.
    virtual bool trafficMarkedOn(const QString& day) const;
    // The retention events waiting for the gateway, at most MAX_GATEWAY_EVENTS: none here, since
    // this form delivers nothing.
    virtual QCoro::Task<std::vector<Json>> pendingGatewayEvents();
    // The heartbeat reply's "retention_event_acks"; nothing is pending here, so nothing changes.
    virtual QCoro::Task<void> acknowledgeGateway(Json acks);

    bool initialised() const { return _initialised; }
    const QString& appVersion() const { return _appVersion; }
    // The events tracked so far, oldest first.
    const QList<TrackedEvent>& events() const { return _events; }

    // Windows user folders and secret query values masked ("C:\Users\<user>", "/home/<user>",
    // "?token=<redacted>"), then trimmed and cut to `maxLength` characters.
    static QString sanitizeCrashText(const QString& text, int maxLength);

private:
    void trackOnce(const char* name);
    void trackDaily(const char* name, const QString& day);

    bool _initialised = false;
    QString _appVersion;
    LogFunction _log;
    QList<TrackedEvent> _events;
    QSet<QString> _dailyMarks;  // "<event>|<day>"
};
