// The device management page's reader of the back end's device list, given the reply's JSON and
// every value inside it: a list gives one card per object entry, each with a title, anything
// else gives none, and nothing throws.
#include <QtCore/QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "common/json_parse.h"
#include "fuzz_support.h"
#include "pages/device_management/device_rules.h"

namespace {

constexpr int VISIT_DEPTH = 4;

void readAll(const Json& value) {
    try {
        for (const auto language : {copy_table::CopyLanguage::english, copy_table::CopyLanguage::russian}) {
            const auto rows = device_rules::readDeviceRows(value, language);
            FUZZ_CHECK(rows.has_value() == value.is_array(), "a list and only a list gives rows");
            if (!rows) {
                continue;
            }
            const auto objects = std::count_if(value.begin(), value.end(), [](const Json& entry) { return entry.is_object(); });
            FUZZ_CHECK(rows->size() == objects, "one card per object entry");
            for (const DeviceRow& row : *rows) {
                FUZZ_CHECK(!row.title.isEmpty() && !row.dialogName.isEmpty(), "every card has a title");
                (void)device_rules::confirmText(row, language);
            }
        }
    } catch (const std::exception& e) {
        fuzz::fail("the device reader threw", __FILE__, __LINE__,
                   e.what() + std::string(" on ") + value.dump(-1, ' ', false, Json::error_handler_t::replace));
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
