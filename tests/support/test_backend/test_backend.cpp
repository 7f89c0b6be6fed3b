/*
 * Builds the bytes of HTTP replies and carries a test's calls over to the server thread. Changes
 * to listeners and rules go to Server::call() as lambdas that capture locals by reference, which
 * works because call() returns only after the lambda ran; what it threw reaches the test. The
 * journal and the served file setting are reached directly under journalMutex instead. A run
 * configuration comes down to the same listen() and addRule() calls a test can make, plus
 * configure() on the routes it names.
 */
#include "support/test_backend/test_backend.h"

#include <limits>
#include <stdexcept>

#include "support/harness.h"
#include "support/test_backend/run_configuration.h"
#include "support/test_backend/server.h"

using namespace test_backend;

namespace {

// Ends after the last header line; callers add the blank line that closes the head.
QByteArray statusHead(int status, const Headers& headers) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
    }
    return out;
}

// A rule that says something for a stage whose facts it cannot know yet is a test's mistake.
void checkRule(const Rule& rule) {
    const Match& m = rule.match;
    const auto fail = [](const char* what) { throw std::invalid_argument(std::string("test back end: ") + what); };
    if (rule.admission == Admission::refuse && (m.serverName || m.path || m.ordinal || rule.once)) {
        fail("a refuse rule matches an address or a port only, and stands until removed");
    }
    // An ordinal is allowed here, unlike for refuse: connections are counted as they are accepted.
    if ((rule.admission == Admission::hang || rule.admission == Admission::close) && (m.serverName || m.path)) {
        fail("hang and close come before the server name and the path are known");
    }
    // A server name is allowed, since the client's hello carries it.
    if ((rule.admission == Admission::holdHandshake || rule.certificate) && m.path) {
        fail("the handshake comes before the path is known");
    }
}

}  // namespace

// ---- replies --------------------------------------------------------------------------------

Reply Reply::raw(QByteArray bytes) { return Reply{std::move(bytes)}; }

Reply Reply::status(int status, QByteArray body, Headers headers) {
    headers.append({QByteArray("Content-Length"), QByteArray::number(body.size())});
    headers.append({QByteArray("Connection"), QByteArray("close")});
    return Reply{statusHead(status, headers) + "\r\n" + body};
}

// Sizes are written in hex, so a 26-byte chunk starts with "1a". An empty chunk in the list would
// read as the terminating one and end the body early.
Reply Reply::chunked(int status, const QList<QByteArray>& chunks, Headers headers) {
    headers.append({QByteArray("Transfer-Encoding"), QByteArray("chunked")});
    headers.append({QByteArray("Connection"), QByteArray("close")});
    QByteArray out = statusHead(status, headers) + "\r\n";
    for (const QByteArray& chunk : chunks) {
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return Reply{out + "0\r\n\r\n"};
}

Reply Reply::endlessChunked() {
    // Announces a single chunk of 2^63-1 bytes, the largest qint64.
    const QByteArray head =
        statusHead(200, {{"Transfer-Encoding", "chunked"}, {"Connection", "close"}}) + "\r\n" + "7fffffffffffffff\r\n";
    // The second field counts the bytes after the head. Taking off the head's size keeps the sum
    // of both within qint64, and leaves the announced chunk short of its end.
    return Reply{head, std::numeric_limits<qint64>::max() - head.size()};
}

Reply Reply::generated(qint64 totalBytes) {
    // The head's length depends on the number it carries: settle on the body length that fits.
    qint64 body = totalBytes;
    // Say the head takes 59 bytes with a three-digit length, and 1000 are wanted: 1000 gives a
    // 60-byte head, so try 940; 59 + 940 is 999, so try 941; 59 + 941 fits. The passes are bounded
    // because some totals have no fit: 99 makes 157 and 100 makes 159, so 158 would swing between
    // them forever.
    for (int i = 0; i < 4; ++i) {
        const QByteArray head = statusHead(200, {{"Content-Length", QByteArray::number(body)}, {"Connection", "close"}}) + "\r\n";
        if (head.size() > totalBytes) {
            break;
        }
        if (head.size() + body == totalBytes) {
            return Reply{head, body};
        }
        body = totalBytes - head.size();
    }
    // Too small a total, or one that no length fits: the byte count is kept and the head is given
    // up.
    return Reply{{}, totalBytes};
}

// ---- the back end ---------------------------------------------------------------------------

TestBackend::Listener TestBackend::https(QStringList addresses) { return Listener{std::move(addresses), true, 0}; }
TestBackend::Listener TestBackend::http(QStringList addresses) { return Listener{std::move(addresses), false, 0}; }

// The server keeps a reference to the routes and is declared before them, so it is made in the
// body, once they exist.
TestBackend::TestBackend() : _routes(makeRoutes()) { _server = std::make_unique<Server>(_routes); }

TestBackend::TestBackend(const Listener& listener) : TestBackend() { listen(listener); }

// The server thread goes first: it calls the routes.
TestBackend::~TestBackend() { _server.reset(); }

quint16 TestBackend::listen(const Listener& listener) {
    quint16 port = 0;
    _server->call([&] { port = _server->listen(listener); });
    return port;
}

quint16 TestBackend::port(int index) const { return _server->listener(index).port; }

QUrl TestBackend::url(const QByteArray& path, int index) const {
    const Listener listener = _server->listener(index);
    // The path goes in last: a "%20" in it would be taken for a place marker by a later arg().
    return QUrl(QStringLiteral("%1://%2:%3%4")
                    .arg(listener.tls ? QStringLiteral("https") : QStringLiteral("http"), listener.addresses.value(0))
                    .arg(listener.port)
                    .arg(QString::fromUtf8(path)));
}

std::vector<quint16> TestBackend::configure(const Json& configuration) {
    std::vector<quint16> ports;
    for (const auto& listener : configuration.value("listeners", Json::array())) {
        ports.push_back(listen(listenerFromJson(listener)));
    }
    // Added ahead of the scenario, so these rules come before its rules in the order.
    for (const auto& certificate : configuration.value("certificates", Json::array())) {
        addRule(certificateRuleFromJson(certificate));
    }
    const Json routes = configuration.value("routes", Json::object());
    for (const auto& item : routes.items()) {
        const std::string& name = item.key();
        const Json& routeConfiguration = item.value();
        const auto found = std::ranges::find_if(_routes, [&](const auto& r) { return r->name().toStdString() == name; });
        if (found == _routes.end()) {
            // Listeners and certificate rules set up above stay in place when this throws.
            throw std::invalid_argument("test back end: no route \"" + name + "\"");
        }
        (*found)->configure(routeConfiguration);
    }
    for (const auto& rule : configuration.value("scenario", Json::array())) {
        addRule(ruleFromJson(rule));
    }
    return ports;
}

int TestBackend::addRule(Rule rule) {
    // Checked on the caller's thread, so a bad rule throws before the server sees it.
    checkRule(rule);
    int id = 0;
    _server->call([&] { id = _server->addRule(std::move(rule)); });
    return id;
}

void TestBackend::removeRule(int id) {
    _server->call([&] { _server->removeRule(id); });
}

void TestBackend::clearRules() {
    _server->call([&] { _server->clearRules(); });
}

void TestBackend::releaseHandshakes(const std::optional<QString>& address) {
    _server->call([&] { _server->releaseHandshakes(address); });
}

void TestBackend::writeServedConnections(const QString& path) {
    // Held across both steps, as writeServedFile() needs it; the file is written at once, without
    // waiting for a change.
    const std::scoped_lock lock(_server->journalMutex);
    _server->servedFile = path;
    _server->writeServedFile();
}

std::vector<ConnectionRecord> TestBackend::journal() const {
    const std::scoped_lock lock(_server->journalMutex);
    return _server->journal;
}

bool TestBackend::waitFor(const std::function<bool(const std::vector<ConnectionRecord>&)>& predicate,
                          std::chrono::milliseconds deadline) const {
    return waitUntil(
        [&] {
            // Taken per check, so the server thread can record in between. The mutex is not
            // recursive: a predicate that calls journal() would deadlock.
            const std::scoped_lock lock(_server->journalMutex);
            return predicate(_server->journal);
        },
        deadline);
}

std::optional<ConnectionRecord> TestBackend::waitForConnection(int ordinal, const std::function<bool(const ConnectionRecord&)>& predicate,
                                                               std::chrono::milliseconds deadline) const {
    std::optional<ConnectionRecord> found;
    waitFor(
        [&](const std::vector<ConnectionRecord>& journal) {
            // Ordinals start at 1, so connection 2 is journal[1]. One not accepted yet counts as
            // not holding, and the bounds are tested before the record is touched.
            if (ordinal < 1 || std::size_t(ordinal) > journal.size() || !predicate(journal[std::size_t(ordinal - 1)])) {
                return false;
            }
            // Copied under the same lock as the check, so the answer is the very state the
            // predicate accepted.
            found = journal[std::size_t(ordinal - 1)];
            return true;
        },
        deadline);
    return found;
}
