/*
 * Forwards a status text to a log or to the given sink; a null sink drops it.
 */
#include "shell/status_sink.h"

#include "common/print.h"

void LoggingStatusSink::message(const QString& text) { _print.log(QStringLiteral("message: ") + text); }

namespace BuildContextExtension {

void showNotifier(StatusSink* sink, const QString& text) {
    if (sink != nullptr) {
        sink->message(text);
    }
}

}  // namespace BuildContextExtension
