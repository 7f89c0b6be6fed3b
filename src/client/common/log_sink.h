#pragma once

#include <QtCore/QString>

// Where the system services write their log lines. CommonPrint implements it; tests record
// the lines. Writing never fails the caller.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void info(const QString& text) = 0;
    virtual void warning(const QString& text) = 0;
};
