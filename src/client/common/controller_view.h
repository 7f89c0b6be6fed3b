#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>

#include "common/fixed_list.h"
#include "common/log_entry.h"

// What the logger and the process-wide proxy choice need of the application controller and
// the observable state. The controller implements it once it exists; until then
// StandInControllerView holds the least of it. Lives on the loop thread.
class ControllerView : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether the controller has attached (run its start-up sequence); false until then, true
    // for the rest of the process.
    virtual bool isAttach() const = 0;
    // Whether the proxy runs.
    virtual bool isStart() const = 0;
    // The mixed port of the core configuration's patch.
    virtual int mixedPort() const = 0;
    // Appends one entry to the observable log list; never fails.
    virtual void addLog(const Log& entry) = 0;
    // Appends entries, oldest first, straight to the observable log list (the logger's hand-over
    // of what waited for the attach); never fails.
    virtual void appendLogs(const QList<Log>& entries) = 0;

signals:
    // Emitted after isAttach, isStart or mixedPort changed.
    void changed();
};

// The least ControllerView: values set by hand and the log list of 1000 entries that drops
// its oldest. Serves until the controller and the state cells take over.
class StandInControllerView final : public ControllerView {
    Q_OBJECT

public:
    // The core's default mixed port.
    static constexpr int DEFAULT_MIXED_PORT = 7890;
    // Length of the observable log list.
    static constexpr qsizetype LOG_LIST_LENGTH = 1000;

    using ControllerView::ControllerView;

    bool isAttach() const override { return _attached; }
    bool isStart() const override { return _started; }
    int mixedPort() const override { return _mixedPort; }
    void addLog(const Log& entry) override { _logs.add(entry); }
    void appendLogs(const QList<Log>& entries) override;

    void setAttached(bool attached);
    void setStarted(bool started);
    void setMixedPort(int port);
    // The observable log list, oldest first.
    QList<Log> logs() const { return _logs.list(); }

private:
    bool _attached = false;
    bool _started = false;
    int _mixedPort = DEFAULT_MIXED_PORT;
    FixedList<Log> _logs{LOG_LIST_LENGTH};
};

// The view the logger and the proxy choice hold for the whole process: it answers through the
// stand-in until the controller's view takes over, and tells its watchers of every change of
// the view it answers through, the hand-over included.
class SwitchingControllerView final : public ControllerView {
    Q_OBJECT

public:
    explicit SwitchingControllerView(QObject* parent = nullptr);

    bool isAttach() const override { return _current->isAttach(); }
    bool isStart() const override { return _current->isStart(); }
    int mixedPort() const override { return _current->mixedPort(); }
    void addLog(const Log& entry) override { _current->addLog(entry); }
    void appendLogs(const QList<Log>& entries) override { _current->appendLogs(entries); }

    // Answers through `view` from now on, the stand-in again for none. The view must stay
    // until it is replaced.
    void use(ControllerView* view);
    StandInControllerView& standIn() { return _standIn; }

private:
    StandInControllerView _standIn;
    ControllerView* _current = &_standIn;
    QMetaObject::Connection _relay;
};
