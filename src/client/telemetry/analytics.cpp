#include "telemetry/analytics.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

QCoro::Task<void> Analytics::init(QString appVersion, LogFunction log) {
    _appVersion = std::move(appVersion);
    _log = std::move(log);
    _initialised = true;
    co_return;
}

QCoro::Task<void> Analytics::trackFirstOpen() {
    trackOnce(FIRST_OPEN);
    co_return;
}

QCoro::Task<void> Analytics::trackWindowsNewInstallDirect() {
    trackOnce(NEW_INSTALL_DIRECT);
    co_return;
}

QCoro::Task<void> Analytics::trackDailyActive() {
    trackOnce(DAILY_ACTIVE);
    co_return;
}

QString Analytics::businessDayFor(WallTime time) {
    // A fixed offset: the business day ignores any time zone rules.
    const auto shifted = std::chrono::floor<std::chrono::days>(time + std::chrono::hours{8});
    const std::chrono::year_month_day date{shifted};
    return QStringLiteral("%1-%2-%3")
        .arg(int(date.year()), 4, 10, QLatin1Char('0'))
        .arg(unsigned(date.month()), 2, 10, QLatin1Char('0'))
        .arg(unsigned(date.day()), 2, 10, QLatin1Char('0'));
}

QCoro::Task<void> Analytics::trackVpnActiveDaily(QString day) {
    trackDaily(VPN_ACTIVE_DAILY, day);
    co_return;
}

QCoro::Task<void> Analytics::trackWindowsTrafficDailyDirect(QString day) {
    trackDaily(TRAFFIC_DAILY_DIRECT, day);
    co_return;
}

bool Analytics::trafficMarkedOn(const QString& day) const {
    return _dailyMarks.contains(QString::fromLatin1(TRAFFIC_DAILY_DIRECT) + u'|' + day);
}

QCoro::Task<std::vector<Json>> Analytics::pendingGatewayEvents() { co_return std::vector<Json>{}; }

QCoro::Task<void> Analytics::acknowledgeGateway(Json acks) {
    Q_UNUSED(acks);
    co_return;
}

void Analytics::trackDaily(const char* name, const QString& day) {
    if (!_initialised) {
        return;
    }
    const QString key = QString::fromLatin1(name) + u'|' + day;
    if (_dailyMarks.contains(key)) {
        return;
    }
    _dailyMarks.insert(key);
    track(QString::fromLatin1(name), Json{{"day", day.toStdString()}});
}

void Analytics::track(const QString& name, Json properties) {
    if (!_initialised) {
        return;
    }
    _events.push_back(TrackedEvent{name, properties.is_object() ? std::move(properties) : Json::object()});
}

void Analytics::trackOnce(const char* name) {
    const QString text = QString::fromLatin1(name);
    const bool seen = std::any_of(_events.cbegin(), _events.cend(), [&](const TrackedEvent& e) { return e.name == text; });
    if (!seen) {
        track(text);
    }
}

QString Analytics::sanitizeCrashText(const QString& text, int maxLength) {
    static const QRegularExpression windowsUser(QStringLiteral(R"(([A-Za-z]:\\Users\\)[^\\\r\n]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // The same for the home folders of the desktops this client also runs on.
    static const QRegularExpression unixHome(QStringLiteral(R"((/home/)[^/\r\n]+)"));
    static const QRegularExpression secretQuery(QStringLiteral(R"(([?&](?:token|access_token|auth|key|secret)=)[^&\s]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
    QString cleaned = text;
    cleaned.replace(windowsUser, QStringLiteral("\\1<user>"));
    cleaned.replace(unixHome, QStringLiteral("\\1<user>"));
    cleaned.replace(secretQuery, QStringLiteral("\\1<redacted>"));
    cleaned = cleaned.trimmed();
    return cleaned.left(std::max(0, maxLength));
}
