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

    void debug(const QString& text) { log(text, LogLevel::debug); }
    void info(const QString& text) { log(text, LogLevel::info); }
    void warning(const QString& text) { log(text, LogLevel::warning); }
    void error(const QString& text) { log(text, LogLevel::error); }
};
