#include "telemetry/crash_reporter.h"

#include <stdexcept>

#include "common/async/detached.h"
#include "common/log_sink.h"
#include "common/stack_trace.h"

CrashReporter::~CrashReporter() {
    if (_installed) {
        setDetachedExceptionHandler({});
    }
}

void CrashReporter::installHandlers(UiErrorHandler uiErrors) {
    if (_installed) {
        return;
    }
    _installed = true;
    _uiErrors = std::move(uiErrors);
    setDetachedExceptionHandler([this](std::exception_ptr error) { recordDetached(error); });
}

void CrashReporter::reportUiError(const QString& error, const QString& stack) {
    if (!_uiErrors) {
        return;
    }
    try {
        _uiErrors(error, stack);
    } catch (...) {
        // A failing handler must not take the toolkit's error path down with it.
    }
}

void CrashReporter::recordInitFailure(const QString& error, const QString& stack) {
    _records.push_back(CrashRecord{QStringLiteral("init_failed"), error, stack, true});
    _log.error(QStringLiteral("[crash] init_failed: ") + error + u'\n' + stack);
}

void CrashReporter::recordDetached(std::exception_ptr error) {
    QString text = QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
    }
    const QString stack = stackTraceOf(error);
    _records.push_back(CrashRecord{QStringLiteral("detached"), text, stack, false});
    _log.error(QStringLiteral("[crash] uncaught error in background task: ") + text + u'\n' + stack);
}
