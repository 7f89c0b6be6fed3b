// The payment page's reading of "/order/check" data and its return matcher. Any JSON value, and
// every value inside it, gives one of the four phases without throwing, and a stop never leaves
// the state empty; for any address text the matcher agrees with a plain search.
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "common/json_parse.h"
#include "fuzz_support.h"
#include "pages/store/payment_rules.h"

namespace {

constexpr int CHECK_VISIT_DEPTH = 3;

void judge(const Json& data) {
    const std::string shown = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    using payment_rules::PaymentPhase;
    try {
        for (const auto& before : {std::optional<QString>(), std::optional<QString>(QStringLiteral("pending"))}) {
            const payment_rules::CheckVerdict verdict = payment_rules::judgeOrderCheck(payment_rules::readOrderCheck(data, before));
            FUZZ_CHECK(verdict.phase == PaymentPhase::awaiting || verdict.phase == PaymentPhase::received ||
                           verdict.phase == PaymentPhase::stopped || verdict.phase == PaymentPhase::settled,
                       shown);
            FUZZ_CHECK(verdict.phase != PaymentPhase::stopped || verdict.check.paymentState.has_value(), shown);
        }
    } catch (const std::exception& e) {
        fuzz::fail("the order check reader threw", __FILE__, __LINE__, e.what() + std::string(" on ") + shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::textOf(data, size));
    const Json value = parseJson(input);
    if (!value.is_discarded()) {
        fuzz::eachValue(value, CHECK_VISIT_DEPTH, judge);
    }
    const QString address = QString::fromUtf8(input.data(), qsizetype(input.size()));
    const std::string text = address.toStdString();
    const bool plain = text.find("/order/") != std::string::npos || text.find("#/order") != std::string::npos;
    FUZZ_CHECK(payment_rules::isOrderReturnAddress(address) == plain, fuzz::shown(input));
    return 0;
}
