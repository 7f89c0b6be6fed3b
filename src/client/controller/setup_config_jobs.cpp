/*
 * Turns the built configuration map into what the scheduler and the core work from: the manifest
 * of its proxies, the YAML file with facts read back from it, and the map with the DPI trial
 * applied.
 */
#include "controller/setup_config_jobs.h"

#include <QtCore/QFile>

#include <stdexcept>

#include "common/file_ext.h"
#include "config/dpi_trial.h"
#include "config/yaml.h"

std::optional<SchedulerIdentityManifest> manifestJob(ManifestInput input) {
    return SchedulerIdentityManifest::forAppliedConfig(readSchedulerSubscription(input.profilePath), input.proxies);
}

Json proxiesOf(const Json& config) {
    const auto proxies = config.is_object() ? config.find("proxies") : config.end();
    return Json{{"proxies", proxies != config.end() ? *proxies : Json()}};
}

ConfigWritten writeConfigJob(ConfigWrite write) {
    const QString yaml = QString::fromStdString(Yaml::encode(write.config));
    if (const auto replaced = FileExt::replaceAtomically(write.path, yaml.toUtf8()); !replaced) {
        throw std::runtime_error(("config.yaml: " + replaced.error()).toStdString());
    }
    // The read-back only informs: a file that cannot be opened counts as empty text, giving
    // writtenLength 0 and containsProxies false, while the hash is taken from the encoded text.
    QFile back(write.path);
    const QString written = back.open(QIODevice::ReadOnly) ? QString::fromUtf8(back.readAll()) : QString();
    return {yaml.size(), written.size(), written.contains(QStringLiteral("proxies:")), schedulerTextSha256(yaml)};
}

Json dpiTrialJob(DpiTrialInput input) {
    Result<JsonValue> trial = loadLocalDpiTrialAt(input.config, input.environment, input.now, input.peerAddress);
    if (!trial.isSuccess()) {
        throw std::runtime_error(trial.message.toStdString());
    }
    return trial.data ? std::move(trial.data->value) : Json::object();
}
