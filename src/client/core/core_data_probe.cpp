/*
 * Turns the text the core answers to a data probe into a CoreDataProbeDetail. An answer that
 * cannot be read ends early in coreFailure; otherwise the fields are filled through integerOr and
 * textOf, which take a missing or null member as absent instead of throwing. failAt then works
 * only from what that reading left in result and phase.
 */
#include "core/core_data_probe.h"

#include <cmath>

#include "common/json_parse.h"
#include "common/json_value.h"
#include "common/record.h"

namespace {

CoreDataProbeDetail coreFailure(const char* code) {
    CoreDataProbeDetail detail;
    detail.result.layer = GwLayer::core;
    detail.result.errorCode = QString::fromLatin1(code);
    return detail;
}

// The number's integer part; a number beyond 64 bits (or none) is no figure at all.
qint64 integerOr(const Json& object, const char* key, qint64 fallback) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return fallback;
    }
    try {
        return record::readInteger<qint64>(*found, record::IntRule::truncate);
    } catch (const RecordError&) {
        return fallback;
    }
}

QString textOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return {};
    }
    // A value that is not text comes back as its JSON text, so an "err" of 5 reads as "5" and does
    // not throw.
    return found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString::fromStdString(found->dump());
}

}  // namespace

QString CoreDataProbeDetail::failAt() const {
    if (result.ok) {
        return {};
    }
    if (phase == QLatin1String("dial")) {
        return QStringLiteral("node");
    }
    if (phase == QLatin1String("tls") || phase == QLatin1String("http") || phase == QLatin1String("read")) {
        return QStringLiteral("target");
    }
    // coreFailure leaves phase empty, so the layer is what puts "core_silent" and "bad_core_reply"
    // here.
    if (phase == QLatin1String("core") || result.layer == GwLayer::core) {
        return QStringLiteral("local");
    }
    return {};
}

CoreDataProbeDetail leastCoreDataProbeDetail(const QString& answer) {
    if (answer.isEmpty()) {
        return coreFailure("core_silent");
    }
    const Json value = parseJson(answer.toStdString());
    if (!value.is_object()) {
        return coreFailure("bad_core_reply");
    }
    for (const char* key : {"bytes", "ms"}) {
        // Null passes as absent and later becomes -1; a text such as "12" refuses the whole
        // answer.
        if (value.contains(key) && !value[key].is_null() && !value[key].is_number()) {
            return coreFailure("bad_core_reply");
        }
    }
    CoreDataProbeDetail detail;
    // Comparing JSON values never throws: an "ok" of 1 or "true" simply counts as failed.
    detail.result.ok = value.value("ok", Json(false)) == Json(true);
    detail.result.bytes = integerOr(value, "bytes", -1);
    detail.result.ms = integerOr(value, "ms", -1);
    if (value.contains("status") && value["status"].is_number()) {
        const double status = std::trunc(value["status"].get<double>());
        // The range is tested on the double, before the cast, because casting a value like 1e300
        // to int is undefined. 204.9 gives 204; 99.5 is cut to 99 and gives 0.
        detail.status = status >= 100 && status <= 599 ? static_cast<int>(status) : 0;
    }
    const QString reuse = textOf(value, "reuse");
    if (reuse == QLatin1String("fresh") || reuse == QLatin1String("reused") || reuse == QLatin1String("mux") ||
        reuse == QLatin1String("dial")) {
        detail.reuse = reuse;
    }
    if (!detail.result.ok) {
        const QString error = textOf(value, "err");
        detail.result.errorCode = error.isEmpty() ? QStringLiteral("probe_failed") : error;
        detail.phase = textOf(value, "phase");
    }
    return detail;
}
