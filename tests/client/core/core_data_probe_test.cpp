/*
 * Runs a table of raw core answers through leastCoreDataProbeDetail and compares the fields of the
 * detail that comes back. The rows go from no answer, through text that cannot be used as a probe
 * answer, to usable objects with single fields out of range. Layer core marks an answer that could
 * not be read, while a readable one has layer none even when it reports a failed probe.
 */
#include "core/core_data_probe.h"

#include <gtest/gtest.h>

namespace {

struct ProbeCase {
    const char* answer;
    bool ok;
    // -1 stands for a missing or unusable number. A fraction is cut, so 16384.9 gives 16384, and
    // 1e19 gives -1 because a qint64 ends near 9.22e18.
    qint64 bytes;
    qint64 ms;
    GwLayer layer;
    const char* errorCode;
    int status;
    const char* reuse;
    const char* phase;
};

TEST(CoreDataProbe, LeastReadingOfTheCoreAnswer) {
    const ProbeCase cases[] = {
        {"", false, -1, -1, GwLayer::core, "core_silent", 0, "", ""},
        {"not json", false, -1, -1, GwLayer::core, "bad_core_reply", 0, "", ""},
        {"[1,2]", false, -1, -1, GwLayer::core, "bad_core_reply", 0, "", ""},
        {R"({"ok":true,"bytes":"16384"})", false, -1, -1, GwLayer::core, "bad_core_reply", 0, "", ""},
        {R"({"ok":true,"ms":true})", false, -1, -1, GwLayer::core, "bad_core_reply", 0, "", ""},
        {R"({"ok":true,"bytes":16384.9,"ms":120,"status":204,"reuse":"mux"})", true, 16384, 120, GwLayer::none, "",
         204, "mux", ""},
        {R"({"ok":true,"status":700,"reuse":"other"})", true, -1, -1, GwLayer::none, "", 0, "", ""},
        {R"({"ok":true,"bytes":-9.2e18,"ms":8e118})", true, -9200000000000000000, -1, GwLayer::none, "", 0, "", ""},
        {R"({"ok":true,"bytes":1e19,"ms":-1e300})", true, -1, -1, GwLayer::none, "", 0, "", ""},
        {R"({"ok":false,"err":"tls_eof","phase":"handshake"})", false, -1, -1, GwLayer::none, "tls_eof", 0, "",
         "handshake"},
        {R"({"ok":1})", false, -1, -1, GwLayer::none, "probe_failed", 0, "", ""},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.answer);
        const CoreDataProbeDetail detail = leastCoreDataProbeDetail(QString::fromUtf8(c.answer));
        EXPECT_EQ(detail.result.ok, c.ok);
        EXPECT_EQ(detail.result.bytes, c.bytes);
        EXPECT_EQ(detail.result.ms, c.ms);
        EXPECT_EQ(detail.result.layer, c.layer);
        EXPECT_EQ(detail.result.errorCode, QString::fromUtf8(c.errorCode));
        EXPECT_EQ(detail.status, c.status);
        EXPECT_EQ(detail.reuse, QString::fromUtf8(c.reuse));
        EXPECT_EQ(detail.phase, QString::fromUtf8(c.phase));
    }
}

}  // namespace
