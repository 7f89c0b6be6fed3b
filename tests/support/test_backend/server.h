#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/test_backend/test_backend.h"

struct ServedCertificate;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// The back end's thread: one poll loop over the listening sockets and the connections. Its state
// is touched by that thread only; calls from the test run on it through call().
class TestBackend::Server {
public:
    explicit Server(std::vector<std::unique_ptr<test_backend::Route>>& routes);
    ~Server();

    // Runs `f` on the server thread and returns once it ran; rethrows what it threw.
    void call(const std::function<void()>& f);

    // These run on the server thread (through call()).
    quint16 listen(const Listener& listener);
    int addRule(test_backend::Rule rule);
    void removeRule(int id);
    void clearRules();
    void releaseHandshakes(const std::optional<QString>& address);

    // Any thread.
    Listener listener(int index) const;
    mutable std::mutex journalMutex;
    std::vector<test_backend::ConnectionRecord> journal;  // under journalMutex
    // Where the connections' endpoints and bytes sent are written whenever they change; empty:
    // nowhere. Under journalMutex.
    QString servedFile;
    // Under journalMutex.
    void writeServedFile() const;

private:
    struct ListenSocket {
        int fd = -1;
        QString address;
        quint16 port = 0;
        bool tls = false;
    };
    struct StandingRule {
        int id = 0;
        test_backend::Rule rule;
        int accepted = 0;  // connections matching its address and port since it was set
        int usedBy = 0;    // the connection a once rule went to
    };
    enum class Phase {
        hanging,    // admitted to hang: waits for the peer to go
        handshake,  // TLS handshake under way
        held,       // handshake stopped after the hello
        request,    // reading the request
        delay,      // waiting to answer
        write,      // writing the reply
        drain,      // answered (or hung): reading on until the peer closes
    };
    struct Connection {
        int fd = -1;
        int ordinal = 0;
        QString address;
        quint16 port = 0;
        bool tls = false;
        SSL* ssl = nullptr;
        Phase phase = Phase::request;
        bool helloSeen = false;
        bool held = false;
        bool sslWantsWrite = false;
        bool sslWantsRead = false;
        bool serverClosed = false;  // sent its close (FIN, close_notify)
        bool done = false;          // to be dropped
        QString serverName;
        std::unordered_map<int, int> ruleOrdinals;  // rule id → this connection's ordinal for it
        QByteArray in;
        std::optional<test_backend::HttpRequest> request;
        qsizetype headSize = 0;
        test_backend::Reply reply;
        bool replyChosen = false;  // by a rule, instead of a route
        test_backend::Delivery delivery;
        qint64 written = 0;
        std::chrono::steady_clock::time_point wakeAt;
    };
    struct Parsed;
    enum class Stage { accept, hello, request };

    void run();
    void runCalls();
    void refreshListening();
    int openSocket(const QString& address, quint16 port, quint16* bound);
    void accept(const ListenSocket& listener);
    void advance(Connection& c);
    void handshake(Connection& c);
    void readRequest(Connection& c);
    void startReply(Connection& c);
    void writeReply(Connection& c);
    void drain(Connection& c);
    void finishReply(Connection& c);
    // Reads what is there into the journal and `c.in`; false once the peer closed or failed.
    bool readAvailable(Connection& c);
    void closeByServer(Connection& c, bool abortive);
    void drop(Connection& c, test_backend::ClosedBy by);
    int onClientHello(Connection& c);
    StandingRule* firstRule(Connection& c, Stage stage, const QByteArray* path,
                            const std::function<bool(const test_backend::Rule&)>& says);
    void use(StandingRule& rule, const Connection& c);
    const ServedCertificate& certificateFor(const Connection& c, const std::optional<test_backend::CertificateChoice>& choice);
    const Parsed& parsed(const ServedCertificate& certificate);
    void record(const Connection& c, const std::function<void(test_backend::ConnectionRecord&)>& change);
    void wake();

    static int helloCallback(SSL* ssl, int* alert, void* arg);

    std::vector<std::unique_ptr<test_backend::Route>>& _routes;
    SSL_CTX* _ctx = nullptr;
    int _wakeFd = -1;
    std::vector<Listener> _listeners;  // guarded by _listenersMutex for readers on other threads
    mutable std::mutex _listenersMutex;
    std::vector<ListenSocket> _sockets;
    std::vector<StandingRule> _rules;
    int _nextRuleId = 1;
    std::list<Connection> _connections;
    int _accepted = 0;
    std::map<const ServedCertificate*, std::unique_ptr<Parsed>> _parsed;

    std::mutex _callsMutex;
    std::deque<std::function<void()>> _calls;
    bool _stopping = false;  // server thread only
    std::thread _thread;
};
