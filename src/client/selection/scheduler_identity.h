#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/json_value.h"

// What the node scheduler knows of the configuration the core runs: the identity manifest that
// binds the subscription's proxy names to the scheduler's node and route ids, and the digest of
// the configuration text the core was given, kept only for the latest application.

// The largest profile file the scheduler reads as its subscription text.
inline constexpr qint64 SCHEDULER_SUBSCRIPTION_MAX_BYTES = 8'388'608;

// The profile file's text; empty without a path, when it cannot be read, or when it is larger
// than SCHEDULER_SUBSCRIPTION_MAX_BYTES.
QString readSchedulerSubscription(const std::optional<QString>& path);

// The lowercase hexadecimal SHA-256 of the text's UTF-8 bytes.
QString schedulerTextSha256(const QString& text);

// The scheduler's ids of one proxy.
struct SchedulerProxyIdentity {
    QString nodeId;
    std::optional<QString> routeId;
    bool operator==(const SchedulerProxyIdentity&) const = default;
};

// One binding of the manifest: a proxy name and its ids.
struct SchedulerProxyBinding {
    QString proxy;
    SchedulerProxyIdentity identity;
    bool operator==(const SchedulerProxyBinding&) const = default;
};

// The identity manifest on the subscription's first line ("# vemra-scheduler-identity-v2: "
// and canonical Base64 of a JSON object), tied to the rest of the text by its digest.
struct SchedulerIdentityManifest {
    // The first line's prefix.
    static constexpr char PREFIX[] = "# vemra-scheduler-identity-v2: ";

    QString manifestSha256;  // of the decoded manifest bytes
    QString contentSha256;   // of the subscription body
    qint64 registryRevision = 0;
    qint64 observedAt = 0;
    // In the manifest's order; proxy names are unique.
    std::vector<SchedulerProxyBinding> bindings;
    bool operator==(const SchedulerIdentityManifest&) const = default;

    // The identity of a proxy name; none when the manifest does not bind it.
    const SchedulerProxyIdentity* find(const QString& proxy) const;

    // The manifest of a subscription text; none when anything about it is wrong. Never throws.
    static std::optional<SchedulerIdentityManifest> parse(const QString& subscription);
    // The manifest kept to the proxies whose subscription entry reaches the core unchanged:
    // the subscription's YAML "proxies" against the "proxies" of the configuration object the
    // client applies, compared by content. None without a manifest, for lists that are not
    // lists of named mappings, or for a name repeated in either. Never throws.
    static std::optional<SchedulerIdentityManifest> forAppliedConfig(const QString& subscription, const Json& config);
};

// The identity of the configuration last applied. A new application clears it and takes a
// generation; only the latest generation may commit, so an older application that ends late
// cannot overwrite a newer one.
class SchedulerIdentityState {
public:
    // Clears the manifest and digest; answers the new generation.
    quint64 beginApply();
    // Keeps the manifest (also none) and the lowercase hexadecimal SHA-256 of the text's UTF-8
    // bytes when `generation` is still the current one; otherwise nothing.
    void commit(quint64 generation, std::optional<SchedulerIdentityManifest> manifest, const QString& yaml);
    // commit with the digest already made (off the loop, for large texts).
    void commitDigest(quint64 generation, std::optional<SchedulerIdentityManifest> manifest, QString yamlSha256);

    quint64 applyGeneration() const { return _generation; }
    const std::optional<SchedulerIdentityManifest>& manifest() const { return _manifest; }
    // None while none is committed.
    const std::optional<QString>& configSha256() const { return _configSha256; }

private:
    quint64 _generation = 0;
    std::optional<SchedulerIdentityManifest> _manifest;
    std::optional<QString> _configSha256;
};
