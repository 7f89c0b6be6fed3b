/*
 * Makes one signed call on the control endpoints and sorts its failures: a transport failure is
 * logged and becomes an empty result, any other is raised again, and a reply is returned whatever
 * its code.
 */
#include "gateway/gateway_caller.h"

#include <exception>

#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"

QCoro::Task<std::optional<GwResult>> callOrNoneOnTransport(GatewayCaller& caller, const GwLog& log, QString path,
                                                           Json body, std::optional<int> fanout, QString logPrefix,
                                                           bool logTypeName) {
    std::exception_ptr failure;
    try {
        auto calling = caller.call(std::move(path), true, std::move(body), QStringLiteral("control"), fanout);
        GwResult reply = co_await std::move(calling);
        co_return reply;
    } catch (...) {
        // Kept so that the sorting and logging run after the handler has ended.
        failure = std::current_exception();
    }
    if (!isGwTransportFailure(failure)) {
        std::rethrow_exception(failure);
    }
    log(logPrefix + (logTypeName ? gwFailureTypeName(failure) : gwFailureText(failure)));
    co_return std::nullopt;
}
