/*
 * Stands in for a system proxy setting by loading and storing one JSON object with an on-off
 * number, a server text and a list of bypassed hosts. Start writes a whole new state, while stop
 * loads the present one and changes only the number. File and format errors leave as
 * PlatformError, so the two commands either answer true or throw.
 */
#include "platform/linux/state_file_proxy_settings.h"

#include <QtCore/QFile>

#include "common/file_ext.h"
#include "common/json_value.h"
#include "platform/platform_error.h"

StateFileProxySettings::StateFileProxySettings(QString filePath) : _filePath(std::move(filePath)) {}

QCoro::Task<bool> StateFileProxySettings::startProxy(int port, QStringList bypassDomain) {
    // Port 8080 is stored as the host constant followed by ":8080".
    store({1, QString::fromLatin1(SYSTEM_PROXY_HOST) + u':' + QString::number(port), bypassDomain});
    co_return true;
}

QCoro::Task<bool> StateFileProxySettings::stopProxy() {
    // Server and bypass list survive a stop. A damaged file makes the load throw before anything
    // is overwritten.
    auto reading = load();
    reading.enable = 0;
    store(reading);
    co_return true;
}

QCoro::Task<SystemProxyReading> StateFileProxySettings::read() { co_return load(); }

SystemProxyReading StateFileProxySettings::load() const {
    QFile file(_filePath);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw PlatformError(_filePath + QStringLiteral(": ") + file.errorString());
    }
    // With exceptions off, broken or empty text gives a discarded value, which the object check
    // below turns into a PlatformError.
    const Json json = Json::parse(file.readAll().toStdString(), nullptr, false);
    const auto text = [&](const char* key) -> QString {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            throw PlatformError(_filePath + QStringLiteral(": no text \"") + QString::fromLatin1(key) + u'"');
        }
        return QString::fromStdString(it->get<std::string>());
    };
    // The order matters: a key must be known to exist before the const json is indexed with it,
    // and the text lookup below relies on this object check.
    if (!json.is_object() || !json.contains("enable") || !json["enable"].is_number_integer() || !json.contains("bypass") ||
        !json["bypass"].is_array()) {
        throw PlatformError(_filePath + QStringLiteral(": not a proxy state"));
    }
    SystemProxyReading reading;
    reading.enable = json["enable"].get<int>();
    reading.server = text("server");
    for (const auto& host : json["bypass"]) {
        if (!host.is_string()) {
            throw PlatformError(_filePath + QStringLiteral(": not a proxy state"));
        }
        reading.bypass << QString::fromStdString(host.get<std::string>());
    }
    return reading;
}

void StateFileProxySettings::store(const SystemProxyReading& reading) const {
    Json json = Json::object();
    json["enable"] = reading.enable;
    json["server"] = reading.server.toStdString();
    json["bypass"] = Json::array();
    for (const auto& host : reading.bypass) {
        json["bypass"].push_back(host.toStdString());
    }
    // A failed replacement is thrown, so a caller is not told that an unsaved state was stored.
    if (const auto written = FileExt::replaceAtomically(_filePath, QByteArray::fromStdString(json.dump(2) + "\n"));
        !written) {
        throw PlatformError(written.error());
    }
}
