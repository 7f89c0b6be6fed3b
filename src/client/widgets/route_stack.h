#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

// A navigator's stack of named routes (pages, dialogs and sheets), bottom first. The first
// route is where the navigator started; anything above it is a way back. Each route has an id
// that stays its own while routes below it go.
class RouteStack : public QObject {
    Q_OBJECT
    Q_PROPERTY(int depth READ depth NOTIFY changed)
    Q_PROPERTY(QStringList names READ names NOTIFY changed)
    Q_PROPERTY(bool canPop READ canPop NOTIFY changed)

public:
    using QObject::QObject;

    // Puts `name` on top; returns its id.
    Q_INVOKABLE int push(const QString& name);
    // Takes the top route off; returns its id, -1 when the stack was empty.
    Q_INVOKABLE int pop();
    // Takes every route above the first off; returns their ids, top first.
    Q_INVOKABLE QList<int> popToFirst();
    // Takes route `id` out wherever it is; false when there is none.
    Q_INVOKABLE bool remove(int id);
    // Takes the route right below the top out; returns its id, -1 when there is none.
    Q_INVOKABLE int removeBelowTop();
    Q_INVOKABLE int topId() const { return _routes.empty() ? -1 : _routes.back().id; }
    // The id of the route at `index` from the bottom; -1 when there is none.
    Q_INVOKABLE int idAt(int index) const;

    int depth() const { return static_cast<int>(_routes.size()); }
    QStringList names() const;
    bool canPop() const { return _routes.size() > 1; }

signals:
    void changed();

private:
    struct Route {
        int id;
        QString name;
    };
    int _nextId = 0;
    std::vector<Route> _routes;
};
