#pragma once

#include <memory>

#include "support/test_backend/route.h"
#include "support/test_backend/routes/account_book.h"

namespace test_backend {

// The payment provider's checkout as the back end serves it: "/checkout/<trade number>" is a
// small page with the amount due and a "Pay" button, whose POST to "/checkout/<trade
// number>/pay" pays the order in the account book and sends the browser on to the shop's order
// page "/order/<trade number>", where the client's checkout view sees the payment end.
class CheckoutPage : public Route {
public:
    static constexpr auto BASE_PATH = "/checkout/";
    static constexpr auto ORDER_PATH = "/order/";

    explicit CheckoutPage(std::shared_ptr<AccountBook> book) : _book(std::move(book)) {}

    QString name() const override { return QStringLiteral("checkout"); }
    // Its own exact path keeps it from being the route that takes every path.
    QList<QByteArray> paths() const override { return {BASE_PATH}; }
    // Only a seeded account book has orders to pay: otherwise these paths stay the files'
    // that a test serves there.
    QList<QByteArray> pathPrefixes() const override {
        return _book->keeping() ? QList<QByteArray>{BASE_PATH, ORDER_PATH} : QList<QByteArray>{};
    }
    Reply answer(const HttpRequest& request, const RequestContext& context) override;
    // Nothing to take: the orders are the account book's.
    void configure(const Json&) override {}

private:
    std::shared_ptr<AccountBook> _book;
};

}  // namespace test_backend
