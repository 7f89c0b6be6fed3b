#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

// The test core's mixed proxy port: HTTP (CONNECT and absolute-form requests) and SOCKS5 on one
// loopback port. Every connection goes through the node the router names, with that node's
// behaviour: pass (forward to the target), stall (forward the first bytes of the answer, then
// hold the connection silently) or refuse (answer a failure and close).
namespace test_core {

using Json = nlohmann::ordered_json;

struct NodeBehaviour {
    enum class Kind { pass, stall, refuse };
    Kind kind = Kind::pass;
    qint64 stallAfter = 0;  // bytes of the answer that still pass when stalling
};

struct Route {
    QString node;
    NodeBehaviour behaviour;
    // "host:port" of a target to the "host:port" dialled instead (a dead address made live).
    QMap<QString, QString> remap;
    // Host names (lower case) to the address dialled for them, at the target's own port.
    QMap<QString, QString> hosts;
};

class MixedProxy : public QObject {
    Q_OBJECT
public:
    using Router = std::function<Route()>;
    explicit MixedProxy(Router router, QObject* parent = nullptr);
    ~MixedProxy() override;

    // Listens on 127.0.0.1:port; false (with the reason in errorString) when it cannot bind.
    bool listen(quint16 port);
    // Stops listening and closes every connection.
    void close();
    bool isListening() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }
    QString errorString() const { return _server.errorString(); }

    void closeAll();
    bool closeOne(const QString& id);

    // The live connections in the core's connection form.
    Json connections() const;
    // Every connection ever accepted: protocol, target, node and what became of it.
    const Json& journal() const { return _journal; }

    // Bytes carried since the last take (up: towards the target).
    std::pair<qint64, qint64> takeSample();
    std::pair<qint64, qint64> totals() const { return {_totalUp, _totalDown}; }
    void resetTotals();

private:
    class Session;
    friend class Session;
    void accept();
    void forget(Session* session);

    Router _router;
    QTcpServer _server;
    std::vector<Session*> _sessions;
    Json _journal = Json::array();
    qint64 _sampleUp = 0;
    qint64 _sampleDown = 0;
    qint64 _totalUp = 0;
    qint64 _totalDown = 0;
    int _nextId = 1;
};

}  // namespace test_core
