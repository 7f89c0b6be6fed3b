/*
 * Builds the JSON objects that mark a measurement as one of the session. Optional keys are left
 * out instead of being sent empty, and nothing is stored or sent here; the callers do that with
 * the returned value.
 */
#include "selection/session_probe.h"

#include "common/qt_text.h"

Json buildSessionProbeEvent(qint64 bytes, const QString& errCode, const QString& layer, qint64 ms, bool ok,
                            const QString& node, const QString& transport, const QString& source) {
    Json event = Json::object();
    event["e"] = "session_probe";
    event["measurement_scope"] = "session";
    if (!node.isEmpty()) {
        event["selected_node"] = stdText(node);
    }
    // Bytes below 0 win over `ok`: -1 with ok true is still "inconclusive" and gets no "dl16k",
    // while "dlb" carries the -1.
    event["verdict"] = bytes < 0 ? "inconclusive" : ok ? "ok" : "fail";
    if (bytes >= 0) {
        event["dl16k"] = ok;
    }
    event["dlb"] = bytes;
    event["dlms"] = ms;
    event["src"] = stdText(source);
    if (transport != wireNameText(NodeTransport::unknown)) {
        event["selected_tp"] = stdText(transport);
    }
    if (!ok && !layer.isEmpty() && layer != QLatin1String("none")) {
        event["layer"] = stdText(layer);
    }
    if (!ok && !errCode.isEmpty()) {
        event["err_code"] = stdText(errCode);
    }
    return event;
}

Json sessionMeasurementDetail(const QString& node, const Json& context) {
    Json detail = context.is_object() ? context : Json::object();
    detail["measurement_scope"] = "session";
    if (!node.isEmpty()) {
        detail["selected_node"] = stdText(node);
    }
    return detail;
}
