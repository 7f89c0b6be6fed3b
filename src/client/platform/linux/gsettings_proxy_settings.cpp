/*
 * Turns proxy calls into runs of the gsettings program, one key per run. Values go out as GVariant
 * text through set() and come back as printed text through get(), for read() to parse. A run that
 * exits with a code other than 0 becomes a PlatformError naming the command, except in
 * isAvailable(), which answers false instead.
 */
#include "platform/linux/gsettings_proxy_settings.h"

#include "common/qt_text.h"
#include "platform/linux/gvariant_text.h"
#include "platform/platform_error.h"
#include "platform/process_runner.h"

namespace {
constexpr auto GSETTINGS = "gsettings";  // the desktop settings tool, so no GLib code runs in the client
constexpr auto PROXY_SCHEMA = "org.gnome.system.proxy";  // mode and bypass list, shared by GNOME-based desktops
constexpr auto HTTP_SCHEMA = "org.gnome.system.proxy.http";  // the address read back as "ProxyServer"
constexpr auto HTTPS_SCHEMA = "org.gnome.system.proxy.https";  // HTTPS goes through the same mixed port
constexpr auto MANUAL = "manual";  // the mode that reads back as "ProxyEnable" 1

// Rebuilds the command line for the message, such as "gsettings get org.gnome.system.proxy mode
// failed (exit 1): " followed by the tool's trimmed error output.
QString failure(const QStringList& arguments, const ProcessOutcome& outcome) {
    const auto reason = QString::fromUtf8(outcome.errorOutput).trimmed();
    return latin1Text(GSETTINGS) + u' ' + arguments.join(u' ') + QStringLiteral(" failed (exit ") +
           QString::number(outcome.exitCode) + QStringLiteral("): ") + reason;
}
}  // namespace

GsettingsProxySettings::GsettingsProxySettings(ProcessRunner& runner) : _runner(runner) {}

QCoro::Task<bool> GsettingsProxySettings::isAvailable() {
    const QStringList arguments{QStringLiteral("list-keys"), latin1Text(PROXY_SCHEMA)};
    try {
        const auto outcome = co_await _runner.run(latin1Text(GSETTINGS), arguments);
        // list-keys exits with an error when the schema is not installed, so the exit code is the
        // whole answer and the output is not read.
        co_return outcome.exitCode == 0;
    } catch (const PlatformError&) {
        co_return false;
    }
}

QCoro::Task<bool> GsettingsProxySettings::startProxy(int port, QStringList bypassDomain) {
    const QString host = gvariantString(latin1Text(SYSTEM_PROXY_HOST));
    // A GVariant integer is written as bare digits, so the port needs no quotes, unlike the host.
    const QString portText = QString::number(port);
    // A failed set() throws, so the keys after it, the mode included, stay as they were; true is
    // returned after all six writes.
    co_await set(latin1Text(HTTP_SCHEMA), QStringLiteral("host"), host);
    co_await set(latin1Text(HTTP_SCHEMA), QStringLiteral("port"), portText);
    co_await set(latin1Text(HTTPS_SCHEMA), QStringLiteral("host"), host);
    co_await set(latin1Text(HTTPS_SCHEMA), QStringLiteral("port"), portText);
    co_await set(latin1Text(PROXY_SCHEMA), QStringLiteral("ignore-hosts"), gvariantStringArray(bypassDomain));
    // The mode goes last, so the desktop never uses a half-written proxy.
    co_await set(latin1Text(PROXY_SCHEMA), QStringLiteral("mode"), gvariantString(latin1Text(MANUAL)));
    co_return true;
}

QCoro::Task<bool> GsettingsProxySettings::stopProxy() {
    // Just the mode changes. Host, port and bypass list stay stored, so read() can still report a
    // server with enable 0.
    co_await set(latin1Text(PROXY_SCHEMA), QStringLiteral("mode"), gvariantString(QStringLiteral("none")));
    co_return true;
}

QCoro::Task<SystemProxyReading> GsettingsProxySettings::read() {
    const auto mode = parseGVariantString(co_await get(latin1Text(PROXY_SCHEMA), QStringLiteral("mode")));
    const auto host = parseGVariantString(co_await get(latin1Text(HTTP_SCHEMA), QStringLiteral("host")));
    const auto portText = co_await get(latin1Text(HTTP_SCHEMA), QStringLiteral("port"));
    const auto bypass = parseGVariantStringArray(co_await get(latin1Text(PROXY_SCHEMA), QStringLiteral("ignore-hosts")));
    bool portOk = false;
    const int port = portText.trimmed().toInt(&portOk);
    if (!mode || !host || !portOk || !bypass) {
        throw PlatformError(QStringLiteral("gsettings printed an unexpected proxy value"));
    }
    SystemProxyReading reading;
    reading.enable = *mode == latin1Text(MANUAL) ? 1 : 0;
    // An empty host gives no server, whatever the port. Host "localhost" and port 8080 read as
    // "localhost:8080".
    reading.server = host->isEmpty() ? QString{} : *host + u':' + QString::number(port);
    reading.bypass = *bypass;
    co_return reading;
}

// The strings are taken by value, so the coroutine owns them while it waits for the program.
QCoro::Task<void> GsettingsProxySettings::set(QString schema, QString key, QString value) {
    const QStringList arguments{QStringLiteral("set"), schema, key, value};
    const auto outcome = co_await _runner.run(latin1Text(GSETTINGS), arguments);
    if (outcome.exitCode != 0) {
        throw PlatformError(failure(arguments, outcome));
    }
}

QCoro::Task<QByteArray> GsettingsProxySettings::get(QString schema, QString key) {
    const QStringList arguments{QStringLiteral("get"), schema, key};
    const auto outcome = co_await _runner.run(latin1Text(GSETTINGS), arguments);
    if (outcome.exitCode != 0) {
        throw PlatformError(failure(arguments, outcome));
    }
    co_return outcome.output;
}
