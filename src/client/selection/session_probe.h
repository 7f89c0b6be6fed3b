#pragma once

#include <QtCore/QString>

#include "common/enum_names.h"
#include "common/json_value.h"

// The transport family of a node: UDP-based proxy types, stream-based ones, or neither. Stored,
// compared and sent by name; weighted picking groups probe history by it.
enum class NodeTransport { udp, tcp, unknown };

template <>
struct EnumInfo<NodeTransport> {
    static constexpr std::string_view typeName = "NodeTransport";
    static constexpr EnumEntry<NodeTransport> entries[] = {
        {NodeTransport::udp, "udp"},
        {NodeTransport::tcp, "tcp"},
        {NodeTransport::unknown, "unknown"},
    };
};

// The "session_probe" telemetry event of one data probe of the node in use, keys in the order
// "e", "measurement_scope", "selected_node", "verdict", "dl16k", "dlb", "dlms", "src",
// "selected_tp", "layer", "err_code". The verdict is "inconclusive" when nothing was measured
// (bytes below 0), else "ok" or "fail"; "dl16k" only when something was measured; the node only
// when named, the transport unless "unknown", layer and code only for a failure that has them.
// `source` is "flow", "health" or "heartbeat".
Json buildSessionProbeEvent(qint64 bytes, const QString& errCode, const QString& layer, qint64 ms, bool ok,
                            const QString& node, const QString& transport, const QString& source);

// The context of a connect step's report marked as a measurement of the session: a copy of
// `context` with "measurement_scope" "session" and, for a named node, "selected_node".
Json sessionMeasurementDetail(const QString& node, const Json& context = Json::object());
