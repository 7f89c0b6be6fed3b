/*
 * Turns the manifest line at the top of a subscription text into proxy identities, and keeps the
 * result for the configuration last applied. parse checks the line's framing and Base64, then
 * readManifest checks the JSON inside and its digest of the rest of the text. A failed check
 * throws, and the catch blocks turn that into no manifest. forAppliedConfig starts from parse and
 * drops bindings whose proxy entry differs between subscription and configuration.
 * SchedulerIdentityState is used in two steps: beginApply hands out a generation, and commit or
 * commitDigest must bring the same one back.
 */
#include "selection/scheduler_identity.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>

#include <yaml-cpp/yaml.h>

#include "common/json_parse.h"
#include "common/yaml/yaml_json.h"
#include "gateway/gateway_crypto.h"
#include "selection/scheduler_wire.h"

namespace {

// sizeof counts the closing NUL, hence the minus one. parse uses this both as the least line end
// and as the start of the Base64.
constexpr qsizetype MANIFEST_PREFIX_LENGTH = sizeof(SchedulerIdentityManifest::PREFIX) - 1;
constexpr qsizetype MANIFEST_MAX_BYTES = 131'072;          // decoded manifest
// 131,073 bytes are 43,691 groups of three, so 174,764 Base64 characters, plus the 31 of the
// prefix. 131,072 bytes encode to the same length, so the exact limit is tested again after
// decoding.
constexpr qsizetype MANIFEST_LINE_END_MAX = 174'795;       // prefix + the Base64 of 131,073 bytes
constexpr std::size_t MANIFEST_MAX_BINDINGS = 2048;
constexpr std::size_t MANIFEST_PROXY_MAX_BYTES = 2048;
constexpr qint64 MANIFEST_VERSION = 2;

QString identityText(const Json& value) { return QString::fromStdString(scheduler_wire::text(value)); }

std::optional<QString> routeIdOf(const Json& binding) {
    if (!scheduler_wire::has(binding, "route_id")) {
        return std::nullopt;
    }
    // On a const nlohmann object operator[] needs the key to exist, so the test above must stay
    // ahead of this line.
    const std::string& route = scheduler_wire::text(binding["route_id"]);
    // A route id that is present but malformed refuses the whole manifest, while an absent one
    // only leaves this binding without a route.
    scheduler_wire::require(scheduler_wire::isLowerHex(route, 32));
    return QString::fromStdString(route);
}

SchedulerIdentityManifest readManifest(const QByteArray& decoded, const QString& body) {
    using namespace scheduler_wire;
    // nlohmann refuses bytes that are not UTF-8.
    const Json object = parseJsonOrThrow(std::string_view(decoded.constData(), std::size_t(decoded.size())));
    require(object.is_object());
    require(integer(member(object, "v")) == MANIFEST_VERSION);
    SchedulerIdentityManifest manifest;
    manifest.registryRevision = integer(member(object, "registry_revision"));
    manifest.observedAt = integer(member(object, "observed_at"));
    require(manifest.registryRevision > 0 && manifest.observedAt > 0);
    // Computed from the body at hand, not copied from the JSON, so a manifest moved onto another
    // body fails the next check.
    manifest.contentSha256 = GatewayCrypto::sha256Hex(body.toUtf8());
    require(identityText(member(object, "content_sha256")) == manifest.contentSha256);
    const Json& bindings = member(object, "bindings");
    // An empty list passes and gives a manifest that binds nothing.
    require(bindings.is_array() && bindings.size() <= MANIFEST_MAX_BINDINGS);
    QSet<QString> seen;
    for (const Json& binding : bindings) {
        require(binding.is_object());
        const std::string& proxy = text(member(binding, "proxy"));
        // The size is in UTF-8 bytes, not characters.
        require(!proxy.empty() && proxy.size() <= MANIFEST_PROXY_MAX_BYTES && !hasControl(proxy));
        const std::string& node = text(member(binding, "node_id"));
        require(isLowerHex(node, 32));
        const QString name = QString::fromStdString(proxy);
        // A repeated name refuses the manifest. This is what lets find stop at its first match.
        require(!seen.contains(name));
        seen.insert(name);
        manifest.bindings.push_back({name, {QString::fromStdString(node), routeIdOf(binding)}});
    }
    // Taken over the decoded JSON bytes, without the prefix or the Base64 form.
    manifest.manifestSha256 = GatewayCrypto::sha256Hex(decoded);
    return manifest;
}

// The proxies of a list by name; none unless every entry is a mapping with a text name and no
// name repeats.
std::optional<QHash<QString, const Json*>> proxiesByName(const Json& list) {
    if (!list.is_array()) {
        return std::nullopt;
    }
    QHash<QString, const Json*> index;
    index.reserve(static_cast<qsizetype>(list.size()));
    for (const Json& entry : list) {
        if (!entry.is_object()) {
            return std::nullopt;
        }
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) {
            return std::nullopt;
        }
        const QString key = QString::fromStdString(name->get<std::string>());
        if (index.contains(key)) {
            return std::nullopt;
        }
        // The index points into the list and copies no entry, so the list must outlive it
        // unchanged.
        index.insert(key, &entry);
    }
    return index;
}

}  // namespace

QString readSchedulerSubscription(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) {
        return {};
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // One byte over the limit tells a file that is too large without reading all of it. The
    // buffer follows the file's size: a read of the limit reserves all of it, and freeing a block
    // that large raises the allocator's threshold for keeping freed memory for the rest of the run.
    const qint64 expected =
        file.isSequential() ? SCHEDULER_SUBSCRIPTION_MAX_BYTES : std::min(file.size(), SCHEDULER_SUBSCRIPTION_MAX_BYTES);
    // A 100-byte file is asked for 101 bytes. A file over the limit is asked for 8,388,609, which
    // the next check refuses.
    const QByteArray bytes = file.read(expected + 1);
    if (bytes.size() > SCHEDULER_SUBSCRIPTION_MAX_BYTES) {
        return {};
    }
    // Bytes that are not valid UTF-8 become replacement characters here, so a content digest made
    // over the raw bytes would no longer match in readManifest.
    return QString::fromUtf8(bytes);
}

QString schedulerTextSha256(const QString& text) { return GatewayCrypto::sha256Hex(text.toUtf8()); }

const SchedulerProxyIdentity* SchedulerIdentityManifest::find(const QString& proxy) const {
    // The answer points into bindings and holds only while that vector and its manifest stay
    // unchanged.
    for (const SchedulerProxyBinding& binding : bindings) {
        if (binding.proxy == proxy) {
            return &binding.identity;
        }
    }
    return nullptr;
}

std::optional<SchedulerIdentityManifest> SchedulerIdentityManifest::parse(const QString& subscription) {
    if (!subscription.startsWith(QLatin1String(PREFIX))) {
        return std::nullopt;
    }
    const qsizetype lineEnd = subscription.indexOf(u'\n');
    // Without a newline indexOf gives -1, which the lower bound refuses. The upper bound stops an
    // overlong line before it is decoded.
    if (lineEnd < MANIFEST_PREFIX_LENGTH || lineEnd > MANIFEST_LINE_END_MAX) {
        return std::nullopt;
    }
    const QByteArray base64 = subscription.mid(MANIFEST_PREFIX_LENGTH, lineEnd - MANIFEST_PREFIX_LENGTH).toUtf8();
    // Without the abort option Qt skips foreign characters. A carriage return before the newline
    // is therefore refused. Re-encoding catches missing padding: "QQ" decodes to one byte, which
    // encodes back as "QQ==".
    const auto decoding = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // Only the one canonical form: padded, unwrapped, nothing else on the line.
    if (!decoding || decoding.decoded.size() > MANIFEST_MAX_BYTES || decoding.decoded.toBase64() != base64) {
        return std::nullopt;
    }
    const QByteArray& decoded = decoding.decoded;
    const QString body = subscription.mid(lineEnd + 1);
    // The prefix may not occur again anywhere in the body, even in the middle of a line.
    if (body.contains(QLatin1String(PREFIX))) {
        return std::nullopt;
    }
    try {
        return readManifest(decoded, body);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SchedulerIdentityManifest> SchedulerIdentityManifest::forAppliedConfig(const QString& subscription,
                                                                                   const Json& config) {
    // Runs first, so a text without a valid manifest is never parsed as YAML.
    std::optional<SchedulerIdentityManifest> manifest = parse(subscription);
    if (!manifest) {
        return std::nullopt;
    }
    try {
        // The manifest line is a YAML comment.
        const Json document = yaml_json::fromYamlText(subscription.toStdString());
        if (!document.is_object() || !config.is_object()) {
            return std::nullopt;
        }
        const auto subscribed = document.find("proxies");
        const auto applied = config.find("proxies");
        if (subscribed == document.end() || applied == config.end()) {
            return std::nullopt;
        }
        // Both indexes point into document and config, which stay alive until the loop below is
        // done.
        const auto fromSubscription = proxiesByName(*subscribed);
        const auto fromConfig = proxiesByName(*applied);
        if (!fromSubscription || !fromConfig) {
            return std::nullopt;
        }
        std::vector<SchedulerProxyBinding> kept;
        for (SchedulerProxyBinding& binding : manifest->bindings) {
            // value gives a null pointer for a name the index lacks. Such a binding is dropped,
            // and the manifest itself still stands.
            const Json* const original = fromSubscription->value(binding.proxy);
            const Json* const sent = fromConfig->value(binding.proxy);
            if (original && sent && jsonContentEquals(*original, *sent)) {
                kept.push_back(std::move(binding));
            }
        }
        // The loop moved bindings out of the old vector, so it must be replaced. The order
        // survives, and both digests still describe the full manifest.
        manifest->bindings = std::move(kept);
        return manifest;
    } catch (...) {
        return std::nullopt;
    }
}

quint64 SchedulerIdentityState::beginApply() {
    // From here until a matching commit both readings are empty, and they stay so if the
    // application never commits.
    _manifest.reset();
    _configSha256.reset();
    return ++_generation;
}

void SchedulerIdentityState::commit(quint64 generation, std::optional<SchedulerIdentityManifest> manifest,
                                    const QString& yaml) {
    commitDigest(generation, std::move(manifest), schedulerTextSha256(yaml));
}

void SchedulerIdentityState::commitDigest(quint64 generation, std::optional<SchedulerIdentityManifest> manifest,
                                          QString yamlSha256) {
    // After two calls of beginApply gave 1 and 2, a commit with 1 changes nothing and one with 2
    // is stored.
    if (generation != _generation) {
        return;
    }
    _manifest = std::move(manifest);
    _configSha256 = std::move(yamlSha256);
}
