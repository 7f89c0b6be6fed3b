// The sign-in screen's readers of a refusal's data, given the reply's JSON and every value
// inside it: one device row per map of "devices", each with a subtitle, a number to show, a
// purge time only where "purge_at" reads as a whole number, and no reader throws.
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "common/json_parse.h"
#include "fuzz_support.h"
#include "pages/login/login_rules.h"

namespace {

constexpr int VISIT_DEPTH = 4;

void readAll(const Json& value) {
    try {
        const login_rules::DeviceLimit limit = login_rules::deviceLimitOf(value);
        std::size_t maps = 0;
        if (value.is_object() && value.contains("devices") && value["devices"].is_array()) {
            for (const Json& device : value["devices"]) {
                maps += device.is_object() ? 1 : 0;
            }
        }
        FUZZ_CHECK(limit.devices.size() == maps, "one row per device map");
        FUZZ_CHECK(!limit.count.isEmpty() || (value.is_object() && value.contains("max") && value["max"] == ""), "a number to show");
        for (const login_rules::DeviceRow& row : limit.devices) {
            FUZZ_CHECK(row.subtitle.contains(QStringLiteral("  ")), "a subtitle of two parts");
        }
        const auto purgeAt = login_rules::purgeAtOf(value);
        FUZZ_CHECK(!purgeAt || (value.is_object() && value.contains("purge_at")), "a purge time from nothing");
    } catch (const std::exception& e) {
        fuzz::fail("a reader threw", __FILE__, __LINE__, e.what() + std::string(" on ") + value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJson(std::string(fuzz::textOf(data, size)));
    if (!value.is_discarded()) {
        fuzz::eachValue(value, VISIT_DEPTH, readAll);
    }
    return 0;
}
