/*
 * Checks the four readers that turn differently shaped JSON answers into the same IpInfo, and the
 * value semantics of that record and of NetworkDetectionState. A table pairs each JSON text with a
 * reader and the expected result, and one loop runs every row. A reader accepts its own key names
 * only: a missing key, a null or a wrongly typed value raises RecordError instead of giving a
 * partly filled record.
 */
#include "models/ip_info.h"

#include <gtest/gtest.h>

namespace {

using Reader = IpInfo (*)(const Json&);

TEST(IpInfo, EachReaderTakesItsOwnLayoutOnly) {
    struct Case {
        const char* what;
        Reader reader;
        const char* json;
        // Empty means that the reader has to throw; a value is the exact record it has to return.
        std::optional<IpInfo> expected;
    };
    const IpInfo de{"1.2.3.4", "DE"};
    const Case cases[] = {
        {"country_code layout", &IpInfo::fromCountryCodeJson, R"({"ip": "1.2.3.4", "country_code": "DE"})", de},
        {"country_code layout under cc", &IpInfo::fromCcJson, R"({"ip": "1.2.3.4", "country_code": "DE"})", std::nullopt},
        {"cc layout with extra keys", &IpInfo::fromCcJson, R"({"ip": "1.2.3.4", "cc": "DE", "asn": 3320, "org": null})", de},
        {"query layout", &IpInfo::fromQueryJson, R"({"status": "success", "query": "1.2.3.4", "countryCode": "DE"})", de},
        {"country layout", &IpInfo::fromCountryJson, R"({"ip": "1.2.3.4", "country": "DE"})", de},
        {"null ip", &IpInfo::fromCountryCodeJson, R"({"ip": null, "country_code": "DE"})", std::nullopt},
        {"missing ip", &IpInfo::fromCountryCodeJson, R"({"country_code": "DE"})", std::nullopt},
        {"numeric cc", &IpInfo::fromCcJson, R"({"ip": "1.2.3.4", "cc": 5})", std::nullopt},
        {"map country", &IpInfo::fromCountryJson, R"({"ip": "1.2.3.4", "country": {"code": "DE"}})", std::nullopt},
        {"not an object", &IpInfo::fromCountryJson, R"(["1.2.3.4", "DE"])", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto json = Json::parse(c.json);
        if (c.expected) {
            EXPECT_EQ(c.reader(json), *c.expected) << c.what;
            continue;
        }
        // Reaching the line after the call is itself the failure. Only RecordError is caught, so
        // an exception of another type escapes the loop and fails the whole test.
        try {
            c.reader(json);
            ADD_FAILURE() << c.what << " was read";
        } catch (const RecordError& e) {
            EXPECT_STREQ(e.what(), "invalid json") << c.what;
        }
    }
}

TEST(IpInfo, RecordsCompareHashAndPrintByTheirFields) {
    const IpInfo a{"1.2.3.4", "DE"};
    const IpInfo b{"1.2.3.4", "DE"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<IpInfo>{}(a), std::hash<IpInfo>{}(b));
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_NE(a, (IpInfo{"1.2.3.4", "FR"}));
    EXPECT_EQ(record::textOf(a), QStringLiteral("IpInfo(ip: 1.2.3.4, countryCode: DE)"));

    const NetworkDetectionState start;
    EXPECT_TRUE(start.isLoading);
    EXPECT_FALSE(start.ipInfo.has_value());
    EXPECT_EQ(record::textOf(start), QStringLiteral("NetworkDetectionState(isLoading: true, ipInfo: null)"));
    const NetworkDetectionState shown{false, a};
    EXPECT_EQ(shown, (NetworkDetectionState{false, b}));
    EXPECT_NE(shown, start);
}

}  // namespace
