#pragma once

#include <QtCore/QStringList>

#include "common/log_sink.h"

// Keeps every line it is given, with its level, for tests to look at.
class RecordingLogSink final : public LogSink {
public:
    void info(const QString& text) override {
        lines << text;
        infos << text;
    }
    void warning(const QString& text) override {
        lines << text;
        warnings << text;
    }
    // The lines that start with `prefix`.
    QStringList startingWith(const QString& prefix) const {
        QStringList out;
        for (const auto& line : lines) {
            if (line.startsWith(prefix)) {
                out << line;
            }
        }
        return out;
    }

    QStringList lines;
    QStringList infos;
    QStringList warnings;
};
