#include "selection/session_probe.h"

namespace {

std::string eventText(const QString& text) { return text.toStdString(); }

}  // namespace

Json buildSessionProbeEvent(qint64 bytes, const QString& errCode, const QString& layer, qint64 ms, bool ok,
                            const QString& node, const QString& transport, const QString& source) {
    Json event = Json::object();
    event["e"] = "session_probe";
    event["measurement_scope"] = "session";
    if (!node.isEmpty()) {
        event["selected_node"] = eventText(node);
    }
    event["verdict"] = bytes < 0 ? "inconclusive" : ok ? "ok" : "fail";
    if (bytes >= 0) {
        event["dl16k"] = ok;
    }
    event["dlb"] = bytes;
    event["dlms"] = ms;
    event["src"] = eventText(source);
    if (transport != wireNameText(NodeTransport::unknown)) {
        event["selected_tp"] = eventText(transport);
    }
    if (!ok && !layer.isEmpty() && layer != QLatin1String("none")) {
        event["layer"] = eventText(layer);
    }
    if (!ok && !errCode.isEmpty()) {
        event["err_code"] = eventText(errCode);
    }
    return event;
}

Json sessionMeasurementDetail(const QString& node, const Json& context) {
    Json detail = context.is_object() ? context : Json::object();
    detail["measurement_scope"] = "session";
    if (!node.isEmpty()) {
        detail["selected_node"] = eventText(node);
    }
    return detail;
}
