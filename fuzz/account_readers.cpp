// The account screens' readers of reply values, given the reply's JSON and every value inside
// it: the lenient number reader agrees with a reference reader, and no reader throws.
#include <QtCore/QString>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "common/json_parse.h"
#include "fuzz_support.h"
#include "l10n/app_localizations.h"
#include "pages/account/account_rules.h"

namespace {

constexpr int VISIT_DEPTH = 4;

// The number a value stands for, read another way: integers as they are (beyond int64: 0);
// texts when, trimmed, they are a sign and decimal digits within int64; all else 0.
qint64 referenceInt(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? static_cast<qint64>(u) : 0;
    }
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (!value.is_string()) {
        return 0;
    }
    std::string text = QString::fromStdString(value.get<std::string>()).trimmed().toStdString();
    if (!text.empty() && text.front() == '+') {
        text.erase(0, 1);
        if (!text.empty() && text.front() == '-') {
            return 0;
        }
    }
    qint64 out = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? out : 0;
}

void readAll(const Json& value) {
    static const AppLocalizations texts;
    using namespace account_rules;
    try {
        FUZZ_CHECK(_parseIntSafe(value) == referenceInt(value), value.dump(-1, ' ', false, Json::error_handler_t::replace));
        const qint64 now = 1'772'668'800;
        (void)_formatTimestamp(value, QStringLiteral("Unknown"));
        (void)_isExpired(value, now);
        FUZZ_CHECK(_remainingDays(value, now) >= 0, "negative days");
        (void)_formatBytes(_parseIntSafe(value), ByteScale::toPetabytes);
        (void)_formatDateTime(value, true, QStringLiteral("Unknown"));
        (void)trafficFigures(value);
        (void)planNameOf(value, at(value, "plan_id"));
        (void)resetView(1.0, value);
        (void)_rejectDetail(value, texts);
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
