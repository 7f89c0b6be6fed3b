#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <vector>

#include "common/json_value.h"
#include "support/test_backend/http_request.h"
#include "support/test_backend/scenario.h"

namespace test_backend {

// The connection a request came on.
struct RequestContext {
    QString address;
    quint16 port = 0;
    QString serverName;
    bool tls = false;
};

// One kind of service the back end offers (a DNS-over-HTTPS responder, a file server, ...).
// A route answers on the back end's thread while tests configure it from theirs, so each keeps
// its state behind a lock of its own.
class Route {
public:
    virtual ~Route() = default;
    // Its key in a run configuration's "routes".
    virtual QString name() const = 0;
    // The request paths it answers, exactly and without the query; empty: every path that no
    // other route claims.
    virtual QList<QByteArray> paths() const = 0;
    // Path prefixes it answers as well (a route with prefixes is never the catch-all).
    virtual QList<QByteArray> pathPrefixes() const { return {}; }
    virtual Reply answer(const HttpRequest& request, const RequestContext& context) = 0;
    // Takes its part of a run configuration.
    virtual void configure(const Json& configuration) = 0;
};

// Every route the back end serves; adding one is one line there.
std::vector<std::unique_ptr<Route>> makeRoutes();

}  // namespace test_backend
