// The readers of the account screens' replies, given the reply's JSON and every value inside it:
// the recovery status and purge time, and the guest-membership outcome, offer and transfer
// reply. Each answers a value or none and never throws; a read offer always carries its token.
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "account/account_recovery_reply.h"
#include "common/json_parse.h"
#include "fuzz_support.h"
#include "gateway/guest_vip_transfer.h"

namespace {

// The readers look a few levels down.
constexpr int ACCOUNT_VISIT_DEPTH = 4;
// The transfer reply's codes with a meaning of their own, and one without.
constexpr qint64 TRANSFER_CODES[] = {0, 4301, 4302, 4303, 4304, 4305, 1};

void checkOffer(const std::optional<GuestVipPending>& offer, const std::string& shown) {
    if (offer) {
        FUZZ_CHECK(!offer->transferToken.isEmpty(), shown);
        FUZZ_CHECK(offer->guestDaysLeft >= 0, shown);
    }
}

void readAll(const Json& value) {
    const std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    try {
        if (const std::optional<QString> status = recovery_reply::status(value)) {
            FUZZ_CHECK(*status == u"restored" || *status == u"active" || *status == u"unavailable", shown);
        }
        (void)recovery_reply::purgeAt(value);
        checkOffer(GuestVipPending::tryParse(value), shown);
        if (const auto outcome = GuestVipAuthOutcome::fromAuthData(value)) {
            FUZZ_CHECK(outcome->transferred.has_value() != outcome->pending.has_value(), shown);
            checkOffer(outcome->pending, shown);
        }
        for (const qint64 code : TRANSFER_CODES) {
            const GuestVipTransferReply reply = GuestVipTransferReply::classify(code, value);
            if (const auto* again = std::get_if<GuestVipTransferReconfirm>(&reply.kind)) {
                checkOffer(again->pending, shown);
            }
        }
    } catch (const std::exception& e) {
        fuzz::fail("an account reader threw", __FILE__, __LINE__, e.what() + std::string(" on ") + shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJson(std::string(fuzz::textOf(data, size)));
    if (!value.is_discarded()) {
        fuzz::eachValue(value, ACCOUNT_VISIT_DEPTH, readAll);
    }
    return 0;
}
