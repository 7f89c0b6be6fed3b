/*
 * Keeps the routes in a vector whose back is the top of the stack. Each call that alters it emits
 * changed once, after the vector is settled, so a handler reads the new state; a call that finds
 * nothing to take emits nothing.
 */
#include "widgets/route_stack.h"

#include <algorithm>

int RouteStack::push(const QString& name) {
    // Ids start at 1, so they don't meet the -1 that means none, and a removed route's id is not
    // handed out again.
    const int id = ++_nextId;
    _routes.push_back({id, name});
    emit changed();
    return id;
}

int RouteStack::pop() {
    if (_routes.empty()) {
        return -1;
    }
    const int id = _routes.back().id;
    _routes.pop_back();
    emit changed();
    return id;
}

QList<int> RouteStack::popToFirst() {
    QList<int> ids;
    // With routes 1, 2, 3 this returns 3, 2 and leaves 1.
    while (_routes.size() > 1) {
        ids.append(_routes.back().id);
        _routes.pop_back();
    }
    if (!ids.isEmpty()) {
        emit changed();
    }
    return ids;
}

bool RouteStack::remove(int id) {
    const auto it = std::find_if(_routes.begin(), _routes.end(), [id](const Route& route) { return route.id == id; });
    if (it == _routes.end()) {
        return false;
    }
    _routes.erase(it);
    emit changed();
    return true;
}

int RouteStack::removeBelowTop() {
    if (_routes.size() < 2) {
        return -1;
    }
    // The id is read first because remove() erases the entry.
    const int id = _routes[_routes.size() - 2].id;
    remove(id);
    return id;
}

int RouteStack::idAt(int index) const {
    if (index < 0 || index >= depth()) {
        return -1;
    }
    return _routes[static_cast<std::size_t>(index)].id;
}

QStringList RouteStack::names() const {
    QStringList out;
    for (const auto& route : _routes) {
        out.append(route.name);
    }
    return out;
}
