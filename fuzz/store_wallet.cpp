// The wallet reader over any reply and every value inside it: a wallet of non-negative cents in
// three capitals A-Z, or one of its two failure texts; never another failure.
#include <QtCore/QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "common/json_parse.h"
#include "fuzz_support.h"
#include "pages/store/store_wallet.h"

namespace {

constexpr int WALLET_VISIT_DEPTH = 3;

void readWallet(const Json& reply) {
    const std::string shown = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    try {
        const StoreWallet wallet = StoreWallet::fromResult(reply);
        static const QRegularExpression CODE(QStringLiteral("\\A[A-Z]{3}\\z"));
        FUZZ_CHECK(wallet.balance >= 0, shown);
        FUZZ_CHECK(CODE.match(wallet.currency).hasMatch(), shown);
    } catch (const StoreWalletFormatError& e) {
        const std::string text = e.what();
        FUZZ_CHECK(text == StoreWallet::UNAVAILABLE || text == StoreWallet::INVALID, text);
    } catch (const std::exception& e) {
        fuzz::fail("the wallet reader threw", __FILE__, __LINE__, e.what() + std::string(" on ") + shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJson(std::string(fuzz::textOf(data, size)));
    if (!value.is_discarded()) {
        fuzz::eachValue(value, WALLET_VISIT_DEPTH, readWallet);
    }
    return 0;
}
