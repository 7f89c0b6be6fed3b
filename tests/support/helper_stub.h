#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtNetwork/QTcpServer>

#include <memory>
#include <vector>

class QTcpSocket;

// A stand-in for the helper service's loopback HTTP interface on 127.0.0.1 at a port the OS
// picks. Each route answers what the test sets; a silent route reads the request and never
// answers. Unknown routes answer 404.
class HelperStub : public QObject {
    Q_OBJECT
public:
    struct Route {
        int status = 200;
        QByteArray body;
        bool silent = false;
    };

    HelperStub();
    ~HelperStub() override;

    quint16 port() const { return _server.serverPort(); }

    // Sets what "METHOD /path" answers, e.g. setRoute("GET /ping", {200, digest}).
    void setRoute(const QByteArray& route, Route answer) { _routes[route] = std::move(answer); }
    // How many requests of "METHOD /path" have arrived whole.
    int requests(const QByteArray& route) const { return _counts.value(route); }
    // The body and the "Content-Type" of the last whole request of "METHOD /path".
    QByteArray lastBody(const QByteArray& route) const { return _lastBodies.value(route); }
    QByteArray lastContentType(const QByteArray& route) const { return _lastContentTypes.value(route); }

private:
    void accept();
    void readFrom(QTcpSocket* socket);

    QTcpServer _server;
    QHash<QByteArray, Route> _routes;
    QHash<QByteArray, int> _counts;
    QHash<QByteArray, QByteArray> _lastBodies;
    QHash<QByteArray, QByteArray> _lastContentTypes;
    QHash<QTcpSocket*, QByteArray> _pending;
};
