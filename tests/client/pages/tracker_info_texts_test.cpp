// The texts of a connection's row and detail sheet, shared by the connections and the requests
// page: the description, the age, process and traffic line, byte amounts, and the sheet's rows
// with their order and visibility.

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "pages/connections/tracker_info_texts.h"
#include "traffic_fixtures.h"

namespace {

using namespace traffic_fixtures;
using tracker_info_texts::DetailRow;

TEST(TrackerInfoTexts, DescriptionLeavesOutEmptyHostAndAddress) {
    TrackerInfo info = connection(QStringLiteral("1"));
    EXPECT_EQ(TrackerInfoExt::desc(info), QStringLiteral("tcp://example.com/1.2.3.4:443"));
    info.metadata.host.clear();
    EXPECT_EQ(TrackerInfoExt::desc(info), QStringLiteral("tcp://1.2.3.4:443"));
    info.metadata.destinationIP.clear();
    EXPECT_EQ(TrackerInfoExt::desc(info), QStringLiteral("tcp://:443"));
}

TEST(TrackerInfoTexts, SourceLineAgeProcessAndTraffic) {
    // The clock stands at NOW and the fixture starts 90 seconds earlier, which rounds down to one
    // minute. The texts are used without loading a language and answer in English.
    ManualClock clock(NOW);
    AppLocalizations texts;
    TrackerInfo info = connection(QStringLiteral("1"));
    EXPECT_EQ(tracker_info_texts::sourceText(info, clock, texts), QStringLiteral("1 minute ago · app.exe(1000) · 1.5KB ↑ 2MB ↓"));
    // A uid of 0 counts as unknown and takes only its brackets away. An empty process name takes
    // the whole part with its separator, so no doubled dot is left behind.
    info.metadata.uid = 0;
    EXPECT_EQ(tracker_info_texts::sourceText(info, clock, texts), QStringLiteral("1 minute ago · app.exe · 1.5KB ↑ 2MB ↓"));
    info.metadata.process.clear();
    EXPECT_EQ(tracker_info_texts::sourceText(info, clock, texts), QStringLiteral("1 minute ago · 1.5KB ↑ 2MB ↓"));

    // Ages are cut down to the largest whole unit: 59 seconds is not yet a minute, 45 days make
    // one month and 400 days one year. A negative age must not show as a negative count.
    const struct {
        std::chrono::seconds age;
        const char* text;
    } ages[] = {
        {std::chrono::seconds{59}, "Just now"},
        {std::chrono::seconds{90}, "1 minute ago"},
        {std::chrono::hours{24 * 45}, "1 month ago"},
        {std::chrono::hours{24 * 400}, "1 year ago"},
        {std::chrono::seconds{-30}, "Just now"},  // a start after the local clock
    };
    for (const auto& [age, text] : ages) {
        info.start = NOW - age;
        // Including the separator makes the prefix end where the age ends, so a longer age text
        // that merely begins the same way would not pass.
        EXPECT_TRUE(tracker_info_texts::sourceText(info, clock, texts).startsWith(QString::fromUtf8(text) + QStringLiteral(" · ")))
            << text;
    }
}

TEST(TrackerInfoTexts, AmountsScaleBy1024) {
    const struct {
        qint64 bytes;
        // The unit changes exactly at 1024, so 1023 stays in bytes, and 1536 / 1024 gives 1.5KB.
        // TB is the last unit: 2^52 / 2^40 = 4096, which stays 4096TB instead of moving up a step.
        const char* text;
    } cases[] = {{1023, "1023B"}, {1024, "1KB"}, {1536, "1.5KB"}, {2LL * 1024 * 1024, "2MB"}, {1LL << 52, "4096TB"}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(tracker_info_texts::amount(bytes), QString::fromLatin1(text)) << bytes;
    }
}

TEST(TrackerInfoTexts, DetailRowsInOrderOnlyWithValues) {
    AppLocalizations texts;
    // Only the fields behind the five expected rows are set. The others keep their defaults and
    // must yield no row at all, not a label with an empty value.
    TrackerInfo bare;
    bare.start = NOW;
    bare.metadata.network = QStringLiteral("udp");
    bare.rule = QStringLiteral("GEOIP");
    bare.upload = 1023;
    bare.download = 1024;
    EXPECT_EQ(tracker_info_texts::detailRows(bare, texts),
              (std::vector<DetailRow>{{QStringLiteral("Creation time"), QStringLiteral("2026-12-13 09:05:00")},
                                      {QStringLiteral("Network type"), QStringLiteral("udp")},
                                      {QStringLiteral("Rule"), QStringLiteral("GEOIP")},
                                      {QStringLiteral("Upload"), QStringLiteral("1023B")},
                                      {QStringLiteral("Download"), QStringLiteral("1KB")}}));

    // Building on the bare record shows where the optional rows slot in: the process goes before
    // the network type, and host, source and destination between rule and upload.
    TrackerInfo full = bare;
    full.rulePayload = QStringLiteral("CN");
    full.metadata.process = QStringLiteral("app.exe");
    full.metadata.uid = 1000;
    full.metadata.host = QStringLiteral("example.com");
    full.metadata.sourceIP = QStringLiteral("10.0.0.2");
    full.metadata.sourcePort = QStringLiteral("50000");
    full.metadata.destinationIP = QStringLiteral("1.2.3.4");
    full.metadata.destinationGeoIP = {QStringLiteral("CN"), QStringLiteral("HK")};
    full.metadata.destinationIPASN = QStringLiteral("AS13335");
    full.metadata.dnsMode = DnsMode::fakeIp;
    full.metadata.specialProxy = QStringLiteral("sp");
    full.metadata.specialRules = QStringLiteral("sr");
    full.metadata.remoteDestination = QStringLiteral("rd");
    QStringList labels;
    QStringList values;
    // Labels and values are gathered in the same pass, so equal positions in the two lists belong
    // to one row. The rule takes its payload in brackets, and the two GeoIP codes are joined by a
    // space.
    for (const auto& [label, value] : tracker_info_texts::detailRows(full, texts)) {
        labels << label;
        values << value;
    }
    EXPECT_EQ(labels, (QStringList{"Creation time", "Process", "Network type", "Rule", "Host", "Source", "Destination", "Upload",
                                   "Download", "Destination GeoIP", "Destination IPASN", "DNS mode", "Special proxy",
                                   "special rules", "Remote destination"}));
    EXPECT_EQ(values, (QStringList{"2026-12-13 09:05:00", "app.exe(1000)", "udp", "GEOIP(CN)", "example.com", "10.0.0.2:50000",
                                   "1.2.3.4", "1023B", "1KB", "CN HK", "AS13335", "fakeIp", "sp", "sr", "rd"}));
}

}  // namespace
