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
