/*
 * Checks how a raw data-probe answer of the core becomes a detailed reading, and how a session's
 * measurement is written out as JSON. The first test runs a table of answers through the full
 * parser and then holds the reduced parser to the same result. The other two compare dumped JSON
 * as text, so the order of the keys counts as much as their values. The tests share no state and
 * need neither an engine nor a clock.
 */
#include "selection/session_probe.h"

#include <gtest/gtest.h>

#include "selection/core_probe_detail.h"

namespace {

TEST(CoreProbeDetail, FailuresGetTheirLayerCodeAndFailurePoint) {
    // Sixty characters, so the last row shows that an error text is cut to its first 40.
    const QString longError = QString(60, u'e');
    // An empty answer and one whose bytes are a string are core errors that fail locally. A status
    // written 204.0 is kept as 204, while 99 and 600 read as 0, and reuse is matched by case, so
    // "Reused" reads as empty. dns_failed goes to the dns layer although its phase is dial, where
    // conn_refused goes to tcp.
    const struct {
        QString answer;
        bool ok;
        GwLayer layer;
        QString code;
        int status;
        QString reuse;
        QString phase;
        QString failAt;
        bool reused;
    } cases[] = {
        {"", false, GwLayer::core, "core_silent", 0, "", "", "local", false},
        {R"({"ok":true,"bytes":"16384"})", false, GwLayer::core, "bad_core_reply", 0, "", "", "local", false},
        {R"({"ok":true,"bytes":16384,"phase":"read","status":204.0,"reuse":"reused"})", true, GwLayer::none, "", 204, "reused", "", "", true},
        {R"({"ok":true,"status":99,"reuse":"Reused"})", true, GwLayer::none, "", 0, "", "", "", false},
        {R"({"ok":true,"status":600,"reuse":"fresh"})", true, GwLayer::none, "", 0, "fresh", "", "", false},
        {R"({"ok":false,"err":"conn_refused","phase":"dial"})", false, GwLayer::tcp, "conn_refused", 0, "", "dial", "node", false},
        {R"({"ok":false,"err":"dns_failed","phase":"dial"})", false, GwLayer::dns, "dns_failed", 0, "", "dial", "node", false},
        {R"({"ok":false,"err":"x","phase":"tls"})", false, GwLayer::tls, "x", 0, "", "tls", "target", false},
        {R"({"ok":false,"err":"x","phase":"http","status":503})", false, GwLayer::http, "x", 503, "", "http", "target", false},
        {R"({"ok":false,"bytes":0,"phase":"read"})", false, GwLayer::proxy, "probe_failed", 0, "", "read", "target", false},
        {R"({"ok":false,"err":"bad_params","phase":"core","reuse":"mux"})", false, GwLayer::core, "bad_params", 0, "mux", "core", "local", false},
        {R"({"ok":false,"err":"proxy_not_found"})", false, GwLayer::core, "proxy_not_found", 0, "", "", "local", false},
        {R"({"ok":false,"err":"odd","bytes":512})", false, GwLayer::proxy, "odd", 0, "", "", "", false},
        {R"({"ok":false,"err":"  "})", false, GwLayer::none, "probe_failed", 0, "", "", "", false},
        {R"({"ok":false,"err":")" + longError + R"("})", false, GwLayer::none, longError.left(40), 0, "", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        const CoreDataProbeDetail detail = coreDataProbeDetailFromRaw(c.answer);
        EXPECT_EQ(detail.result.ok, c.ok);
        EXPECT_EQ(detail.result.layer, c.layer);
        EXPECT_EQ(detail.result.errorCode, c.code);
        EXPECT_EQ(detail.status, c.status);
        EXPECT_EQ(detail.reuse, c.reuse);
        EXPECT_EQ(detail.phase, c.phase);
        EXPECT_EQ(detail.failAt(), c.failAt);
        EXPECT_EQ(detail.reused(), c.reused);
        // Beyond the layer and code the full reading is the least one.
        CoreDataProbeDetail least = leastCoreDataProbeDetail(c.answer);
        // The reduced parser need not work out layer and code, so they are copied over before the
        // comparison. A difference in another compared field still fails here.
        least.result.layer = detail.result.layer;
        least.result.errorCode = detail.result.errorCode;
        EXPECT_EQ(least, detail);
    }
}

TEST(SessionProbe, TheEventKeepsItsKeyOrderAndLeavesOutWhatDoesNotApply) {
    // Fields that do not apply are left out rather than written empty: no selected_node without a
    // name, no selected_tp for unknown, no layer for none or an empty text. With bytes at -1
    // nothing was measured, so the verdict is inconclusive and dl16k is missing, while 0 bytes is
    // a measured fail with dl16k false.
    const struct {
        qint64 bytes;
        const char* code;
        const char* layer;
        bool ok;
        const char* node;
        const char* transport;
        const char* event;
    } cases[] = {
        {16384, "", "none", true, "Tokyo 01", "udp",
         R"({"e":"session_probe","measurement_scope":"session","selected_node":"Tokyo 01","verdict":"ok","dl16k":true,"dlb":16384,"dlms":240,"src":"health","selected_tp":"udp"})"},
        {-1, "timeout", "tcp", false, "", "tcp",
         R"({"e":"session_probe","measurement_scope":"session","verdict":"inconclusive","dlb":-1,"dlms":240,"src":"health","selected_tp":"tcp","layer":"tcp","err_code":"timeout"})"},
        {0, "eof", "none", false, "n", "unknown",
         R"({"e":"session_probe","measurement_scope":"session","selected_node":"n","verdict":"fail","dl16k":false,"dlb":0,"dlms":240,"src":"health","err_code":"eof"})"},
        {0, "", "", false, "n", "unknown",
         R"({"e":"session_probe","measurement_scope":"session","selected_node":"n","verdict":"fail","dl16k":false,"dlb":0,"dlms":240,"src":"health"})"},
    };
    for (const auto& c : cases) {
        const Json event = buildSessionProbeEvent(c.bytes, QString::fromUtf8(c.code), QString::fromUtf8(c.layer), 240, c.ok,
                                                  QString::fromUtf8(c.node), QString::fromUtf8(c.transport),
                                                  QStringLiteral("health"));
        EXPECT_EQ(event.dump(), c.event);
    }
    EXPECT_EQ(wireNameText(NodeTransport::udp), QStringLiteral("udp"));
}

TEST(SessionProbe, TheMeasurementDetailMarksTheContextAsTheSessions) {
    // The context already claims the scope attempt; it is overwritten in its place, between step
    // and the appended node.
    const Json context = {{"step", "data_check"}, {"measurement_scope", "attempt"}};
    EXPECT_EQ(sessionMeasurementDetail(QStringLiteral("n"), context).dump(),
              R"({"step":"data_check","measurement_scope":"session","selected_node":"n"})");
    EXPECT_EQ(sessionMeasurementDetail(QString()).dump(), R"({"measurement_scope":"session"})");
}

}  // namespace
