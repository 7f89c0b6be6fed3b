#pragma once

#include "common/log_sink.h"

// The benchmarks measure work, not logging: every line is dropped.
class QuietLog final : public LogSink {
public:
    void log(const QString&, LogLevel) override {}
};
