/*
 * Builds a fresh view model on each call, from the services kept here, with the calling page as
 * its parent.
 */
#include "pages/connections/connections_pages.h"

#include <QtQml/QJSEngine>

namespace {

// The page owns it, never the script engine.
template <typename T>
T* ownedByPage(T* model) {
    // Pinned explicitly: an invokable's returned object without a parent would otherwise fall to
    // the script engine's garbage collector.
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

}  // namespace

ConnectionsPages::ConnectionsPages(ConnectionsViewModel::Services connections, RequestsViewModel::Services requests, QObject* parent)
    : QObject(parent), _connections(std::move(connections)), _requests(std::move(requests)) {}

ConnectionsPages::~ConnectionsPages() = default;

ConnectionsViewModel* ConnectionsPages::connections(QObject* page) {
    return ownedByPage(new ConnectionsViewModel(_connections, page));
}

RequestsViewModel* ConnectionsPages::requests(QObject* page) { return ownedByPage(new RequestsViewModel(_requests, page)); }
