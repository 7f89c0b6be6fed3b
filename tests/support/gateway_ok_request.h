#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include "gateway/antiblock_transport.h"
#include "gateway/gw_failure.h"

// The request that racing tests and benchmarks hand to EndpointPool::send: one real exchange on
// "<endpoint path>/ping" that must answer "ok"; its value is the address that answered.
inline QCoro::Task<QString> gatewayAnswerOk(AntiblockTransport& transport, Endpoint endpoint, QString address,
                                            GwContext context) {
    auto requesting = transport.requestOnce("{}", endpoint, endpoint.path + QStringLiteral("/ping"), {}, address,
                                            std::move(context));
    const GwResponse response = co_await std::move(requesting);
    if (response.body != "ok") {
        throw GatewayError(QStringLiteral("unexpected reply"));
    }
    co_return address;
}
