/*
 * Turns errors that nobody caught into crash records. Static hooks for Qt messages and
 * std::terminate reach the one installed reporter through an atomic pointer, while the handler for
 * detached tasks is a lambda bound to the object. Framework, background and startup errors end in
 * one recording coroutine that feeds the markers, the outbox and the analytics; the terminate path
 * writes its marker directly. Handlers found at installation are kept, still called after
 * recording, and put back by the destructor.
 */
#include "telemetry/crash_reporter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <cxxabi.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/clock.h"
#include "common/failure_text.h"
#include "common/log_sink.h"
#include "common/stack_trace.h"
#include "telemetry/analytics.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/native_crash_marker_reporter.h"

namespace {

constexpr auto FRAMEWORK_ERROR = "plimmer_framework_error";
constexpr auto UNCAUGHT_ASYNC = "uncaught_async";
constexpr auto INIT_FAILED = "init_failed";
// Qt's critical messages carry no exception type of their own.
constexpr auto CRITICAL_MESSAGE_TYPE = "QtCriticalMsg";
constexpr auto QML_ERROR_TYPE = "QQmlError";

// The reporter whose hooks are installed; read by the process-wide hooks.
std::atomic<CrashReporter*> installedReporter{nullptr};
// Written by installHandlers and read by the static hook, which has no object to keep it in.
QtMessageHandler previousMessageHandler = nullptr;
std::terminate_handler previousTerminate = nullptr;
// A critical message raised while one is recorded goes straight on.
thread_local bool insideMessageHook = false;

QString demangled(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc, so free must release it. A nonzero status
    // falls back to the raw name; "St13runtime_error" comes out as "std::runtime_error".
    const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

// An empty trace and the placeholder text both become "no stack", so records don't carry the
// placeholder as if it were a trace.
std::optional<QString> stackOf(const QString& stack) {
    return stack.isEmpty() || stack == QLatin1String(NO_STACK_TRACE) ? std::nullopt : std::optional(stack);
}

}  // namespace

CrashReporter::CrashReporter(Services services)
    : _clock(services.clock),
      _outbox(services.outbox),
      _analytics(services.analytics),
      _markers(services.markers),
      _log(services.log) {}

CrashReporter::~CrashReporter() {
    if (!_installed) {
        return;
    }
    CrashReporter* self = this;
    // Clears the pointer only while it still names this object. The exchange takes its expected
    // value by reference, hence the local copy of this.
    installedReporter.compare_exchange_strong(self, nullptr);
    // The installed lambda captures this, so it has to be replaced before the object goes.
    setDetachedExceptionHandler(_previousUncaught);
    qInstallMessageHandler(previousMessageHandler);
    std::set_terminate(previousTerminate);
}

void CrashReporter::installHandlers(UiErrorHandler additional) {
    if (_installed) {
        if (!_additional) {
            _additional = std::move(additional);
        }
        return;
    }
    _installed = true;
    _additional = std::move(additional);
    // Published before the hooks go in, because both static hooks find their reporter through this
    // pointer.
    installedReporter = this;
    _previousUncaught = setDetachedExceptionHandler([this](std::exception_ptr error) { _uncaught(std::move(error)); });
    previousMessageHandler = qInstallMessageHandler(&CrashReporter::_messageHook);
    previousTerminate = std::set_terminate(&CrashReporter::_terminateHook);
}

void CrashReporter::reportUiError(const QString& error, const QString& stack, bool silent) {
    _frameworkError(QString::fromLatin1(QML_ERROR_TYPE), error, stack, silent);
}

void CrashReporter::_frameworkError(const QString& errorType, const QString& message, const QString& stack, bool silent) {
    if (!silent) {
        // Not fatal to the process: a marker is written only if the intake refuses the event,
        // although the outbox report is of the kind "fatal".
        detached(_recordCrash(QString::fromLatin1(FRAMEWORK_ERROR), false, QStringLiteral("fatal"), errorType, message,
                              stackOf(stack)));
    }
    if (_additional) {
        try {
            _additional(message, stack);
        } catch (...) {
            // A failing handler must not take the toolkit's error path down with it.
        }
    }
}

void CrashReporter::_messageHook(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    CrashReporter* reporter = installedReporter.load();
    // The flag is per thread, so recording on one thread doesn't hide a critical message from
    // another.
    if (type == QtCriticalMsg && reporter != nullptr && !insideMessageHook) {
        insideMessageHook = true;
        QCoreApplication* app = QCoreApplication::instance();
        // The reporter works on the application's thread, so a message from elsewhere is queued to
        // it. With no application object the message is only passed on.
        if (app != nullptr && QThread::currentThread() == app->thread()) {
            reporter->_frameworkError(QString::fromLatin1(CRITICAL_MESSAGE_TYPE), message, QString(), false);
        } else if (app != nullptr) {
            // Recorded on the event loop, by the reporter installed then.
            QMetaObject::invokeMethod(app, [message] {
                if (CrashReporter* now = installedReporter.load()) {
                    now->_frameworkError(QString::fromLatin1(CRITICAL_MESSAGE_TYPE), message, QString(), false);
                }
            }, Qt::QueuedConnection);
        }
        insideMessageHook = false;
    }
    // Qt answers its own default handler when none was installed before.
    if (previousMessageHandler != nullptr) {
        previousMessageHandler(type, context, message);
    }
}

// Logs first, then starts the recording without waiting for it, and last calls the handler that
// was there before, whose own exceptions are swallowed.
void CrashReporter::_uncaught(std::exception_ptr error) {
    const QString message = failureText(error);
    const QString stack = stackTraceOf(error);
    _log.error(QStringLiteral("[crash] uncaught error in background task: ") + message + u'\n' + stack);
    detached(_recordCrash(QString::fromLatin1(UNCAUGHT_ASYNC), true, QStringLiteral("fatal"), errorTypeOf(error), message,
                          stackOf(stack)));
    if (_previousUncaught) {
        try {
            _previousUncaught(error);
        } catch (...) {
        }
    }
}

void CrashReporter::_terminateHook() {
    if (CrashReporter* reporter = installedReporter.load()) {
        try {
            // Null when terminate was called with no exception in flight, as when a joinable
            // std::thread is destroyed; the marker then says "std::terminate" and "unknown error".
            const std::exception_ptr error = std::current_exception();
            // Written straight to the markers, since the process is ending and no event loop will
            // resume a waiting coroutine.
            reporter->_markers.recordZarnFailure(true, QString::fromLatin1(UNCAUGHT_ASYNC),
                                                 error ? errorTypeOf(error) : QStringLiteral("std::terminate"),
                                                 reporter->_clock.nowMs(), (error ? failureText(error) : QStringLiteral("unknown error")),
                                                 error ? stackOf(stackTraceOf(error)) : std::nullopt);
            // The crash is on record: the abort that ends the process must not count it again
            // through the runner's signal marker.
            std::signal(SIGABRT, SIG_DFL);
        } catch (...) {
        }
    }
    if (previousTerminate != nullptr) {
        previousTerminate();
    }
    // Reached when there is no previous handler or it returns, as this hook must never return.
    std::abort();
}

QCoro::Task<void> CrashReporter::recordInitFailure(QString error, QString errorType, QString stack) {
    _log.error(QStringLiteral("[crash] init_failed: ") + error + u'\n' + stack);
    co_await _recordCrash(QString::fromLatin1(INIT_FAILED), true, QString::fromLatin1(INIT_FAILED), errorType, error,
                          stackOf(stack));
}

// The texts are taken by value because the coroutine uses them after it has been suspended. `kind`
// goes to the markers and analytics, `reportKind` to the outbox.
QCoro::Task<void> CrashReporter::_recordCrash(QString kind, bool fatal, QString reportKind, QString errorType, QString message,
                                              std::optional<QString> stack) {
    const std::weak_ptr<int> alive = _life;
    // Read once, so that marker, report and event of one crash carry the same time.
    const qint64 now = _clock.nowMs();
    try {
        // On disk before anything waits: the process may end right after a fatal error.
        if (fatal) {
            _markers.recordZarnFailure(true, kind, errorType, now, message, stack);
        }
        // The outbox keeps and sends its texts as they are: they leave cleaned.
        auto recording = _outbox.recordCrash(
            reportKind, errorType, now, Analytics::sanitizeCrashText(message, int(ClientReportOutbox::CRASH_REASON_LIMIT)),
            stack ? std::optional(Analytics::sanitizeCrashText(*stack, int(ClientReportOutbox::CRASH_STACK_LIMIT)))
                  : std::nullopt);
        // QCoro tasks start when created, so the outbox call above is already under way before
        // this coroutine first waits for the intake.
        auto tracking = _analytics.trackWindowsCrashDirect(fatal, kind, errorType, now, message, _markers.currentSessionId(), stack);
        const bool taken = co_await std::move(tracking);
        // The reporter may have been destroyed during the wait; its members must not be touched
        // once `_life` is gone.
        if (alive.expired()) {
            co_return;
        }
        // A fatal error already has its marker from before the wait, so a second one here would
        // count it twice.
        if (!taken && !fatal) {
            _markers.recordZarnFailure(false, kind, errorType, now, message, stack);
        }
        co_await std::move(recording);
    } catch (...) {
        // Recording a crash never fails its caller.
    }
}

// An exception_ptr doesn't reveal its type, so the exception is rethrown and examined in the catch
// blocks.
QString CrashReporter::errorTypeOf(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        return demangled(typeid(e).name());
    } catch (...) {
        // Covers thrown values outside std::exception: for `throw 5` the runtime gives the type
        // int. It can be null for exceptions that didn't come from C++.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? demangled(type->name()) : QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}
