#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <deque>
#include <mutex>

#include "support/test_backend/route.h"

namespace test_backend {

// The analytics intake at "/2/httpapi": journals each body it is sent and answers the scripted
// statuses in order, then 200. A dropped connection or silence is a back-end rule on the path.
class AnalyticsIntake : public Route {
public:
    static constexpr auto PATH = "/2/httpapi";

    struct Request {
        Headers headers;
        QByteArray body;
        int status = 0;  // what it was answered
        QByteArray header(const QByteArray& name) const;
        Json json() const;
    };

    // The next requests are answered these statuses, in order.
    void scriptStatuses(const QList<int>& statuses);
    QList<Request> requests() const;

    QString name() const override { return QStringLiteral("analytics"); }
    QList<QByteArray> paths() const override { return {QByteArray(PATH)}; }
    Reply answer(const HttpRequest& request, const RequestContext& context) override;
    // {"statuses": [413, 500]}
    void configure(const Json& configuration) override;

private:
    mutable std::mutex _mutex;
    std::deque<int> _scripted;
    QList<Request> _requests;
};

}  // namespace test_backend
