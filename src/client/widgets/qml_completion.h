#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtQml/QJSValue>

#include <qcoro/qcorotask.h>

// What a screen can wait on for work that a view model runs: a thenable, so that
// `Promise.resolve(model.fetch())` settles when the work ends (the kit's pull-to-refresh holds its
// indicator until then). It never fails: the work shows its own failure. Owned by the model that
// made it; a model gone with its work leaves the waiters unsettled, as their page is gone too.
class QmlCompletion : public QObject {
    Q_OBJECT

public:
    explicit QmlCompletion(QObject* parent);

    // Runs `task` to its end (an exception goes on to the detached tasks' handler) and answers
    // the completion that ends with it, owned by `owner`.
    static QmlCompletion* after(QCoro::Task<void> task, QObject* owner);

    // Called by the promise machinery with its settle functions; after the end, at once.
    Q_INVOKABLE void then(QJSValue onDone, QJSValue onFailed = {});

    // Ends the work: every waiter is told once, then the completion goes.
    void finish();
    bool finished() const { return _finished; }

private:
    bool _finished = false;
    QList<QJSValue> _waiters;
};
