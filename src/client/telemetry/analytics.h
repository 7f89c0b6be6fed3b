#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>

#include <qcoro/qcorotask.h>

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

    bool initialised() const { return _initialised; }
    const QString& appVersion() const { return _appVersion; }
    // The events tracked so far, oldest first.
    const QList<TrackedEvent>& events() const { return _events; }

    // Windows user folders and secret query values masked ("C:\Users\<user>", "/home/<user>",
    // "?token=<redacted>"), then trimmed and cut to `maxLength` characters.
    static QString sanitizeCrashText(const QString& text, int maxLength);

private:
    void trackOnce(const char* name);

    bool _initialised = false;
    QString _appVersion;
    LogFunction _log;
    QList<TrackedEvent> _events;
};
