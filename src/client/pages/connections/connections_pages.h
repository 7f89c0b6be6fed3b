#pragma once

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

#include "pages/connections/connections_view_model.h"
#include "pages/connections/requests_view_model.h"

// Makes the state of each connections and requests page the frame shows, owned by that page, so
// every visit starts afresh and goes with the page.
class ConnectionsPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

public:
    ConnectionsPages(ConnectionsViewModel::Services connections, RequestsViewModel::Services requests, QObject* parent = nullptr);
    ~ConnectionsPages() override;

    // A page's state, a child of `page`; it starts its work at once.
    Q_INVOKABLE ConnectionsViewModel* connections(QObject* page);
    Q_INVOKABLE RequestsViewModel* requests(QObject* page);

private:
    ConnectionsViewModel::Services _connections;
    RequestsViewModel::Services _requests;
};
