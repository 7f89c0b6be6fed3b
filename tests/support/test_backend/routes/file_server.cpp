/*
 * Serves canned replies looked up by exact request path. configure() feeds setResponse(), and
 * answer() reads the same map under the same mutex, so replies can be replaced between requests.
 */
#include "support/test_backend/routes/file_server.h"

#include "support/test_backend/run_configuration.h"

namespace test_backend {

void FileServer::setResponse(const QByteArray& path, Response response) {
    const std::scoped_lock lock(_mutex);
    _responses.insert(path, std::move(response));
}

QList<HttpRequest> FileServer::requests() const {
    const std::scoped_lock lock(_mutex);
    return _requests;
}

Reply FileServer::answer(const HttpRequest& request, const RequestContext&) {
    const std::scoped_lock lock(_mutex);
    _requests.append(request);
    const auto found = _responses.constFind(request.path());
    // Copied under the lock. The delay is only handed on in the reply, not waited out here, so a
    // slow path does not hold the mutex.
    const Response response = found != _responses.constEnd() ? *found : Response{404, {}, "not found", {}};
    Reply reply = Reply::status(response.status, response.body, response.headers);
    reply.delay = response.delay;
    return reply;
}

// Takes no lock itself, as setResponse() locks the non-recursive mutex for each entry.
void FileServer::configure(const Json& configuration) {
    for (const auto& [path, entry] : configuration.items()) {
        Response response;
        response.status = entry.value("status", 200);
        response.headers = headersFromJson(entry.value("headers", Json::object()));
        response.body = bodyFromJson(entry);
        response.delay = std::chrono::milliseconds(entry.value("delayMs", 0));
        setResponse(QByteArray::fromStdString(path), std::move(response));
    }
}

}  // namespace test_backend
