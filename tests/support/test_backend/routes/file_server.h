#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>

#include <chrono>
#include <mutex>

#include "support/test_backend/route.h"

namespace test_backend {

// Answers each path with what the test set for it (status, headers, body, delay before
// answering); any other path answers 404. Every request is recorded.
class FileServer : public Route {
public:
    struct Response {
        int status = 200;
        Headers headers;
        QByteArray body;
        std::chrono::milliseconds delay{0};
    };

    void setResponse(const QByteArray& path, Response response);
    // The requests served so far, in order.
    QList<HttpRequest> requests() const;

    QString name() const override { return QStringLiteral("files"); }
    QList<QByteArray> paths() const override { return {}; }
    Reply answer(const HttpRequest& request, const RequestContext& context) override;
    // {"/path": {"status": 200, "headers": {"name": "value"}, "body": "text" or "bodyBase64":
    // "...", "delayMs": 0}}
    void configure(const Json& configuration) override;

private:
    mutable std::mutex _mutex;
    QMap<QByteArray, Response> _responses;
    QList<HttpRequest> _requests;
};

}  // namespace test_backend
