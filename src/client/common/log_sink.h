#pragma once

#include <QtCore/QString>

#include "common/log_level.h"

// The one way the client logs: every service that writes log lines takes a LogSink&.
// CommonPrint implements it; tests record the lines. Writing never fails the caller, and
// CommonPrint accepts lines from any thread (it queues them onto its own).
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void log(const QString& text, LogLevel level) = 0;
    // A line of the core's own: shown as any other, but kept out of the client's file, since the
    // core keeps its own. Routed by where it comes from, never by what it says.
    virtual void logFromCore(const QString& text, LogLevel level) { log(text, level); }

    void debug(const QString& text) { log(text, LogLevel::debug); }
    void info(const QString& text) { log(text, LogLevel::info); }
    void warning(const QString& text) { log(text, LogLevel::warning); }
    void error(const QString& text) { log(text, LogLevel::error); }
};
