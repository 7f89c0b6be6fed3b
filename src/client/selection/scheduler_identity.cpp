#include "selection/scheduler_identity.h"

#include <QtCore/QFile>

#include "common/string_extension.h"

QString readSchedulerSubscription(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) {
        return {};
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // One byte over the limit tells a file that is too large without reading all of it.
    const QByteArray bytes = file.read(SCHEDULER_SUBSCRIPTION_MAX_BYTES + 1);
    if (bytes.size() > SCHEDULER_SUBSCRIPTION_MAX_BYTES) {
        return {};
    }
    return QString::fromUtf8(bytes);
}

SchedulerIdentityManifest SchedulerIdentityManifest::forAppliedConfig(const QString& subscription, const Json& config) {
    SchedulerIdentityManifest manifest;
    manifest.subscriptionSha256 = StringExtension::sha256Hex(subscription.toUtf8());
    const auto proxies = config.find("proxies");
    if (proxies != config.end() && proxies->is_array()) {
        for (const Json& proxy : *proxies) {
            if (proxy.is_object() && proxy.contains("name") && proxy["name"].is_string()) {
                manifest.proxyNames << QString::fromStdString(proxy["name"].get<std::string>());
            }
        }
    }
    return manifest;
}

quint64 SchedulerIdentityState::beginApply() {
    _manifest.reset();
    _configSha256.clear();
    return ++_generation;
}

QString schedulerTextSha256(const QString& text) { return StringExtension::sha256Hex(text.toUtf8()); }

void SchedulerIdentityState::commit(quint64 generation, SchedulerIdentityManifest manifest, const QString& yaml) {
    commitDigest(generation, std::move(manifest), schedulerTextSha256(yaml));
}

void SchedulerIdentityState::commitDigest(quint64 generation, SchedulerIdentityManifest manifest, QString yamlSha256) {
    if (generation != _generation) {
        return;
    }
    _manifest = std::move(manifest);
    _configSha256 = std::move(yamlSha256);
}
