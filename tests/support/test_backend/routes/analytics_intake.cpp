/*
 * Journals each analytics request together with the status it was given, taking that status from a
 * queue filled by configure() or scriptStatuses() and falling back to 200 once the queue is empty.
 */
#include "support/test_backend/routes/analytics_intake.h"

namespace test_backend {

QByteArray AnalyticsIntake::Request::header(const QByteArray& name) const {
    HttpRequest asRead;
    asRead.headers = headers;
    return asRead.header(name);
}

// Parsing runs with exceptions off, so a malformed body yields a discarded value instead of
// throwing.
Json AnalyticsIntake::Request::json() const { return Json::parse(body.toStdString(), nullptr, false); }

void AnalyticsIntake::scriptStatuses(const QList<int>& statuses) {
    const std::scoped_lock lock(_mutex);
    _scripted.insert(_scripted.end(), statuses.begin(), statuses.end());
}

QList<AnalyticsIntake::Request> AnalyticsIntake::requests() const {
    const std::scoped_lock lock(_mutex);
    return _requests;
}

Reply AnalyticsIntake::answer(const HttpRequest& request, const RequestContext&) {
    // One lock covers taking the status and journaling, so the journal keeps the order in which
    // statuses were handed out.
    const std::scoped_lock lock(_mutex);
    int status = 200;
    if (!_scripted.empty()) {
        status = _scripted.front();
        _scripted.pop_front();
    }
    _requests.push_back(Request{request.headers, request.body, status});
    return Reply::status(status, R"({"code":)" + QByteArray::number(status) + '}',
                         {{"Content-Type", "application/json"}});
}

void AnalyticsIntake::configure(const Json& configuration) {
    QList<int> statuses;
    for (const Json& status : configuration.value("statuses", Json::array())) {
        statuses << status.get<int>();
    }
    // Called without holding the lock, since scriptStatuses() takes this non-recursive mutex
    // itself.
    scriptStatuses(statuses);
}

}  // namespace test_backend
