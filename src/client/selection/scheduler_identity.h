#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "common/json_value.h"

// What the node scheduler knows of the configuration the core runs: a manifest of the applied
// configuration and the digest of its YAML text, kept only for the latest application.

// The largest profile file the scheduler reads as its subscription text.
inline constexpr qint64 SCHEDULER_SUBSCRIPTION_MAX_BYTES = 8'388'608;

// The profile file's text; empty without a path, when it cannot be read, or when it is larger
// than SCHEDULER_SUBSCRIPTION_MAX_BYTES.
QString readSchedulerSubscription(const std::optional<QString>& path);

// The scheduler's view of an applied configuration: the digest of the subscription it came
// from and the names of its proxies, in order.
// The lowercase hexadecimal SHA-256 of the text's UTF-8 bytes.
QString schedulerTextSha256(const QString& text);

struct SchedulerIdentityManifest {
    QString subscriptionSha256;
    QStringList proxyNames;
    bool operator==(const SchedulerIdentityManifest&) const = default;

    static SchedulerIdentityManifest forAppliedConfig(const QString& subscription, const Json& config);
};

// The identity of the configuration last applied. A new application clears it and takes a
// generation; only the latest generation may commit, so an older application that ends late
// cannot overwrite a newer one.
class SchedulerIdentityState {
public:
    // Clears the manifest and digest; answers the new generation.
    quint64 beginApply();
    // Keeps the manifest and the lowercase hexadecimal SHA-256 of the text's UTF-8 bytes when
    // `generation` is still the current one; otherwise nothing.
    void commit(quint64 generation, SchedulerIdentityManifest manifest, const QString& yaml);
    // commit with the digest already made (off the loop, for large texts).
    void commitDigest(quint64 generation, SchedulerIdentityManifest manifest, QString yamlSha256);

    const std::optional<SchedulerIdentityManifest>& manifest() const { return _manifest; }
    // Empty while none is committed.
    const QString& configSha256() const { return _configSha256; }

private:
    quint64 _generation = 0;
    std::optional<SchedulerIdentityManifest> _manifest;
    QString _configSha256;
};
