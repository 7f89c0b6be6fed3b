/*
 * Turns browser requests for checkout and order paths into account book calls and small HTML
 * pages. A GET shows the order through checkoutPage(), while a POST to its pay path settles it
 * through pay() and redirects to the order page.
 */
#include "support/test_backend/routes/checkout_page.h"

namespace test_backend {

namespace {

const Headers HTML{{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};

Reply page(const QByteArray& title, const QByteArray& text) {
    return Reply::status(200,
                         "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                             "</title></head><body style=\"font-family:sans-serif;text-align:center;margin-top:60px\"><p>" +
                             text + "</p></body></html>",
                         HTML);
}

}  // namespace

Reply CheckoutPage::answer(const HttpRequest& request, const RequestContext&) {
    const QByteArray path = request.path();
    if (path.startsWith(ORDER_PATH)) {
        return page("Vemra order", "Payment complete. You can go back to Vemra VPN.");
    }
    // Cuts the prefix, then the suffix: "/checkout/A1/pay" gives "A1/pay", then "A1".
    QByteArray tradeNo = path.mid(qsizetype(qstrlen(BASE_PATH)));
    const bool paying = tradeNo.endsWith("/pay");
    if (paying) {
        tradeNo.chop(4);
    }
    // "/checkout//pay" ends up empty and "/checkout/A1/x" keeps a slash, so both get 404 before
    // the book is asked.
    if (tradeNo.isEmpty() || tradeNo.contains('/')) {
        return Reply::status(404, "no such order");
    }
    const QString trade = QString::fromUtf8(tradeNo);
    if (paying) {
        if (request.method != "POST") {
            return Reply::status(405, "pay with POST", {{"Allow", "POST"}});
        }
        if (!_book->pay(trade)) {
            return page("Vemra checkout", "This order cannot be paid now.");
        }
        // 303 makes the browser fetch the order page with GET instead of repeating the POST.
        return Reply::status(303, {}, {{"Location", QByteArray(ORDER_PATH) + tradeNo}});
    }
    const std::optional<QByteArray> body = _book->checkoutPage(trade);
    return body ? Reply::status(200, *body, HTML) : Reply::status(404, "no such order");
}

}  // namespace test_backend
