#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <string>

#include "common/json_value.h"
#include "gateway/gateway_crypto.h"
#include "selection/scheduler_identity.h"

// Subscriptions with an identity manifest line, made for the scheduler's tests.
namespace scheduler_manifest {

using Json = ::Json;

// A 32-digit lowercase hexadecimal id made from a number.
inline std::string manifestId(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')).toStdString(); }

inline Json binding(const std::string& proxy, const std::string& node, Json route = Json()) {
    Json entry{{"proxy", proxy}, {"node_id", node}};
    if (!route.is_null()) {
        entry["route_id"] = std::move(route);
    }
    return entry;
}

// The manifest object of a body with the given bindings.
inline Json manifestFor(const QString& body, Json bindings) {
    return Json{{"v", 2},
                {"registry_revision", 7},
                {"observed_at", 1735689000},
                {"content_sha256", GatewayCrypto::sha256Hex(body.toUtf8()).toStdString()},
                {"bindings", std::move(bindings)}};
}

// The manifest line (with its line feed) carrying these bytes in canonical Base64.
inline QString manifestLine(const QByteArray& bytes) {
    return QString::fromLatin1(SchedulerIdentityManifest::PREFIX) + QString::fromLatin1(bytes.toBase64()) + u'\n';
}

// The subscription: the manifest line of `manifest` followed by the body.
inline QString subscription(const QString& body, const Json& manifest) {
    return manifestLine(QByteArray::fromStdString(manifest.dump())) + body;
}

}  // namespace scheduler_manifest
