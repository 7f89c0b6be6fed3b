#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/async/detached.h"

class Analytics;
class Clock;
class ClientReportOutbox;
class LogSink;
class NativeCrashMarkerReporter;

// Catches the errors that escape the client's own code and records each one three ways: a crash
// report in the outbox, a crash-rate event for the intake, and (for fatal errors, and for others
// the intake did not take) a runtime crash marker that the next start reports.
//
// The two hooks, as Qt offers them:
// - framework errors: the QML engine's warnings (routed to reportUiError by the process entry)
//   and Qt's critical messages (a message handler chained before the previous one); a QML
//   message of debug or info level is silent: passed on, never recorded;
// - uncaught errors: exceptions escaping detached tasks (detached()'s handler) and event
//   handlers (the application's notify, which hands them to the same handler); std::terminate
//   writes a runtime marker before the process ends.
//
// One per process, owned by the AppContext; on the event loop. Virtual for tests.
class CrashReporter {
public:
    // Takes an error of the UI toolkit with its stack trace.
    using UiErrorHandler = std::function<void(const QString& error, const QString& stack)>;

    struct Services {
        Clock& clock;
        ClientReportOutbox& outbox;
        Analytics& analytics;
        NativeCrashMarkerReporter& markers;
        LogSink& log;
    };

    explicit CrashReporter(Services services);
    // Puts back the handlers it took over.
    virtual ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Installs the hooks on the first call; a later call only takes `additional` when none is
    // kept yet. `additional` is called with each framework error, silent ones too.
    virtual void installHandlers(UiErrorHandler additional = {});
    // A framework error (a QML error): recorded unless silent, then handed to the additional
    // handler. Never fails.
    void reportUiError(const QString& error, const QString& stack, bool silent = false);
    // Records a fatal crash of the kind "init_failed"; completes when it is recorded. Never fails.
    virtual QCoro::Task<void> recordInitFailure(QString error, QString errorType, QString stack);

    bool installed() const { return _installed; }

    // The error type of an exception: its dynamic type's name.
    static QString errorTypeOf(const std::exception_ptr& error);

private:
    void _frameworkError(const QString& errorType, const QString& message, const QString& stack, bool silent);
    void _uncaught(std::exception_ptr error);
    QCoro::Task<void> _recordCrash(QString kind, bool fatal, QString reportKind, QString errorType, QString message,
                                   std::optional<QString> stack);

    Clock& _clock;
    ClientReportOutbox& _outbox;
    Analytics& _analytics;
    NativeCrashMarkerReporter& _markers;
    LogSink& _log;
    bool _installed = false;
    UiErrorHandler _additional;
    DetachedExceptionHandler _previousUncaught;
    std::shared_ptr<int> _life = std::make_shared<int>(0);


    static void _messageHook(QtMsgType type, const QMessageLogContext& context, const QString& message);
    [[noreturn]] static void _terminateHook();
};
