#include "service/service_body.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "service/hub/caller_policy.h"
#include "service/hub/core_supervisor.h"
#include "service/hub/hub_routes.h"
#include "service/hub/hub_server.h"
#include "service/hub/log_ring.h"
#include "service/hub/service_log.h"
#include "service/platform/service_control_handler.h"
#include "service/platform/service_status.h"

namespace {
// The only address served: the hub is for local callers.
constexpr const char* HUB_ADDRESS = "127.0.0.1";

// Registers the stop control, reports running, builds the routes and serves them; the hub is
// served from then on by the runtime's threads.
void runService(boost::asio::io_context& io, const std::string& coreSha256, unsigned threads) {
    if (!registerServiceControlHandler() || !reportServiceRunning()) {
        return;
    }
    CoreSupervisor supervisor(coreSha256, std::make_shared<LogRing>());
    HubRoutes routes(coreSha256, supervisor);
    HubServer server(io, routes, callerPolicyFromEnvironment());
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4(HUB_ADDRESS), HUB_PORT);
    if (const auto ec = server.listen(endpoint)) {
        serviceLog("error binding to " + std::string(HUB_ADDRESS) + ":" + std::to_string(HUB_PORT) + ": " + ec.message());
        std::_Exit(1);
    }
    serviceLog(std::string(SERVICE_NAME) + ": serving " + std::string(HUB_ADDRESS) + ":" + std::to_string(HUB_PORT) +
               " on " + std::to_string(threads) + " threads");
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) {
        workers.emplace_back([&io] { io.run(); });
    }
    io.run();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

// Builds the runtime, one thread per logical processor, and runs the service body on it.
void serviceEntry(const std::string& coreSha256) {
    const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    boost::asio::io_context io(static_cast<int>(threads));
    runService(io, coreSha256, threads);
}
}  // namespace

int serviceMain(const std::string& coreSha256) {
    // systemd starts this process as the service itself: there is no dispatcher to connect to.
    serviceEntry(coreSha256);
    return 1;
}
