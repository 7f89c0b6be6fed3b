#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <functional>

class LogSink;

// One crash as the reporter recorded it.
struct CrashRecord {
    QString kind;   // "init_failed", "detached"
    QString error;  // the error's text
    QString stack;  // its stack trace, when known
    bool fatal = false;

    bool operator==(const CrashRecord&) const = default;
};

// The client's crash capture as the rest of the client calls it. This form keeps the crashes in
// memory and logs them; the reporting subsystem replaces it with the marker files and their
// report. One per process, owned by the AppContext; on the event loop. Virtual for tests.
class CrashReporter {
public:
    // Takes an error of the UI toolkit with its stack trace.
    using UiErrorHandler = std::function<void(const QString& error, const QString& stack)>;

    explicit CrashReporter(LogSink& log) : _log(log) {}
    // Takes its handler of detached tasks' errors out again.
    virtual ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Installs the process's handlers once (errors escaping detached tasks are recorded); later
    // calls change nothing. `uiErrors` is called with each error the UI toolkit reports.
    virtual void installHandlers(UiErrorHandler uiErrors = {});
    // An error the UI toolkit reported: handed to the additional handler. Never fails.
    void reportUiError(const QString& error, const QString& stack);
    // Records a fatal crash of the kind "init_failed".
    virtual void recordInitFailure(const QString& error, const QString& stack);

    bool installed() const { return _installed; }
    const QList<CrashRecord>& records() const { return _records; }

private:
    void recordDetached(std::exception_ptr error);

    LogSink& _log;
    bool _installed = false;
    UiErrorHandler _uiErrors;
    QList<CrashRecord> _records;
};
