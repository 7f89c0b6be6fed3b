/*
 * Runs the listeners, TLS handshakes and HTTP exchanges of the test back end on one thread built
 * around poll(). Each connection is a state machine: accept() creates it, advance() dispatches on
 * its phase, and it moves from handshake through request, an optional delay and write to drain,
 * with hanging and held as waiting states. Sockets, rules and connections have no lock and belong
 * to the loop thread, so other threads must go through call(); the journal and the listener list
 * have mutexes of their own. drop() merely marks a connection, and the loop frees it at the end of
 * a pass, because handlers hold references to it.
 */
#include "support/test_backend/server.h"

#include <QtCore/QSaveFile>
#include <QtNetwork/QHostAddress>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>

#include "support/test_ca.h"

using namespace test_backend;

namespace {

// Each read or write moves at most this much; a large reply yields to other connections.
constexpr qsizetype IO_SLICE = 64 * 1024;
// Attempts at an OS-picked port that is free on every address of a listener set.
constexpr int PORT_ATTEMPTS = 20;
// Backlog: clients racing several connections must not be refused by a full queue.
constexpr int BACKLOG = 128;
// How often a held reply looks whether its gate has opened.
constexpr std::chrono::milliseconds GATE_POLL{5};
// What generated reply bytes are made of.
const QByteArray FILLER(IO_SLICE, 'x');

// Empties this thread's OpenSSL error queue, oldest entry first. An empty result means OpenSSL
// queued nothing, which handshake() reports as a closed connection.
QString lastSslError() {
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += (text.isEmpty() ? QString() : QStringLiteral("; ")) + QString::fromLatin1(buffer);
    }
    return text;
}

// The host name of a ClientHello's server_name extension, empty when there is none.
QString helloServerName(SSL* ssl) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    // Five bytes are the least that can hold the list length, one entry's type and its name
    // length.
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &size) != 1 || size < 5) {
        return {};
    }
    // list length (2), then entries of type (1), length (2), name
    size_t at = 2;
    // For "a.b" the data is 00 06, 00, 00 03, then the name: at 2 the type is 0 and the length 3,
    // so the name is bytes 5 to 7 of 8.
    while (at + 3 <= size) {
        const unsigned type = data[at];
        const size_t length = (size_t(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        // An entry claiming more bytes than the extension holds ends the search instead of being
        // read past the end.
        if (at + length > size) {
            break;
        }
        if (type == TLSEXT_NAMETYPE_host_name) {
            return QString::fromLatin1(reinterpret_cast<const char*>(data + at), qsizetype(length));
        }
        at += length;
    }
    return {};
}

// The protocols a ClientHello's ALPN extension offers.
QList<QByteArray> helloAlpn(SSL* ssl) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    QList<QByteArray> offered;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &data, &size) != 1 || size < 2) {
        return offered;
    }
    // Skips the two-byte list length, then reads length-prefixed names: 00 03 02 'h' '2' gives a
    // length of 2 at index 2 and "h2" from index 3.
    for (size_t at = 2; at < size;) {
        const size_t length = data[at++];
        if (at + length > size) {
            break;
        }
        offered.append(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(length)));
        at += length;
    }
    return offered;
}

// Compares parsed addresses, so two spellings of one address are equal.
bool sameAddress(const QString& a, const QString& b) { return QHostAddress(a) == QHostAddress(b); }

}  // namespace

// The OpenSSL objects made from one served certificate's PEM texts, owned here. The free functions
// ignore null, so a certificate or key that did not parse needs no special case.
struct TestBackend::Server::Parsed {
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    std::vector<X509*> chain;

    ~Parsed() {
        X509_free(certificate);
        EVP_PKEY_free(key);
        for (X509* x : chain) {
            X509_free(x);
        }
    }
};

// A vector of unique_ptr cannot be copied, so the server refers to the caller's routes: they must
// outlive it and must not change while the loop thread reads them.
TestBackend::Server::Server(std::vector<std::unique_ptr<Route>>& routes) : _routes(routes) {
    _ctx = SSL_CTX_new(TLS_server_method());
    if (_ctx == nullptr) {
        throw std::runtime_error("test back end: no TLS context");
    }
    SSL_CTX_set_min_proto_version(_ctx, TLS1_2_VERSION);
    // Partial writes let SSL_write report fewer bytes than it was given, which writeReply() counts
    // on. The other mode lets a retried write pass the same bytes from a different address.
    SSL_CTX_set_mode(_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_client_hello_cb(_ctx, &Server::helloCallback, this);
    _wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_wakeFd < 0) {
        SSL_CTX_free(_ctx);
        throw std::runtime_error("test back end: no eventfd");
    }
    // Started last: the loop uses the context and the eventfd from its first pass.
    _thread = std::thread([this] { run(); });
}

TestBackend::Server::~Server() {
    // The flag is set on the loop thread itself, which ends after the current pass. Once join()
    // returns nothing else touches the sockets and connections, so they can be freed here without
    // a lock.
    call([this] { _stopping = true; });
    _thread.join();
    for (Connection& c : _connections) {
        // SSL_set_fd leaves the descriptor with the caller, so the SSL object and the socket are
        // released separately. Plain connections have a null ssl, which SSL_free ignores.
        SSL_free(c.ssl);
        ::close(c.fd);
    }
    for (const ListenSocket& s : _sockets) {
        if (s.fd >= 0) {
            ::close(s.fd);
        }
    }
    ::close(_wakeFd);
    SSL_CTX_free(_ctx);
}

void TestBackend::Server::wake() {
    // An eventfd adds up what is written to it, so several wakes before the loop looks merge into
    // one readable event.
    const quint64 one = 1;
    [[maybe_unused]] const auto n = ::write(_wakeFd, &one, sizeof one);
}

// Runs `f` on the loop thread and waits for it, passing an exception on to the caller. Calling it
// from the loop thread would wait for ever, since that thread is the one that runs the queue.
void TestBackend::Server::call(const std::function<void()>& f) {
    std::promise<void> done;
    {
        const std::scoped_lock lock(_callsMutex);
        // Capturing the locals by reference works because this function does not return before the
        // promise is fulfilled.
        _calls.push_back([&] {
            try {
                f();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
    }
    wake();
    done.get_future().get();
}

void TestBackend::Server::runCalls() {
    std::deque<std::function<void()>> calls;
    {
        const std::scoped_lock lock(_callsMutex);
        // The queue is taken over whole so that the calls run without the mutex. One queued
        // meanwhile has its own wake and runs in a later pass.
        calls.swap(_calls);
    }
    for (auto& f : calls) {
        f();
    }
}

TestBackend::Listener TestBackend::Server::listener(int index) const {
    // Returns a copy made under the lock, so any thread may ask. An index out of range makes at()
    // throw.
    const std::scoped_lock lock(_listenersMutex);
    return _listeners.at(std::size_t(index));
}

// ---- listening ------------------------------------------------------------------------------

int TestBackend::Server::openSocket(const QString& address, quint16 port, quint16* bound) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Takes dotted IPv4 addresses only; a host name is not resolved but throws.
    if (inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1) {
        throw std::invalid_argument("test back end: not an IPv4 address: " + address.toStdString());
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets refreshListening() bind the same port again while earlier connections on
    // it are still winding down in the kernel.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, BACKLOG) != 0) {
        ::close(fd);
        // A port that cannot be had is reported, not thrown, so that listen() can try another one.
        return -1;
    }
    // With port 0 the kernel picks the port, and asking the socket is how to learn which.
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    *bound = ntohs(addr.sin_port);
    return fd;
}

// Opens every address on one common port or none at all. With two addresses and port 0, the first
// might be given 40001 and the second must then bind 40001 too; if that is taken, both are given
// up and a new port is tried.
quint16 TestBackend::Server::listen(const Listener& listener) {
    if (listener.addresses.isEmpty()) {
        throw std::invalid_argument("test back end: a listener needs an address");
    }
    for (int attempt = 0; attempt < PORT_ATTEMPTS; ++attempt) {
        std::vector<ListenSocket> opened;
        // Starts again from the requested port, so a request for port 0 gets a fresh pick on each
        // attempt.
        quint16 port = listener.port;
        for (const QString& address : listener.addresses) {
            quint16 bound = 0;
            const int fd = openSocket(address, port, &bound);
            if (fd < 0) {
                break;
            }
            port = bound;
            opened.push_back({fd, address, port, listener.tls});
        }
        if (opened.size() == std::size_t(listener.addresses.size())) {
            _sockets.insert(_sockets.end(), opened.begin(), opened.end());
            Listener taken = listener;
            taken.port = port;
            {
                const std::scoped_lock lock(_listenersMutex);
                _listeners.push_back(taken);
            }
            // A refuse rule set earlier may cover the new sockets, which then have to close at
            // once.
            refreshListening();
            return port;
        }
        for (const ListenSocket& s : opened) {
            ::close(s.fd);
        }
        // A fixed port is tried once: another attempt would ask for the very same port.
        if (listener.port != 0) {
            break;
        }
    }
    throw std::runtime_error("test back end: cannot listen on " + listener.addresses.join(u',').toStdString());
}

// Closes the sockets a refuse rule stands for and opens again the ones none does.
void TestBackend::Server::refreshListening() {
    // A refused socket keeps its entry with fd -1, so its address and actual port are remembered
    // for reopening. Only address and port count here; the other match fields and `once` are not
    // looked at.
    for (ListenSocket& s : _sockets) {
        const bool refused = std::ranges::any_of(_rules, [&](const StandingRule& r) {
            return r.rule.admission == Admission::refuse && (!r.rule.match.address || sameAddress(*r.rule.match.address, s.address)) &&
                   (!r.rule.match.port || *r.rule.match.port == s.port);
        });
        if (refused && s.fd >= 0) {
            ::close(s.fd);
            s.fd = -1;
        } else if (!refused && s.fd < 0) {
            quint16 bound = 0;
            // If the port cannot be bound now, fd stays -1 and the next rule change tries again.
            s.fd = openSocket(s.address, s.port, &bound);
        }
    }
}

// ---- rules ----------------------------------------------------------------------------------

int TestBackend::Server::addRule(Rule rule) {
    const int id = _nextRuleId++;
    // Rules are kept in the order they were added, which is their precedence in firstRule().
    _rules.push_back({id, std::move(rule)});
    refreshListening();
    return id;
}

void TestBackend::Server::removeRule(int id) {
    std::erase_if(_rules, [id](const StandingRule& r) { return r.id == id; });
    refreshListening();
}

void TestBackend::Server::clearRules() {
    _rules.clear();
    refreshListening();
}

void TestBackend::Server::releaseHandshakes(const std::optional<QString>& address) {
    // Going back to the handshake phase makes SSL_accept run the hello callback again, which now
    // finds `held` cleared and lets the handshake continue. Without an address, held connections
    // of every listener are released.
    for (Connection& c : _connections) {
        if (c.phase == Phase::held && (!address || sameAddress(*address, c.address))) {
            c.held = false;
            c.phase = Phase::handshake;
            advance(c);
        }
    }
}

TestBackend::Server::StandingRule* TestBackend::Server::firstRule(Connection& c, Stage stage, const QByteArray* path,
                                                                  const std::function<bool(const Rule&)>& says) {
    // Finds the first rule that fits the connection at this stage. `says` passes over rules with
    // nothing to tell for the stage, so an early certificate rule does not hide a later reply
    // rule.
    for (StandingRule& r : _rules) {
        const Match& m = r.rule.match;
        // usedBy 0 means not used yet, as ordinals start at 1. The connection that used a `once`
        // rule may use it again at a later stage, for its certificate and then its reply, for
        // instance.
        if ((r.rule.once && r.usedBy != 0 && r.usedBy != c.ordinal) || !says(r.rule)) {
            continue;
        }
        if ((m.address && !sameAddress(*m.address, c.address)) || (m.port && *m.port != c.port)) {
            continue;
        }
        // The numbers were given out by accept(). If five connections came before the rule was
        // set, ordinal 2 is the seventh, provided the sixth and seventh match its address and
        // port; connections accepted earlier have no number and never match.
        if (m.ordinal) {
            const auto found = c.ruleOrdinals.find(r.id);
            if (found == c.ruleOrdinals.end() || found->second != *m.ordinal) {
                continue;
            }
        }
        // At accept the client has not sent its name yet, so a rule that asks for one has to wait
        // for the hello.
        if (m.serverName && (stage == Stage::accept || *m.serverName != c.serverName)) {
            continue;
        }
        if (m.path && (stage != Stage::request || path == nullptr || *m.path != *path)) {
            continue;
        }
        return &r;
    }
    return nullptr;
}

// Ties a `once` rule to the connection. Callers do this as soon as they act on a rule, or the next
// connection would get it as well.
void TestBackend::Server::use(StandingRule& rule, const Connection& c) {
    if (rule.rule.once) {
        rule.usedBy = c.ordinal;
    }
}

// ---- the loop -------------------------------------------------------------------------------

void TestBackend::Server::run() {
    // A write to a connection the peer reset fails with EPIPE here instead of a signal that would
    // end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    while (!_stopping) {
        // Both lists are rebuilt on each pass, since calls and handlers change sockets and phases.
        // fds[i] belongs to handlers[i], so they must always be filled together.
        std::vector<pollfd> fds;
        std::vector<std::function<void()>> handlers;
        fds.push_back({_wakeFd, POLLIN, 0});
        handlers.emplace_back([this] {
            // The counter is reset before the queue is taken: a call queued after this read makes
            // the eventfd readable again and is not missed.
            quint64 count = 0;
            [[maybe_unused]] const auto n = ::read(_wakeFd, &count, sizeof count);
            runCalls();
        });
        for (const ListenSocket& s : _sockets) {
            if (s.fd >= 0) {
                fds.push_back({s.fd, POLLIN, 0});
                // The socket is captured by value because a call run earlier in the same pass may
                // insert into _sockets.
                handlers.emplace_back([this, s] { accept(s); });
            }
        }
        // Negative means no deadline: poll() then waits until something happens.
        auto timeout = std::chrono::milliseconds(-1);
        const auto now = std::chrono::steady_clock::now();
        for (Connection& c : _connections) {
            short events = 0;
            switch (c.phase) {
            case Phase::hanging:
            case Phase::held:
                // Nothing reads in these phases, so asking for POLLIN would make poll() return at
                // once, over and over, while unread bytes are waiting.
                events = POLLRDHUP;
                break;
            case Phase::handshake:
            case Phase::request:
            case Phase::drain:
                events = short(POLLIN | (c.sslWantsWrite ? POLLOUT : 0));
                break;
            case Phase::write:
                // TLS may have to read from the peer before it can go on writing.
                events = short(POLLOUT | (c.sslWantsRead ? POLLIN : 0));
                break;
            case Phase::delay: {
                // Rounded up: 0.4 ms cut down to 0 would have the loop spin until the deadline,
                // while 2.3 ms becomes a single wait of 3 ms.
                const auto left = std::max(std::chrono::milliseconds(0),
                                           std::chrono::ceil<std::chrono::milliseconds>(c.wakeAt - now));
                timeout = timeout.count() < 0 ? left : std::min(timeout, left);
                events = POLLRDHUP;
                break;
            }
            }
            fds.push_back({c.fd, events, 0});
            // Captured by reference, as is the pointer kept in the SSL object. accept() adds
            // connections before these handlers run, so the container must leave its elements in
            // place when it grows.
            handlers.emplace_back([this, &c] { advance(c); });
        }
        ::poll(fds.data(), fds.size(), int(timeout.count()));
        const auto later = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                handlers[i]();
            }
        }
        // An expired delay raises no event on the socket, so deadlines are looked at on each pass,
        // after the events. A peer that went away in this pass has already set `done`.
        for (Connection& c : _connections) {
            if (c.phase == Phase::delay && later >= c.wakeAt && !c.done) {
                if (c.reply.gate && !c.reply.gate->load()) {
                    c.wakeAt = later + GATE_POLL;  // held: looked at again shortly
                    continue;
                }
                c.phase = Phase::write;
                advance(c);
            }
        }
        std::erase_if(_connections, [](Connection& c) {
            if (c.done) {
                SSL_free(c.ssl);
                ::close(c.fd);
            }
            return c.done;
        });
    }
}

void TestBackend::Server::accept(const ListenSocket& listener) {
    // Takes all waiting clients in one go; the listening socket does not block, so accept4 fails
    // once the queue is empty.
    while (true) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        Connection& c = _connections.emplace_back();
        c.fd = fd;
        c.ordinal = ++_accepted;
        c.address = listener.address;
        c.port = listener.port;
        c.tls = listener.tls;
        // Every rule that fits by address and port counts the connection, before any rule is
        // applied, because firstRule() compares these numbers.
        for (StandingRule& r : _rules) {
            const Match& m = r.rule.match;
            if ((!m.address || sameAddress(*m.address, c.address)) && (!m.port || *m.port == c.port)) {
                c.ruleOrdinals[r.id] = ++r.accepted;
            }
        }
        {
            // The block lets go of the journal before the steps below, which lock it again through
            // record().
            ConnectionRecord record;
            record.ordinal = c.ordinal;
            record.address = c.address;
            record.port = c.port;
            record.peerPort = ntohs(peer.sin_port);
            record.tls = c.tls;
            const std::scoped_lock lock(journalMutex);
            journal.push_back(record);
            writeServedFile();
        }
        StandingRule* rule = firstRule(c, Stage::accept, nullptr, [](const Rule& r) {
            return r.admission == Admission::hang || r.admission == Admission::close;
        });
        if (rule != nullptr) {
            use(*rule, c);
            if (rule->rule.admission == Admission::close) {
                // There is no SSL object yet, so even a TLS client sees a plain end of the
                // connection without a handshake.
                closeByServer(c, false);
                drop(c, ClosedBy::server);
            } else {
                c.phase = Phase::hanging;
            }
            continue;
        }
        if (c.tls) {
            c.ssl = SSL_new(_ctx);
            SSL_set_fd(c.ssl, fd);
            SSL_set_accept_state(c.ssl);
            // This is how helloCallback() gets from the SSL object back to its connection.
            SSL_set_app_data(c.ssl, &c);
            c.phase = Phase::handshake;
            record(c, [](ConnectionRecord& r) { r.handshake = Handshake::pending; });
        } else {
            c.phase = Phase::request;
        }
        // The client's first bytes may be here already; if not, the read finds nothing and poll()
        // takes over.
        advance(c);
    }
}

// Connection N has journal entry N - 1, which holds because accept() appends one record for each
// ordinal it gives out. `change` runs under the lock and must not call record() itself.
void TestBackend::Server::record(const Connection& c, const std::function<void(ConnectionRecord&)>& change) {
    const std::scoped_lock lock(journalMutex);
    change(journal[std::size_t(c.ordinal - 1)]);
    writeServedFile();
}

// The caller holds journalMutex. The whole list is written anew on each journal change.
void TestBackend::Server::writeServedFile() const {
    if (servedFile.isEmpty()) {
        return;
    }
    Json served = Json::array();
    for (const ConnectionRecord& r : journal) {
        served.push_back({{"source", "127.0.0.1:" + std::to_string(r.peerPort)},
                          {"destination", r.address.toStdString() + ":" + std::to_string(r.port)},
                          {"bytes", r.bytesSent}});
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a reader sees either
    // the old list or the new one, not half of one.
    QSaveFile file(servedFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::fromStdString(served.dump()));
        file.commit();
    }
}

void TestBackend::Server::advance(Connection& c) {
    // An earlier step of the same pass may have dropped the connection.
    if (c.done) {
        return;
    }
    switch (c.phase) {
    case Phase::hanging:
    case Phase::held:
    case Phase::delay: {
        // Only the peer's going wakes these.
        pollfd p{c.fd, POLLRDHUP, 0};
        // Handlers are not told what poll() reported, so the socket is asked again, with a zero
        // timeout so as not to hold up the loop.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            drop(c, ClosedBy::peer);
        }
        return;
    }
    case Phase::handshake:
        handshake(c);
        return;
    case Phase::request:
        readRequest(c);
        return;
    case Phase::write:
        writeReply(c);
        return;
    case Phase::drain:
        drain(c);
        return;
    }
}

// ---- TLS ------------------------------------------------------------------------------------

int TestBackend::Server::helloCallback(SSL* ssl, int* alert, void* arg) {
    auto* self = static_cast<Server*>(arg);
    auto* c = static_cast<Connection*>(SSL_get_app_data(ssl));
    const int result = self->onClientHello(*c);
    if (result == SSL_CLIENT_HELLO_ERROR) {
        *alert = SSL_AD_INTERNAL_ERROR;
    }
    return result;
}

int TestBackend::Server::onClientHello(Connection& c) {
    // OpenSSL calls again after a retry. The rules and the certificate are settled on the first
    // call, so a held handshake does not choose or use up rules twice.
    if (!c.helloSeen) {
        c.helloSeen = true;
        c.serverName = helloServerName(c.ssl);
        const QList<QByteArray> alpn = helloAlpn(c.ssl);
        StandingRule* hold = firstRule(c, Stage::hello, nullptr, [](const Rule& r) { return r.admission == Admission::holdHandshake; });
        if (hold != nullptr) {
            use(*hold, c);
            c.held = true;
        }
        // Looked up apart from the hold, so one rule may hold the handshake while another picks
        // the certificate.
        StandingRule* choosing = firstRule(c, Stage::hello, nullptr, [](const Rule& r) { return r.certificate.has_value(); });
        if (choosing != nullptr) {
            use(*choosing, c);
        }
        const ServedCertificate& served = certificateFor(c, choosing != nullptr ? choosing->rule.certificate : std::nullopt);
        const Parsed& p = parsed(served);
        // Set on this connection's SSL object, not on the shared context, so connections open at
        // the same time can show different certificates.
        if (SSL_use_certificate(c.ssl, p.certificate) != 1 || SSL_use_PrivateKey(c.ssl, p.key) != 1) {
            return SSL_CLIENT_HELLO_ERROR;
        }
        for (X509* x : p.chain) {
            // The add1 form takes a reference of its own, leaving the cached chain to Parsed.
            SSL_add1_chain_cert(c.ssl, x);
        }
        record(c, [&](ConnectionRecord& r) {
            r.serverName = c.serverName;
            r.alpnOffered = alpn;
            r.certificateDer = served.der;
            if (c.held) {
                r.handshake = Handshake::held;
            }
        });
    }
    // Retry makes SSL_accept stop with SSL_ERROR_WANT_CLIENT_HELLO_CB, which handshake() turns
    // into the held phase.
    if (c.held) {
        return SSL_CLIENT_HELLO_RETRY;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

const ServedCertificate& TestBackend::Server::certificateFor(const Connection& c, const std::optional<CertificateChoice>& choice) {
    // A client that sends no server name gets a certificate for the address it connected to.
    const QString name = c.serverName.isEmpty() ? c.address : c.serverName;
    const TestCa& ca = TestCa::instance();
    switch (choice ? choice->kind : CertificateChoice::Kind::leaf) {
    case CertificateChoice::Kind::leafForName:
        return ca.leafFor(choice->name);
    case CertificateChoice::Kind::expiredLeaf:
        return ca.expiredLeafFor(name);
    case CertificateChoice::Kind::selfSigned:
        return ca.selfSignedFor(name);
    case CertificateChoice::Kind::leaf:
        break;
    }
    return ca.leafFor(name);
}

const TestBackend::Server::Parsed& TestBackend::Server::parsed(const ServedCertificate& certificate) {
    // The cache is keyed by the object's address, so each certificate is parsed once, and a served
    // certificate must stay where it is for as long as the server runs.
    auto& slot = _parsed[&certificate];
    if (!slot) {
        slot = std::make_unique<Parsed>();
        BIO* bio = BIO_new_mem_buf(certificate.certificatePem.constData(), int(certificate.certificatePem.size()));
        slot->certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        bio = BIO_new_mem_buf(certificate.keyPem.constData(), int(certificate.keyPem.size()));
        slot->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        bio = BIO_new_mem_buf(certificate.chainPem.constData(), int(certificate.chainPem.size()));
        while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            slot->chain.push_back(x);
        }
        BIO_free(bio);
        ERR_clear_error();  // the end of the chain reads as an error
    }
    return *slot;
}

void TestBackend::Server::handshake(Connection& c) {
    // SSL_get_error also looks at the thread's error queue. An entry left by another connection
    // would make a mere wait for data look like a failure, so the queue is cleared before each TLS
    // operation.
    ERR_clear_error();
    const int result = SSL_accept(c.ssl);
    if (result == 1) {
        c.sslWantsWrite = false;
        c.phase = Phase::request;
        record(c, [](ConnectionRecord& r) { r.handshake = Handshake::done; });
        // The request may have arrived with the end of the handshake and sit inside OpenSSL, where
        // poll() cannot see it.
        readRequest(c);
        return;
    }
    switch (SSL_get_error(c.ssl, result)) {
    case SSL_ERROR_WANT_READ:
        c.sslWantsWrite = false;
        return;
    case SSL_ERROR_WANT_WRITE:
        c.sslWantsWrite = true;
        return;
    case SSL_ERROR_WANT_CLIENT_HELLO_CB:
        c.phase = Phase::held;
        return;
    default: {
        // Any other outcome ends the connection and is journaled as closed by the peer, with
        // OpenSSL's reasons when it gave some.
        const QString error = lastSslError();
        record(c, [&](ConnectionRecord& r) {
            r.handshake = Handshake::failed;
            r.handshakeError = error.isEmpty() ? QStringLiteral("connection closed") : error;
        });
        drop(c, ClosedBy::peer);
        return;
    }
    }
}

// ---- requests and replies -------------------------------------------------------------------

bool TestBackend::Server::readAvailable(Connection& c) {
    // Reads until nothing is left. True means the connection is still open, false that the peer
    // ended it or it failed. Stopping early on TLS could strand decrypted bytes that poll() does
    // not report.
    char buffer[IO_SLICE];
    while (true) {
        // A head not yet looked at decides whether its body is read at all (skipBody).
        if (c.phase == Phase::request && !c.request && c.in.contains("\r\n\r\n")) {
            return true;
        }
        qint64 n = 0;
        if (c.ssl != nullptr) {
            ERR_clear_error();
            const int result = SSL_read(c.ssl, buffer, sizeof buffer);
            if (result <= 0) {
                const int error = SSL_get_error(c.ssl, result);
                c.sslWantsWrite = error == SSL_ERROR_WANT_WRITE;
                return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
            }
            n = result;
        } else {
            n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n == 0) {
                return false;
            }
            if (n < 0) {
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            }
        }
        const QByteArray bytes(buffer, qsizetype(n));
        // Only the request phase collects input for parsing; what arrives while draining goes to
        // the journal alone.
        if (c.phase == Phase::request) {
            c.in += bytes;
        }
        record(c, [&](ConnectionRecord& r) { r.received += bytes; });
    }
}

// Works in two steps: read up to a complete head, choose the rule, then read on for the body
// unless the delivery skips it. It runs again on each arrival until the request is complete.
void TestBackend::Server::readRequest(Connection& c) {
    bool open = readAvailable(c);
    if (!c.request) {
        c.request = HttpRequest::parseHead(c.in, &c.headSize);
        if (c.request) {
            const QByteArray path = c.request->path();
            StandingRule* rule = firstRule(c, Stage::request, &path, [](const Rule& r) { return r.reply || r.delivery; });
            if (rule != nullptr) {
                use(*rule, c);
                c.delivery = rule->rule.delivery.value_or(Delivery{});
                if (rule->rule.reply) {
                    // Copied into the connection, so removing the rule later does not disturb a
                    // reply under way.
                    c.reply = *rule->rule.reply;
                    c.replyChosen = true;
                }
            }
            if (!c.delivery.skipBody && open) {
                open = readAvailable(c);
            }
        }
    }
    // With a head of 80 bytes and a content length of 20, the request is complete at 100 bytes; at
    // 95 it waits for more.
    if (c.request && (c.delivery.skipBody || c.in.size() - c.headSize >= c.request->contentLength())) {
        if (!c.delivery.skipBody) {
            c.request->body = c.in.mid(c.headSize, c.request->contentLength());
        }
        startReply(c);
        return;
    }
    // Looked at last, so a peer that sends a full request and then closes its sending side is
    // still answered.
    if (!open) {
        drop(c, ClosedBy::peer);
    }
}

void TestBackend::Server::startReply(Connection& c) {
    if (!c.replyChosen) {
        const QByteArray path = c.request->path();
        Route* chosen = nullptr;
        // The first route that claims the path wins. A route with neither paths nor prefixes is
        // the fallback, used only if no other claims the path, wherever it stands in the list.
        for (const auto& route : _routes) {
            const auto paths = route->paths();
            const auto prefixes = route->pathPrefixes();
            const bool prefixed = std::any_of(prefixes.begin(), prefixes.end(),
                                              [&](const QByteArray& prefix) { return path.startsWith(prefix); });
            if (paths.contains(path) || prefixed) {
                chosen = route.get();
                break;
            }
            if (paths.isEmpty() && prefixes.isEmpty() && chosen == nullptr) {
                chosen = route.get();
            }
        }
        const RequestContext context{c.address, c.port, c.serverName, c.tls};
        // The route is asked even if the delivery then hangs or cuts the reply, so it still sees
        // the request.
        c.reply = chosen != nullptr ? chosen->answer(*c.request, context) : Reply::status(404, "no route");
    }
    if (c.delivery.hang) {
        c.phase = Phase::drain;
        drain(c);
        return;
    }
    const auto wait = c.reply.delay + c.delivery.delay;
    // The delays add up: 100 ms from the reply and 50 ms from the delivery wait 150 ms. A closed
    // gate leads to the delay phase even without a wait, and the loop checks it there.
    if (wait.count() > 0 || (c.reply.gate && !c.reply.gate->load())) {
        c.phase = Phase::delay;
        c.wakeAt = std::chrono::steady_clock::now() + wait;
        return;
    }
    c.phase = Phase::write;
    writeReply(c);
}

void TestBackend::Server::writeReply(Connection& c) {
    // The smallest limit decides: of a 100-byte reply with cutAfter 10 and stallAfter 30, 10 bytes
    // are sent.
    const qint64 total = std::min({c.reply.size(), c.delivery.cutAfter.value_or(c.reply.size()),
                                   c.delivery.stallAfter.value_or(c.reply.size())});
    while (c.written < total) {
        const qint64 inBytes = c.reply.bytes.size();
        const char* data = nullptr;
        qint64 size = 0;
        if (c.written < inBytes) {
            data = c.reply.bytes.constData() + c.written;
            size = std::min(inBytes - c.written, qint64(IO_SLICE));
        } else {
            data = FILLER.constData();
            size = IO_SLICE;
        }
        // Keeps the last slice within the limit, since filler is offered a full slice at a time.
        size = std::min(size, total - c.written);
        // Counted before the write, as a tunnel counts what it forwards before the client can
        // read it: the served connections never lag behind what the client received.
        record(c, [size](ConnectionRecord& r) { r.bytesSent += size; });
        const auto unsent = [this, &c](qint64 bytes) { record(c, [bytes](ConnectionRecord& r) { r.bytesSent -= bytes; }); };
        qint64 n = 0;
        if (c.ssl != nullptr) {
            ERR_clear_error();
            const int result = SSL_write(c.ssl, data, int(size));
            if (result <= 0) {
                unsent(size);
                const int error = SSL_get_error(c.ssl, result);
                c.sslWantsRead = error == SSL_ERROR_WANT_READ;
                // `written` has not moved, so the next call offers the same bytes again, as
                // OpenSSL requires of a retried write.
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    return;
                }
                drop(c, ClosedBy::peer);
                return;
            }
            n = result;
        } else {
            n = ::send(c.fd, data, std::size_t(size), MSG_NOSIGNAL);
            if (n < 0) {
                unsent(size);
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    return;
                }
                drop(c, ClosedBy::peer);
                return;
            }
        }
        // If 65536 bytes were counted and 16384 written, 49152 are taken back.
        if (n < size) {
            unsent(size - n);
        }
        c.written += n;
    }
    finishReply(c);
}

void TestBackend::Server::finishReply(Connection& c) {
    // A limit counts only when it falls short of the reply: cutAfter 200 on 100 bytes sends
    // everything and leaves the close to keepOpen.
    const bool cut = c.delivery.cutAfter && *c.delivery.cutAfter < c.reply.size();
    const bool stalled = c.delivery.stallAfter && *c.delivery.stallAfter < c.reply.size();
    if (c.delivery.skipBody) {
        closeByServer(c, true);
        drop(c, ClosedBy::server);
        return;
    }
    // A stall keeps the connection open even if it was also to be cut; a cut closes despite
    // keepOpen.
    if ((!c.delivery.keepOpen || cut) && !stalled) {
        closeByServer(c, false);
    }
    // Reading goes on after the reply, so that the peer's own close is noticed and its late bytes
    // are journaled.
    c.phase = Phase::drain;
    drain(c);
}

void TestBackend::Server::drain(Connection& c) {
    if (!readAvailable(c)) {
        // Reading has ended on the peer's side, but if the server closed first, the close stays
        // the server's.
        drop(c, c.serverClosed ? ClosedBy::server : ClosedBy::peer);
    }
}

// Sends the server's close: close_notify and FIN, keeping the socket to read the peer's end
// (an abortive close drops it at once, so unread bytes make it a reset).
void TestBackend::Server::closeByServer(Connection& c, bool abortive) {
    if (c.serverClosed) {
        return;
    }
    c.serverClosed = true;
    // Journaled before anything is sent, so a client that has seen the end finds it in the journal
    // already.
    record(c, [](ConnectionRecord& r) { r.closedBy = ClosedBy::server; });
    if (abortive) {
        return;
    }
    // close_notify can only be sent after a finished handshake, and it has to go out before the
    // FIN, after which nothing more can be written.
    if (c.ssl != nullptr && SSL_is_init_finished(c.ssl)) {
        ERR_clear_error();
        SSL_shutdown(c.ssl);
    }
    ::shutdown(c.fd, SHUT_WR);
}

void TestBackend::Server::drop(Connection& c, ClosedBy by) {
    if (c.done) {
        return;
    }
    // Only a mark: the socket stays open until the loop's clean-up, so code still running for this
    // connection can go on using it. The first caller's reason stands, unless the server's close
    // was journaled before.
    c.done = true;
    if (!c.serverClosed) {
        record(c, [by](ConnectionRecord& r) { r.closedBy = by; });
    }
}
