#include "app/client_application.h"

#include "common/async/detached.h"

bool ClientApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportDetachedException(std::current_exception());
        // Not handled: the event counts as not delivered.
        return false;
    }
}
