#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>

#include <qcoro/qcorotask.h>

// What a handler may do to the code editor page that called it. The page may go while the
// handler still works: hold it by QPointer and check it.
class EditorSession : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Closes the page with `text` as its result; nothing once the page is no longer shown.
    virtual void closeWith(const QString& text) = 0;
};

// The handlers a caller of the code editor page hands it as its "handlers" property. Without
// a save handler the page is read-only; without a leave handler leaving is always allowed.
// The page's module and its callers share only this type, so neither imports the other.
class EditorHandlers final : public QObject {
    Q_OBJECT

public:
    // Called by the save button with the page, its title and its text.
    using SaveHandler = std::function<void(QPointer<EditorSession>, QString, QString)>;
    // Asked on every leave; the page closes, without a result, on true.
    using LeaveHandler = std::function<QCoro::Task<bool>(QPointer<EditorSession>, QString, QString)>;

    EditorHandlers(SaveHandler save, LeaveHandler leave, QObject* parent = nullptr)
        : QObject(parent), _save(std::move(save)), _leave(std::move(leave)) {}

    const SaveHandler& save() const { return _save; }
    const LeaveHandler& leave() const { return _leave; }

private:
    SaveHandler _save;
    LeaveHandler _leave;
};
