/*
 * Covers the records for traffic, connections and log lines: how they are read from JSON, the
 * texts made from them, and the filters behind their lists. Reading is lenient about some missing
 * fields but throws RecordError for a wrong type. Both filters take keywords, all of which must
 * match, and a query that is searched without regard to case; they differ in how they treat
 * blanks.
 */
#include "models/log.h"
#include "models/tracker_info.h"
#include "models/traffic.h"

#include <gtest/gtest.h>

#include "common/clock.h"

namespace {

// 2025-03-04T05:06:07Z; the tests run with the local zone at UTC.
const WallTime MARCH_4{std::chrono::seconds{1741064767}};

// A missing or null count reads as 0 and fractions are kept, but a number written as a string is
// refused. Amounts are scaled by 1024, so 1536 shows as 1.5KB.
TEST(Traffic, ReadsMissingCountsAsZeroAndFormatsAmounts) {
    EXPECT_EQ(record::fromJsonText<Traffic>(R"({"up": 10})"), (Traffic{10, 0}));
    EXPECT_EQ(record::fromJsonText<Traffic>("{}"), (Traffic{0, 0}));
    EXPECT_EQ(record::fromJsonText<Traffic>(R"({"up": 1.5, "down": null})"), (Traffic{1.5, 0}));
    EXPECT_THROW(record::fromJsonText<Traffic>(R"({"up": "1"})"), RecordError);

    const Traffic sample{1536, 0};
    // Both directions are added: 1536 + 512 = 2048.
    EXPECT_EQ(TrafficExt::speed(Traffic{1536, 512}), 2048);
    EXPECT_EQ(TrafficExt::speedText(sample), QStringLiteral("↑ 1.5KB/s   ↓ 0B/s"));
    EXPECT_EQ(TrafficExt::desc(sample), QStringLiteral("1.5KB ↑ 0B ↓"));
    EXPECT_EQ(TrafficShowExt::show({QStringLiteral("3"), QStringLiteral("MB")}), QStringLiteral("3MB"));
}

// A complete connection in the core's JSON form. It is built anew on each call, so a test can
// erase or spoil one field without touching the others.
Json connection() {
    return Json::parse(R"({
        "id": "c1", "upload": 10, "download": 20.9, "start": "2025-03-04T05:06:07Z",
        "metadata": {"uid": 0, "network": "tcp", "host": "example.test", "destinationIP": "203.0.113.7",
                     "destinationPort": "443", "process": "curl", "dnsMode": "fake-ip", "sourceGeoIP": ["CN"]},
        "chains": ["HK-1", "Proxy"], "rule": "MATCH", "rulePayload": ""})");
}

TEST(TrackerInfo, ReadsTheCoresConnection) {
    const auto info = record::fromJson<TrackerInfo>(connection());
    // The sample holds 20.9: byte counts are whole numbers here, and the fraction is cut off, not
    // rounded.
    EXPECT_EQ(info.download, 20);
    EXPECT_EQ(info.start, MARCH_4);
    EXPECT_EQ(info.metadata.dnsMode, DnsMode::fakeIp);
    EXPECT_FALSE(info.downloadSpeed);
    // Writing and reading again must lose nothing, including the start time and the enum's wire
    // name.
    EXPECT_EQ(record::fromJson<TrackerInfo>(record::toJson(info)), info);

    // From here each copy differs in one field. A missing upload or dnsMode is tolerated, while
    // missing chains, an unknown dnsMode or a port given as a number makes the whole record fail.
    Json noUpload = connection();
    noUpload.erase("upload");
    EXPECT_EQ(record::fromJson<TrackerInfo>(noUpload).upload, 0);
    Json noChains = connection();
    noChains.erase("chains");
    EXPECT_THROW(record::fromJson<TrackerInfo>(noChains), RecordError);
    Json noDnsMode = connection();
    noDnsMode["metadata"].erase("dnsMode");
    EXPECT_FALSE(record::fromJson<TrackerInfo>(noDnsMode).metadata.dnsMode);
    Json badDnsMode = connection();
    // The wire name is "fake-ip"; the enumerator's own spelling is not accepted.
    badDnsMode["metadata"]["dnsMode"] = "fakeIp";
    EXPECT_THROW(record::fromJson<TrackerInfo>(badDnsMode), RecordError);
    Json numericPort = connection();
    numericPort["metadata"]["destinationPort"] = 443;
    EXPECT_THROW(record::fromJson<TrackerInfo>(numericPort), RecordError);
    EXPECT_TRUE(record::toJson(Metadata{})["dnsMode"].is_null());
}

// A uid of 0 counts as none and is left out, and without a process name the uid stands alone in
// its brackets. In the description the host goes before the address, separated by a slash, once
// there is one.
TEST(TrackerInfo, Texts) {
    TrackerInfo info;
    info.metadata.uid = 1000;
    EXPECT_EQ(TrackerInfoExt::progressText(info), QStringLiteral("(1000)"));
    info.metadata.process = QStringLiteral("curl");
    info.metadata.uid = 0;
    EXPECT_EQ(TrackerInfoExt::progressText(info), QStringLiteral("curl"));
    info.metadata.uid = 7;
    EXPECT_EQ(TrackerInfoExt::progressText(info), QStringLiteral("curl(7)"));

    info.metadata.network = QStringLiteral("udp");
    info.metadata.destinationIP = QStringLiteral("203.0.113.7");
    info.metadata.destinationPort = QStringLiteral("53");
    EXPECT_EQ(TrackerInfoExt::desc(info), QStringLiteral("udp://203.0.113.7:53"));
    info.metadata.host = QStringLiteral("dns.test");
    EXPECT_EQ(TrackerInfoExt::desc(info), QStringLiteral("udp://dns.test/203.0.113.7:53"));
}

TEST(TrackerInfo, ConnectionFilter) {
    TrackerInfo a = record::fromJson<TrackerInfo>(connection());
    TrackerInfo b = a;
    b.id = QStringLiteral("c2");
    b.metadata.host = QStringLiteral("other.test");
    // Not a real address: the blank inside lets the " q" query below show that this field is
    // compared with the untrimmed query.
    b.metadata.destinationIP = QStringLiteral("198.51.100.1 q");
    b.metadata.process = QStringLiteral("wget");
    b.chains = {QStringLiteral("JP-1")};
    // Returns the ids of the connections that pass, so that each check below shows both the
    // selection and its order.
    const auto ids = [&](std::vector<QString> keywords, const char* query) {
        TrackerInfosState state{{a, b}, std::move(keywords), QString::fromUtf8(query)};
        std::vector<QString> out;
        for (const auto& info : TrackerInfosStateExt::list(state)) {
            out.push_back(info.id);
        }
        return out;
    };
    const std::vector<QString> both{QStringLiteral("c1"), QStringLiteral("c2")};
    const std::vector<QString> first{QStringLiteral("c1")};
    const std::vector<QString> second{QStringLiteral("c2")};
    EXPECT_EQ(ids({}, ""), both);
    EXPECT_EQ(ids({}, " EXAMPLE"), first);  // host, trimmed
    EXPECT_EQ(ids({}, " TCP"), both);       // network, trimmed
    EXPECT_EQ(ids({}, " curl"), first);     // process, trimmed
    // The chains are joined without a separator: "HK-1" and "Proxy" become "HK-1Proxy", which
    // contains the query once case is ignored.
    EXPECT_EQ(ids({}, " hk-1pro"), first);  // the chains joined, trimmed
    EXPECT_EQ(ids({}, " 203.0"), std::vector<QString>{});  // the destination IP needs the blank too
    EXPECT_EQ(ids({}, " q"), second);
    EXPECT_EQ(ids({QStringLiteral("HK-1")}, ""), first);
    EXPECT_EQ(ids({QStringLiteral("wget")}, ""), second);
    // Each keyword may match a chain or the process, but one connection has to match them all: the
    // second is wget, yet its chain is JP-1.
    EXPECT_EQ(ids({QStringLiteral("wget"), QStringLiteral("HK-1")}, ""), std::vector<QString>{});
}

TEST(Log, LevelAndQueryFilter) {
    const std::vector<Log> logs = {{LogLevel::error, QStringLiteral("Dial failed"), {}},
                                   {LogLevel::info, QStringLiteral("started"), {}},
                                   {LogLevel::warning, QStringLiteral("slow DIAL"), {}}};
    // Returns the payloads of the lines that pass, in the order of the log.
    const auto payloads = [&](std::vector<QString> keywords, const char* query) {
        std::vector<QString> out;
        for (const auto& log : LogsStateExt::list(LogsState{logs, std::move(keywords), QString::fromUtf8(query)})) {
            out.push_back(log.payload);
        }
        return out;
    };
    EXPECT_EQ(payloads({}, "").size(), 3u);
    EXPECT_EQ(payloads({QStringLiteral("error")}, ""), std::vector<QString>{QStringLiteral("Dial failed")});
    // A line has a single level, so two different levels as keywords exclude everything, while the
    // same level given twice still passes.
    EXPECT_TRUE(payloads({QStringLiteral("error"), QStringLiteral("info")}, "").empty());
    EXPECT_EQ(payloads({QStringLiteral("error"), QStringLiteral("error")}, "").size(), 1u);
    EXPECT_EQ(payloads({}, "DIAL"), (std::vector<QString>{QStringLiteral("Dial failed"), QStringLiteral("slow DIAL")}));
    EXPECT_EQ(payloads({}, "warn"), std::vector<QString>{QStringLiteral("slow DIAL")});  // the level name matches too
    // The blank counts: "Dial failed" has one after the word, whereas "slow DIAL" ends there.
    EXPECT_EQ(payloads({}, "dial "), std::vector<QString>{QStringLiteral("Dial failed")});  // not trimmed
}

}  // namespace
