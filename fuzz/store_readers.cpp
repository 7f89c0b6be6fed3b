// The store's readers of "/plans", "/payments", "/orders", "/order/create" and "/order/checkout"
// replies. Any JSON value, and every value inside it, gives a list or one of the store's own
// failures, never another exception; plans and methods are maps, pending orders are maps of
// status 0 or 1, and a checkout's address is empty or https with a host and no user information.
#include <QtCore/QUrl>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "account/store_results.h"
#include "common/json_parse.h"
#include "fuzz_support.h"
#include "l10n/app_localizations.h"
#include "pages/store/store_flow_rules.h"

namespace {

constexpr int STORE_VISIT_DEPTH = 3;
const QString FALLBACK = QStringLiteral("fallback");

bool allMaps(const QList<Json>& list) {
    return std::all_of(list.begin(), list.end(), [](const Json& entry) { return entry.is_object(); });
}

// Runs `read`; the store's own failures are answers, anything else fails the target.
template <typename Read>
void expectStoreFailureOnly(const char* what, const std::string& shown, Read read) {
    try {
        read();
    } catch (const ShopOperationException& e) {
        FUZZ_CHECK(!e.message().isEmpty(), shown);
    } catch (const StorePlansStateError&) {
    } catch (const StorePlansFormatError&) {
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string(e.what()) == "Invalid payment methods", std::string(what) + " " + e.what() + " on " + shown);
    } catch (const std::exception& e) {
        fuzz::fail("a store reader threw", __FILE__, __LINE__, std::string(what) + " " + e.what() + " on " + shown);
    }
}

void judge(const Json& reply) {
    static const AppLocalizations texts;
    const std::string shown = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    expectStoreFailureOnly("plans", shown, [&] { FUZZ_CHECK(allMaps(readStorePlans(reply)), shown); });
    expectStoreFailureOnly("methods", shown, [&] { FUZZ_CHECK(allMaps(store_flow::readPaymentMethods(reply, FALLBACK)), shown); });
    expectStoreFailureOnly("orders", shown, [&] {
        const QList<Json> pending = store_flow::readOrders(reply, FALLBACK, true);
        FUZZ_CHECK(std::all_of(pending.begin(), pending.end(), store_flow::orderUnfinished), shown);
        const QList<Json> all = store_flow::readOrders(reply, FALLBACK, false);
        for (qsizetype i = 0; i < all.size(); ++i) {
            store_flow::orderCard(all[i], int(i), QStringLiteral("en_US"), texts);
        }
        FUZZ_CHECK(allMaps(store_flow::readOrders(reply, FALLBACK, false, true)), shown);
    });
    expectStoreFailureOnly("create", shown, [&] { store_flow::createdTradeNo(requireShopResult(reply, FALLBACK)); });
    expectStoreFailureOnly("checkout", shown, [&] {
        const ShopCheckout checkout = ShopCheckout::fromResult(reply, FALLBACK);
        const QUrl url(checkout.paymentUrl);
        FUZZ_CHECK(checkout.paymentUrl.isEmpty() ||
                       (url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty()),
                   shown);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJson(std::string(fuzz::textOf(data, size)));
    if (!value.is_discarded()) {
        fuzz::eachValue(value, STORE_VISIT_DEPTH, judge);
    }
    return 0;
}
