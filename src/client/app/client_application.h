#pragma once

#include <QtWidgets/QApplication>

// The client's application object: an exception that leaves an event handler is an uncaught
// error like one escaping a detached task, and goes to the same handler (the crash reporter's,
// once installed) instead of ending the process inside Qt.
class ClientApplication final : public QApplication {
public:
    ClientApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override;
};
