#pragma once

#include <QtCore/QStringList>

#include <mutex>
#include <utility>
#include <vector>

#include "common/log_sink.h"

// Keeps every line it is given, with its level, for tests to look at. Lines may come from a
// worker thread (the secure store logs there); read them once that work has ended.
class RecordingLogSink final : public LogSink {
public:
    RecordingLogSink() = default;
    RecordingLogSink& operator=(RecordingLogSink&& other) noexcept {
        const std::scoped_lock lock(_mutex);
        lines = std::move(other.lines);
        infos = std::move(other.infos);
        warnings = std::move(other.warnings);
        entries = std::move(other.entries);
        return *this;
    }

    void log(const QString& text, LogLevel level) override {
        const std::scoped_lock lock(_mutex);
        lines << text;
        entries.emplace_back(level, text);
        if (level == LogLevel::info) {
            infos << text;
        } else if (level == LogLevel::warning) {
            warnings << text;
        }
    }
    // Every line so far, and forgets them all (also those of other threads).
    QStringList takeLines() {
        const std::scoped_lock lock(_mutex);
        infos.clear();
        warnings.clear();
        entries.clear();
        return std::exchange(lines, {});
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
    std::vector<std::pair<LogLevel, QString>> entries;  // every line with its level, in order

private:
    std::mutex _mutex;
};

// Drops every line: for tests and benchmarks whose subject logs but who look at none of it.
class SilentLogSink final : public LogSink {
public:
    void log(const QString&, LogLevel) override {}
};
