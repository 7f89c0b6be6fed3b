#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkProxy>

#include <atomic>
#include <memory>

class CommonPrint;
class QNetworkAccessManager;
class ControllerView;

// The process-wide proxy choice of the client's own web requests: while the proxy runs they go
// through the client's local mixed port, otherwise direct. install() makes it Qt's application
// proxy factory, so every QNetworkAccessManager that sets no proxy of its own follows it,
// except that Qt itself sends "localhost" and loopback addresses direct on that path; clients
// made by createHttpClient ask the choice for every host. Certificate checks stay as they are.
// Raw sockets are not web requests and go direct.
//
// Lives on the loop thread, where it copies the controller's state into atomics; the choice
// itself may be asked from any thread and logs through the logger's queued path.
class TolvaneHttpOverrides : public QObject {
    Q_OBJECT

public:
    TolvaneHttpOverrides(ControllerView& controller, CommonPrint& print, QObject* parent = nullptr);
    // Uninstalls the factory first, so no thread can reach this object afterwards.
    ~TolvaneHttpOverrides() override;

    void install();
    // A new HTTP client whose every request takes handleFindProxy's choice. It must not
    // outlive this object.
    std::unique_ptr<QNetworkAccessManager> createHttpClient() const;

    // "DIRECT" for 127.0.0.1, before the controller has attached and while the proxy is
    // stopped; "PROXY localhost:<mixed port>" while it runs. Logs the address (without query
    // and user information) and whether the proxy runs.
    QString handleFindProxy(const QUrl& url) const;

    // The proxy of a choice text: "PROXY host:port" → an HTTP proxy, anything else → none.
    static QNetworkProxy proxyFor(const QString& choice);

private:
    class Factory;
    void refresh();

    ControllerView& _controller;
    CommonPrint& _print;
    std::atomic<bool> _attached{false};
    std::atomic<bool> _started{false};
    std::atomic<int> _mixedPort{0};
    bool _installed = false;
};
