#include "support/test_backend/route.h"
#include "support/test_backend/routes/account_book.h"
#include "support/test_backend/routes/analytics_intake.h"
#include "support/test_backend/routes/checkout_page.h"
#include "support/test_backend/routes/doh_responder.h"
#include "support/test_backend/routes/file_server.h"
#include "support/test_backend/routes/signing_gateway.h"
#include "support/test_backend/routes/webdav_stub.h"

namespace test_backend {

std::vector<std::unique_ptr<Route>> makeRoutes() {
    std::vector<std::unique_ptr<Route>> routes;
    routes.push_back(std::make_unique<DohResponder>());
    // The gateway's accounts and orders are the ones the checkout pays.
    const auto book = std::make_shared<AccountBook>();
    routes.push_back(std::make_unique<SigningGateway>(book));
    routes.push_back(std::make_unique<CheckoutPage>(book));
    routes.push_back(std::make_unique<WebDavStub>());
    routes.push_back(std::make_unique<AnalyticsIntake>());
    // Last: it takes every path the others leave.
    routes.push_back(std::make_unique<FileServer>());
    return routes;
}

}  // namespace test_backend
